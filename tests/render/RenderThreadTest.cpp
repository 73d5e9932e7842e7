// The render thread driven as the server drives it: in-memory batches through NewChanges, with
// a recording canvas and the log and status texts captured. Every wait is on an event the
// render thread reports; the render thread pauses where a test needs it to (in a frame-buffer
// update, or right before it blocks).

#include "render/RenderThread.h"

#include "core/CanvasBase.h"
#include "core/ColourCorrectionManager.h"
#include "core/DefaultColourCorrection.h"
#include "core/GIDataBase.h"
#include "core/Globals.h"
#include "core/Image.h"
#include "core/Logstream.h"
#include "core/Parallel.h"
#include "core/Team.h"
#include "core/ThreadRandomGen.h"
#include "core/SaveImageToFile.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "lights/GIData.h"
#include "lights/LightCut.h"
#include "lights/VirtualLightsTree.h"
#include "maps/Background.h"
#include "render/ApplySceneChange.h"
#include "render/Filter.h"
#include "render/FrameBufferSample.h"
#include "scene/Material.h"
#include "scene/Photon.h"
#include "scene/Plane.h"
#include "scene/PixelSampleStatics.h"
#include "scene/RenderSettings.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneNodeRef.h"
#include "scene/SceneStats.h"

#include "../core/ScopedEnvironmentVariable.h"
#include "../core/TemporaryFolder.h"
#include "../interface/AllocationProbe.h"
#include "../interface/BackgroundScene.h"
#include "RenderTestSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;
using Object = SceneChangeQueue::Object;

constexpr unsigned Width = 16;
constexpr unsigned Height = 12;
constexpr std::uint32_t CameraId = 0x10000;
const Colour Sky(0.5f, 0.25f, 0.125f, 1);

template <class T> Object Make(const T& value) {
    return std::make_shared<T>(value);
}

class RecordingCanvas final : public Canvas::CanvasBase {
public:
    void Update(const std::vector<std::uint32_t>&, const Pixel::Region&) override { ++updates; }
    void UpdateRegion(const std::vector<std::uint32_t>&, const Pixel::Region&,
                      const Pixel::Region&) override {
        ++regionUpdates;
    }
    std::atomic<int> updates{0};
    std::atomic<int> regionUpdates{0};
};

// The settings, camera and background of a scene with nothing in it: every ray sees the
// background.
std::vector<Object> BackgroundScene(const Colour& colour, bool rendererMode = false,
                                    unsigned width = Width, unsigned height = Height) {
    I::TraceOptions trace;
    trace.minSamples = 1;
    trace.maxSamples = 2;
    trace.rendererMode = rendererMode;
    return KorvaneTest::BackgroundScene(colour, width, height, trace, CameraId);
}

std::vector<Object> operator+(std::vector<Object> a, const std::vector<Object>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RenderThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string logPath = folder_.String() + "/log.txt";
        Logstream::Out().SetStream(std::wstring(logPath.begin(), logPath.end()));
        connections_.push_back(Logstream::Out().Filter().Connect([this](const std::string& text) {
            Record([&] { log += text; });
        }));
        Globals::SetCanvas(canvas);
        worker = std::make_shared<RenderThread>();
        connections_.push_back(worker->statusChange.connect([this](const std::wstring& text) {
            Record([&] { statuses.push_back(text); });
        }));
        connections_.push_back(worker->renderComplete.connect([this] {
            Record([&] { ++completes; });
        }));
        connections_.push_back(worker->renderBlock.connect([this] { Record([&] { ++blocks; }); }));
        connections_.push_back(worker->terminateApplication.connect([this] {
            Record([&] { ++terminations; });
        }));
        connections_.push_back(worker->error.connect([this](std::exception_ptr failure) {
            Record([&] { errors.push_back(failure); });
        }));
        connections_.push_back(worker->frameBufferUpdated.connect([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            ++updates;
            idle_ = false;
            if (!pauseUpdates_)
                return;
            paused_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !paused_; });
        }));
        worker->testHook = [this](RenderThread::WaitPoint point) {
            std::function<void()> action;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (point == RenderThread::WaitPoint::AfterCancel) {
                    ++cancelWaits;
                    updatesAtCancel = updates;
                    tracingAtCancel = int(std::count(statuses.begin(), statuses.end(),
                                                     L"Tracing rays..."));
                    std::swap(action, onCancelWait_);
                } else {
                    idle_ = true;
                }
            }
            changed_.notify_all();
            if (action)
                action();
        };
    }

    void TearDown() override {
        Release();
        if (started_) {
            worker->StopThread();
            EXPECT_TRUE(worker->Join());
        }
        for (auto& connection : connections_)
            connection.disconnect();
        worker.reset();
        Globals::SetCanvas({});
        Globals::GetScene()->Reset();
        Globals::GetSceneStats().ClearStats();
        Globals::ClearActiveCamera();
        Globals::isAborted = false;
        Globals::renderingEnabled = false;
        Globals::invalidated = NoChanges;
        Globals::randomSeed.reset();
        Globals::SetGIData(nullptr);
        Globals::GetRenderSettings() = RenderSettings();
        PixelSampleStatics::GetExposure() = Exposure();
        Globals::GetScene()->GetGlobalLightAttributes() = I::GlobalLightAttributes();
        Background& background = GetSceneBackground();
        background.SetMap(nullptr);
        background.SetColour(Colour(0, 0, 0, 1));
        background.SetMultiplier(1);
        background.SetHasMap(false);
    }

    void Start() {
        started_ = true;
        worker->Run();
    }

    void Send(const std::vector<Object>& objects) {
        SceneChangeQueue batch;
        for (const Object& object : objects)
            batch.Push(object);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idle_ = false;
        }
        worker->NewChanges(batch);
    }

    // Waits for the condition, read under the test's lock; a minute is only a hang guard.
    template <class Condition> void WaitFor(const char* what, Condition condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::minutes(1), condition))
            FAIL() << "never happened: " << what;
    }
    // Until the thread has rendered `count` renders in all and blocked with nothing to do.
    void WaitForIdleAfterRenders(int count) {
        WaitFor("idle after the renders", [&] { return completes >= count && idle_; });
    }
    void WaitForPausedUpdate() {
        WaitFor("a paused frame-buffer update", [&] { return paused_; });
    }
    void PauseUpdates(bool pause) {
        std::lock_guard<std::mutex> lock(mutex_);
        pauseUpdates_ = pause;
    }
    // Lets a paused update go on.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paused_ = false;
        }
        changed_.notify_all();
    }
    void OnCancelWait(std::function<void()> action) {
        std::lock_guard<std::mutex> lock(mutex_);
        onCancelWait_ = std::move(action);
    }

    std::string Log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log;
    }
    std::vector<std::wstring> Statuses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses;
    }
    int Count(const std::string& text) {
        const std::string all = Log();
        int count = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++count;
        return count;
    }
    int StatusCount(const std::wstring& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        int count = 0;
        for (const std::wstring& status : statuses)
            count += status == text;
        return count;
    }
    std::wstring Path(const std::string& name) const {
        const std::string path = folder_.String() + "/" + name;
        return std::wstring(path.begin(), path.end());
    }

    std::shared_ptr<RenderThread> worker;
    std::shared_ptr<RecordingCanvas> canvas = std::make_shared<RecordingCanvas>();
    // Written by the render thread, read under mutex_.
    std::string log;
    std::vector<std::wstring> statuses;
    std::vector<std::exception_ptr> errors;
    int completes = 0;
    int blocks = 0;
    int updates = 0;
    int terminations = 0;
    int cancelWaits = 0;
    // Taken when the thread reaches its wait after a cancel.
    int updatesAtCancel = 0;
    int tracingAtCancel = 0;
    // Set when the thread blocks with nothing to do; cleared by a batch or an update.
    bool idle_ = false;

private:
    template <class Change> void Record(Change change) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool pauseUpdates_ = false;
    bool paused_ = false;
    std::function<void()> onCancelWait_;
    bool started_ = false;
    KorvaneTest::TemporaryFolder folder_{"korvane-thread"};
    std::vector<boost::signals2::connection> connections_;
};

// Each text must come after the one before it in the log.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const std::string& text : texts) {
        const std::size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << text << "\n" << log;
        at = found + text.size();
    }
}

TEST_F(RenderThreadTest, AUniformBackgroundRendersItsColourExactlyAndAnswersTheSessionOnce) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    I::SaveImageAs save;
    save.path = Path("sky.exr");
    save.continueRendering = true;
    Start();
    Send(BackgroundScene(Sky) + std::vector<Object>{Make(save), Make(I::EndOfData())});
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    WaitForIdleAfterRenders(1);
    EXPECT_EQ(completes, 1);
    FrameBuffer& frameBuffer = worker->GetFrameBuffer();
    ASSERT_EQ(frameBuffer.GetWidth(), Width);
    for (unsigned y = 0; y < Height; ++y)
        for (unsigned x = 0; x < Width; ++x) {
            const Colour c = frameBuffer.colours(x, y);
            ASSERT_EQ(c.r, Sky.r) << x << ", " << y;
            ASSERT_EQ(c.g, Sky.g) << x << ", " << y;
            ASSERT_EQ(c.b, Sky.b) << x << ", " << y;
        }
    const Image saved(Path("sky.exr"), nullptr);
    ASSERT_EQ(saved.GetWidth(), Width);
    ASSERT_EQ(saved.GetHeight(), Height);
    for (unsigned y = 0; y < Height; ++y)
        for (unsigned x = 0; x < Width; ++x) {
            EXPECT_EQ(saved(x, y).r, Sky.r);
            EXPECT_EQ(saved(x, y).g, Sky.g);
            EXPECT_EQ(saved(x, y).b, Sky.b);
        }
    EXPECT_EQ(StatusCount(L"Saved image to file: " + Path("sky.exr")), 1);
    EXPECT_EQ(Count("Saved image to file: "), 1);
    EXPECT_FALSE(worker->GetSession().IsSavePending());
}

// The scene of BackgroundScene with a map as the background: the map is sent before the
// background names it.
std::vector<Object> MapBackgroundScene(const Object& map, std::uint32_t mapId) {
    std::vector<Object> scene = BackgroundScene(Sky);
    scene.insert(scene.end() - 2, map);
    scene[scene.size() - 2] = Make(I::GlobalBackgroundAttributes(Sky, 1, true, mapId));
    return scene;
}

// A checker mapped to the screen is a two-by-two board over the image: the quadrants on one
// diagonal show one colour, the other two the other.
TEST_F(RenderThreadTest, AScreenMappedCheckerBackgroundRendersATwoByTwoBoard) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    I::Maps::Checker checker;
    checker.id = 0x20;
    checker.colour1 = Colour(1, 0, 0, 1);
    checker.colour2 = Colour(0, 0, 1, 1);
    checker.coordinates.environmentMapping = 4;
    Start();
    Send(MapBackgroundScene(Make(checker), checker.id) + std::vector<Object>{Make(I::EndOfData())});
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    WaitForIdleAfterRenders(1);
    FrameBuffer& frameBuffer = worker->GetFrameBuffer();
    // Quadrant interiors, clear of the filter's reach across the centre lines.
    const unsigned margin = 3;
    Colour quadrant[2][2];
    for (unsigned qy = 0; qy < 2; ++qy)
        for (unsigned qx = 0; qx < 2; ++qx) {
            const unsigned x0 = qx == 0 ? 0 : Width / 2 + margin;
            const unsigned x1 = qx == 0 ? Width / 2 - margin : Width;
            const unsigned y0 = qy == 0 ? 0 : Height / 2 + margin;
            const unsigned y1 = qy == 0 ? Height / 2 - margin : Height;
            quadrant[qy][qx] = frameBuffer.colours(x0, y0);
            for (unsigned y = y0; y < y1; ++y)
                for (unsigned x = x0; x < x1; ++x) {
                    const Colour c = frameBuffer.colours(x, y);
                    ASSERT_NEAR(c.r, quadrant[qy][qx].r, 1e-5f) << x << ", " << y;
                    ASSERT_NEAR(c.b, quadrant[qy][qx].b, 1e-5f) << x << ", " << y;
                }
        }
    const auto isRed = [](const Colour& c) { return c.r > 0.999f && c.g == 0 && c.b < 1e-3f; };
    const auto isBlue = [](const Colour& c) { return c.b > 0.999f && c.g == 0 && c.r < 1e-3f; };
    EXPECT_TRUE(isRed(quadrant[0][0]) || isBlue(quadrant[0][0]));
    EXPECT_TRUE(quadrant[0][0] == quadrant[1][1]);
    EXPECT_TRUE(quadrant[0][1] == quadrant[1][0]);
    EXPECT_TRUE(isRed(quadrant[0][0]) ? isBlue(quadrant[0][1]) : isRed(quadrant[0][1]));
}

// The sun below the horizon: a black sky over black ground, saved without a NaN.
// Renders whose images are compared for where their edges lie.
class ImageShiftTest : public RenderThreadTest {};

// Edges give a shift of the whole image away: a screen-mapped checker of squares 8 pixels wide,
// turned so that its edges cross pixels at every fraction, rendered at one sample per pixel for
// several seeds, against the same board at 32 samples per pixel. The shift that best explains
// the difference to first order through the reference's gradient (least squares) must stay
// within 0.05 pixels either way; over seeds it spreads by about 0.01. With every pixel's first
// sample at one shared point of the Poisson set, the whole image had been shifted by half a pixel
// across and a third down.
TEST_F(ImageShiftTest, OneSamplePerPixelLeavesTheImageInPlace) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    constexpr unsigned W = 128, H = 128;
    I::Maps::Checker checker;
    checker.id = 0x20;
    checker.colour1 = Colour(0, 0, 0, 1);
    checker.colour2 = Colour(1, 1, 1, 1);
    checker.coordinates.environmentMapping = 4;
    checker.coordinates.scaleU = checker.coordinates.scaleV = 8;
    checker.coordinates.tileU = checker.coordinates.tileV = true;
    checker.coordinates.rotationW = 0.3f;
    const auto render = [&](float samples) {
        I::TraceOptions trace;
        trace.minSamples = trace.maxSamples = samples;
        std::vector<Object> scene = MapBackgroundScene(Make(checker), checker.id);
        scene.insert(scene.end() - 1, {Make(I::ImageOptions(W, H, L"")), Make(trace)});
        const int before = completes;
        Send(scene);
        WaitForIdleAfterRenders(before + 1);
        std::vector<double> image(W * H);
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = 0; x < W; ++x)
                image[y * W + x] = worker->GetFrameBuffer().colours(x, y).r;
        return image;
    };
    Start();
    Globals::randomSeed = 1;
    const std::vector<double> reference = render(32);
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Globals::randomSeed = seed;
        const std::vector<double> image = render(1);
        // Normal equations of image - reference = dx * d/dx + dy * d/dy over the interior.
        double gxx = 0, gxy = 0, gyy = 0, bx = 0, by = 0;
        for (unsigned y = 1; y + 1 < H; ++y)
            for (unsigned x = 1; x + 1 < W; ++x) {
                const double gx = (reference[y * W + x + 1] - reference[y * W + x - 1]) / 2;
                const double gy = (reference[(y + 1) * W + x] - reference[(y - 1) * W + x]) / 2;
                const double d = image[y * W + x] - reference[y * W + x];
                gxx += gx * gx;
                gxy += gx * gy;
                gyy += gy * gy;
                bx += gx * d;
                by += gy * d;
            }
        const double determinant = gxx * gyy - gxy * gxy;
        ASSERT_GT(determinant, 0) << "the board has edges both ways";
        const double dx = (gyy * bx - gxy * by) / determinant;
        const double dy = (gxx * by - gxy * bx) / determinant;
        RecordProperty("shift_seed" + std::to_string(seed),
                       std::to_string(dx) + " " + std::to_string(dy));
        EXPECT_LE(std::fabs(dx), 0.05) << dx << ", " << dy;
        EXPECT_LE(std::fabs(dy), 0.05) << dx << ", " << dy;
    }
}

TEST_F(RenderThreadTest, ANightSkyBackgroundSavesAnImageWithoutNaN) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    I::Maps::Sky sky;
    sky.id = 0x21;
    sky.useSunAngles = true;
    sky.sunZenith = 2.0f;
    sky.sunRadius = 0.01f;
    sky.groundColour = Colour(0.5f, 0.5f, 0.5f, 1);
    sky.coordinates.environmentMapping = 1;
    I::SaveImageAs save;
    save.path = Path("night.exr");
    save.continueRendering = true;
    // Level with the horizon, so the image holds sky and ground.
    std::vector<Object> scene = MapBackgroundScene(Make(sky), sky.id);
    for (Object& object : scene)
        if (auto* camera = dynamic_cast<I::Camera*>(object.get())) {
            I::Camera level = *camera;
            level.direction = Vector(0, 1, 0);
            level.up = Vector(0, 0, 1);
            object = Make(level);
        }
    Start();
    Send(scene + std::vector<Object>{Make(save), Make(I::EndOfData())});
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    WaitForIdleAfterRenders(1);
    const Image saved(Path("night.exr"), nullptr);
    ASSERT_EQ(saved.GetWidth(), Width);
    ASSERT_EQ(saved.GetHeight(), Height);
    for (unsigned y = 0; y < Height; ++y)
        for (unsigned x = 0; x < Width; ++x) {
            const Colour c = saved(x, y);
            ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) &&
                        std::isfinite(c.a))
                << x << ", " << y;
            EXPECT_EQ(c.r + c.g + c.b, 0) << x << ", " << y;
        }
}

// A diffuse (smooth Oren-Nayar, so Lambertian) plane z = -3 under a point light 30 above it,
// seen from the camera at the origin: each pixel is (rho / pi) E cos(theta), E = C (r0 / d)^2.
// The sampled and filtered pixel lies within the range the exact value takes over the
// filter's reach (two pixels each way), with 1% for the filter's negative lobes.
TEST_F(RenderThreadTest, ADiffusePlaneUnderAPointLightMatchesTheInverseSquareLaw) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    constexpr std::uint32_t PlaneId = 0x20000, MaterialId = 0x20001, LightId = 0x20002;
    constexpr float Rho = 0.5f, R0 = 30.0f, LightZ = 27.0f, PlaneZ = -3.0f;
    I::Materials::Orn diffuse;
    diffuse.id = MaterialId;
    diffuse.diffuseColour = Colour(Rho, Rho, Rho, 1);
    diffuse.reflectivity = 0;
    diffuse.lobeValue1 = 1;
    diffuse.lobeValue2 = 0;
    diffuse.roughness = 0;
    I::PointLight light;
    light.id = LightId;
    light.attenuation.colour = Colour(1, 1, 1, 1);
    light.attenuation.decayExponent = 2;
    light.attenuation.decayStart = R0;
    light.attenuation.decayInsideStart = true;
    I::Plane floor(Vector(0, 0, 1), PlaneZ, Point(-100, -100, PlaneZ), Point(100, 100, PlaneZ));
    floor.id = PlaneId;
    I::SaveImageAs save;
    save.path = Path("lit.exr");
    save.continueRendering = true;
    Start();
    Send(BackgroundScene(Colour(0, 0, 0, 1)) +
         std::vector<Object>{Make(diffuse), Make(floor), Make(I::SetParent(0, PlaneId)),
                             Make(I::SetAttributes(PlaneId, false, false, MaterialId)),
                             Make(light),
                             Make(I::SetTransform(LightId, Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                                                                  0, LightZ))),
                             Make(I::SetParent(0, LightId)), Make(I::Commit()), Make(save),
                             Make(I::EndOfData())});
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    WaitForIdleAfterRenders(1);
    EXPECT_EQ(Count("Refused"), 0) << log;

    // The exact value where the ray through image position (px, py), in pixels, meets the plane.
    const auto exact = [&](float px, float py) {
        const float x = (px / Width - 0.5f) * 4.0f * -PlaneZ;
        const float y = (0.5f - py / Height) * 3.0f * -PlaneZ;
        const float h = LightZ - PlaneZ;
        const float d = std::sqrt(x * x + y * y + h * h);
        return Rho / float(M_PI) * (R0 / d) * (R0 / d) * (h / d);
    };
    const Image saved(Path("lit.exr"), nullptr);
    ASSERT_EQ(saved.GetWidth(), Width);
    FrameBuffer& frameBuffer = worker->GetFrameBuffer();
    for (unsigned y = 0; y < Height; ++y)
        for (unsigned x = 0; x < Width; ++x) {
            float low = exact(x + 0.5f, y + 0.5f), high = low;
            for (float dy = -2; dy <= 2; dy += 0.25f)
                for (float dx = -2; dx <= 2; dx += 0.25f) {
                    low = std::min(low, exact(x + 0.5f + dx, y + 0.5f + dy));
                    high = std::max(high, exact(x + 0.5f + dx, y + 0.5f + dy));
                }
            for (const Colour& c : {frameBuffer.colours(x, y), saved(x, y)}) {
                EXPECT_GE(c.r, low * 0.99f) << x << ", " << y;
                EXPECT_LE(c.r, high * 1.01f) << x << ", " << y;
                EXPECT_EQ(c.g, c.r);
                EXPECT_EQ(c.b, c.r);
            }
        }
}

// Every saved channel is a finite number.
void ExpectFinite(const Image& saved) {
    for (unsigned y = 0; y < saved.GetHeight(); ++y)
        for (unsigned x = 0; x < saved.GetWidth(); ++x) {
            const Colour c = saved(x, y);
            ASSERT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) &&
                        std::isfinite(c.a))
                << x << ", " << y;
        }
}

constexpr std::uint32_t FloorId = 0x20000, FloorMaterialId = 0x20001, FloorLightId = 0x20002;

// A grey diffuse floor, changed by change.
Object FloorMaterial(const std::function<void(I::Materials::Orn&)>& change = {}) {
    I::Materials::Orn material;
    material.id = FloorMaterialId;
    material.diffuseColour = Colour(0.5f, 0.5f, 0.5f, 1);
    material.reflectivity = 0;
    if (change)
        change(material);
    return Make(material);
}

// A white point light 30 above the floor.
Object FloorLight(const Colour& colour = Colour(1, 1, 1, 1)) {
    I::PointLight light;
    light.id = FloorLightId;
    light.attenuation.colour = colour;
    return Make(light);
}

// The floor of the inverse-square test under the camera, with its material and its light
// (whose id is FloorLightId and which is placed 30 above the floor).
std::vector<Object> LitFloorScene(const Object& material, const Object& light) {
    I::Plane floor(Vector(0, 0, 1), -3, Point(-100, -100, -3), Point(100, 100, -3));
    floor.id = FloorId;
    return BackgroundScene(Colour(0, 0, 0, 1)) +
           std::vector<Object>{
               material, Make(floor), Make(I::SetParent(0, FloorId)),
               Make(I::SetAttributes(FloorId, false, false, FloorMaterialId)), light,
               Make(I::SetTransform(FloorLightId,
                                    Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 27))),
               Make(I::SetParent(0, FloorLightId)), Make(I::Commit())};
}

// A lacquer colour a little below 0, as a map's dip below 0 gives it, must not put NaN into
// the saved image.
TEST_F(RenderThreadTest, ALacquerColourBelowZeroSavesAFiniteImage) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    I::SaveImageAs save;
    save.path = Path("lacquer.exr");
    save.continueRendering = true;
    Start();
    Send(LitFloorScene(FloorMaterial([](I::Materials::Orn& m) {
                           m.lacquerColour = Colour(-0.01f, 0.5f, 0.5f, 1);
                           m.lacquerThickness = 0.5f;
                       }),
                       FloorLight()) +
         std::vector<Object>{Make(save), Make(I::EndOfData())});
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    WaitForIdleAfterRenders(1);
    const Image saved(Path("lacquer.exr"), nullptr);
    ASSERT_EQ(saved.GetWidth(), Width);
    ExpectFinite(saved);
    EXPECT_EQ(Count("with a non-finite colour"), 0) << "no sample needed dropping";
    // The floor is lit through the lacquer's green and blue; its red is absorbed.
    const Colour centre = saved(Width / 2, Height / 2);
    EXPECT_EQ(centre.r, 0.0f);
    EXPECT_GT(centre.g, 0.0f);
    EXPECT_EQ(centre.b, centre.g);
}

// A light or chalk value that is not finite takes the item's default: the saved picture is the
// one the default gives, and the log says which item and field, while no sample needs dropping.
TEST_F(RenderThreadTest, NonFiniteLightAndChalkValuesRenderWithTheirDefaults) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    I::SkyLight sky;
    sky.id = FloorLightId;
    sky.sky.skyColour = Colour(1, 1, 1, 1);
    sky.sky.multiplier = nan;
    I::Materials::Chalk chalk;
    chalk.id = FloorMaterialId;
    chalk.colour = Colour(nan, 0.5f, 0.5f, 1);
    struct Case {
        const char* name;
        Object material, light;
        const char* logged;
        bool lit;  // else black, as the default chalk colour is
    };
    const Case cases[] = {
        {"a NaN point light", FloorMaterial(), FloorLight(Colour(nan, 1, 1, 1)),
         "Point light 0x20002: colour (nan, 1, 1, 1) is not finite", true},
        {"an infinite point light", FloorMaterial(),
         FloorLight(Colour(1, std::numeric_limits<float>::infinity(), 1, 1)),
         "Point light 0x20002: colour (1, inf, 1, 1) is not finite", true},
        {"a NaN sky multiplier", FloorMaterial(), Make(sky),
         "Sky light 0x20002: multiplier nan is not finite", true},
        {"a NaN chalk colour", Make(chalk), FloorLight(),
         "Chalk material 0x20001: colour (nan, 0.5, 0.5, 1) is not finite", false}};
    Start();
    int renders = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        I::SaveImageAs save;
        save.path = Path("defaults.exr");
        save.continueRendering = true;
        Send(LitFloorScene(c.material, c.light) +
             std::vector<Object>{Make(save), Make(I::EndOfData())});
        EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
        WaitForIdleAfterRenders(++renders);
        EXPECT_EQ(Count(c.logged), 1) << Log();
        const Image saved(Path("defaults.exr"), nullptr);
        ASSERT_EQ(saved.GetWidth(), Width);
        ExpectFinite(saved);
        const Colour centre = saved(Width / 2, Height / 2);
        if (c.lit) {
            EXPECT_GT(centre.r, 0.0f);
            EXPECT_EQ(centre.g, centre.r);
            EXPECT_EQ(centre.b, centre.r);
        } else {
            EXPECT_EQ(centre.r + centre.g + centre.b, 0.0f);
        }
    }
    EXPECT_EQ(Count("with a non-finite colour"), 0) << "no sample needed dropping";
}

// Values that are finite yet leave no usable picture are refused, each with a log line naming
// the item, and the values before them stay: the lit floor saves the picture it saved before.
TEST_F(RenderThreadTest, DegenerateCameraAndOptionValuesAreRefusedAndThePictureKept) {
    const auto camera = [](const std::function<void(I::Camera&)>& change) {
        I::Camera item = KorvaneTest::CameraDownZ(CameraId);
        change(item);
        return Make(item);
    };
    I::TraceOptions noSamples;
    noSamples.minSamples = 0;
    noSamples.maxSamples = 0;
    const auto gammas = [](float gamma) {
        I::ColourOptions options;
        options.correctionType = I::ColourOptions::GammaCorrection;
        options.deviceGamma = options.bitmapInputGamma = options.bitmapOutputGamma = gamma;
        return Make(options);
    };
    struct Case {
        const char* name;
        Object refused;
        const char* logged;
        const char* file;  // the display-side picture for the colour options
    };
    const Case cases[] = {
        {"up along the direction", camera([](I::Camera& c) { c.up = Vector(0, 0, 1); }),
         "Camera 65536 refused: up vector", "after.exr"},
        {"a 0 x 0 image plane", camera([](I::Camera& c) { c.planeWidth = c.planeHeight = 0; }),
         "Camera 65536 refused: image plane 0 x 0", "after.exr"},
        {"an orthographic scale of 0", camera([](I::Camera& c) {
             c.projection = I::Camera::ProjectionMode::Orthographic;
             c.scale = 0;
         }),
         "Camera 65536 refused: scale 0", "after.exr"},
        {"no samples", Make(noSamples), "TraceOptions refused: minimum samples 0", "after.exr"},
        {"a NaN gamma", gammas(std::nanf("")), "ColourOptions refused: gammas nan", "after.png"},
        {"a gamma of 0", gammas(0), "ColourOptions refused: gammas 0", "after.png"}};
    const auto scene = [&](const std::vector<Object>& extra, const std::string& file) {
        I::SaveImageAs save;
        save.path = Path(file);
        save.continueRendering = true;
        std::vector<Object> objects = LitFloorScene(FloorMaterial(), FloorLight());
        objects.insert(objects.end() - 1, gammas(2.2f));
        objects.insert(objects.end() - 1, extra.begin(), extra.end());
        return objects + std::vector<Object>{Make(save), Make(I::EndOfData())};
    };
    // Where in its pixel a sample lies follows the seed, which the pictures compared share.
    Globals::randomSeed = 5;
    Start();
    int renders = 0;
    for (const char* file : {"before.exr", "before.png"}) {
        Send(scene({}, file));
        EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
        WaitForIdleAfterRenders(++renders);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(scene({c.refused}, c.file));
        EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
        WaitForIdleAfterRenders(++renders);
        EXPECT_EQ(Count(c.logged), 1) << Log();
        const std::string ending = std::string(c.file).substr(5);
        const Image before(Path("before" + ending), nullptr);
        const Image after(Path(c.file), nullptr);
        ASSERT_EQ(after.GetWidth(), Width);
        ASSERT_EQ(after.GetHeight(), Height);
        // Samples reach a pixel in any order, so its sum may differ in the last bits.
        const float tolerance = ending == ".png" ? 1.5f / 255 : 1e-5f;
        int differing = 0;
        for (unsigned y = 0; y < Height; ++y)
            for (unsigned x = 0; x < Width; ++x)
                for (const auto& [b, a] : {std::pair(before(x, y).r, after(x, y).r),
                                           std::pair(before(x, y).g, after(x, y).g),
                                           std::pair(before(x, y).b, after(x, y).b)})
                    differing += !(std::fabs(a - b) <= tolerance * std::max(1.0f, std::fabs(b)));
        // A refused value that had been taken changes every channel. Between two renders the
        // adaptive sampler may still give a few pixels another sample count when the machine is
        // slow (seen under ThreadSanitizer), so a handful of pixels may differ.
        EXPECT_LE(differing, int(Width * Height * 3 / 20)) << "channels unlike the picture before";
    }
}

// What a surface shaded to NaN leaves on its ray; no protocol item makes one on purpose.
class NaNSample final : public WorldSpaceSample {
public:
    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0.0f; }
    ElementColours EvaluateColours(const SampleContext*) const override {
        return ElementColours(Colour(std::nanf(""), 0, 0, 1));
    }
};

class NaNMaterial final : public Material {
public:
    bool IsOpaqueToShadows() const override { return true; }
    WorldSpaceSample* OnIntersection(Context& context) const override {
        return new (context) NaNSample();
    }
};

// Each render says once how many samples it dropped, and only a render that dropped some.
TEST_F(RenderThreadTest, DroppedSamplesAreLoggedOncePerRender) {
    const SceneNodeRef<SceneNode> material(new NaNMaterial());
    auto* plane = new Plane(0x30000, Normal(0, 0, 1), -3, Point(0, -100, -3), Point(100, 100, -3));
    const SceneNodeRef<SceneNode> keep(plane);
    plane->SetMaterial(static_cast<Material*>(material.get()));
    Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), plane);
    // Without the clear, so that the plane stays in the scene.
    const auto scene = [](const Colour& background) {
        std::vector<Object> objects = BackgroundScene(background);
        objects.erase(objects.begin());
        return objects + std::vector<Object>{Make(I::EndOfData())};
    };
    Start();
    Send(scene(Sky));
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    WaitForIdleAfterRenders(1);
    EXPECT_EQ(Count("samples with a non-finite colour"), 1) << Log();
    Send(scene(Colour(0, 0, 1, 1)));
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    WaitForIdleAfterRenders(2);
    EXPECT_EQ(Count("samples with a non-finite colour"), 2) << Log();
    const std::string log = Log();
    const std::size_t at = log.find("Dropped ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoul(log.substr(at + 8)), 0u);
    Send(BackgroundScene(Sky) + std::vector<Object>{Make(I::EndOfData())});  // clears the plane
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    WaitForIdleAfterRenders(3);
    EXPECT_EQ(Count("samples with a non-finite colour"), 2) << "nothing dropped, nothing said";
}

// An update after every pass, or only where the render cannot go on without one: either way the
// final image is the one a whole update of the final samples gives, bit for bit, and the second
// way updates less often.
TEST_F(RenderThreadTest, TheFinalImageIsTheSameWhicheverUpdatesWait) {
    constexpr std::uint32_t PlaneId = 0x20000, MaterialId = 0x20001, LightId = 0x20002;
    constexpr unsigned W = 160, H = 120;  // several passes of the random phase
    I::Materials::Orn diffuse;
    diffuse.id = MaterialId;
    diffuse.diffuseColour = Colour(0.5f, 0.3f, 0.2f, 1);
    diffuse.reflectivity = 0;
    I::PointLight light;
    light.id = LightId;
    I::Plane floor(Vector(0, 0, 1), -3, Point(-2, -100, -3), Point(100, 100, -3));
    floor.id = PlaneId;
    I::TraceOptions trace;
    trace.minSamples = 1;
    trace.maxSamples = 4;
    trace.rendererMode = false;
    const std::vector<Object> scene =
        BackgroundScene(Colour(0.1f, 0.2f, 0.3f, 1)) +
        std::vector<Object>{Make(I::ImageOptions(W, H, L"")), Make(trace), Make(diffuse),
                            Make(floor), Make(I::SetParent(0, PlaneId)),
                            Make(I::SetAttributes(PlaneId, false, false, MaterialId)),
                            Make(light),
                            Make(I::SetTransform(LightId, Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0,
                                                                 2))),
                            Make(I::SetParent(0, LightId)), Make(I::Commit())};
    Start();
    int updatesOf[2] = {};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "an update after every pass" : "updates wait where they may");
        worker->updateIntervalSeconds = run == 0 ? 0.0 : std::numeric_limits<double>::infinity();
        const int before = updates;
        Send(scene);
        WaitForIdleAfterRenders(run + 1);
        updatesOf[run] = updates - before;
        FrameBuffer& frameBuffer = worker->GetFrameBuffer();
        const std::vector<Colour> rendered = frameBuffer.colours.data;
        ASSERT_EQ(rendered.size(), std::size_t(W) * H);
        EXPECT_NE(rendered[0].r, rendered[W * H / 2 + W / 2].r) << "the image is not uniform";
        // The thread rests: the whole image again from the samples it holds.
        frameBuffer.SetAllPixelSamplesUpdated();
        frameBuffer.Update(Pixel::Region(0, 0, W, H), 0, 0);
        EXPECT_EQ(std::memcmp(rendered.data(), frameBuffer.colours.data.data(),
                              rendered.size() * sizeof(Colour)),
                  0);
    }
    EXPECT_LT(updatesOf[1], updatesOf[0]);
}

// Per pixel, the positions of its samples as bits, in the order the pixel holds them.
using PixelPositions = std::vector<std::vector<std::uint64_t>>;

PixelPositions PositionsOf(FrameBuffer& frameBuffer) {
    PixelPositions held;
    for (unsigned y = 0; y < frameBuffer.GetHeight(); ++y)
        for (unsigned x = 0; x < frameBuffer.GetWidth(); ++x) {
            std::vector<std::uint64_t> bits;
            for (const StoredSample& sample : frameBuffer.GetStoredSamples(x, y)) {
                std::uint32_t px, py;
                std::memcpy(&px, &sample.position.x, sizeof(px));
                std::memcpy(&py, &sample.position.y, sizeof(py));
                bits.push_back(std::uint64_t(px) << 32 | py);
            }
            held.push_back(std::move(bits));
        }
    return held;
}

// The seed, the scene and the settings alone decide where samples go: a floor with an edge and a
// noisy soft shadow, which the adaptive passes follow, rendered on teams of 1, 2 and 8 workers,
// with an update after every pass or only where one must come, places the same positions in
// every pixel, in the same order, uniform and adaptive, and so the same image. Below one sample
// per pixel, unsampled pixels take their colour from the nearest sampled one, so the contrast the
// passes follow depends on which of two equally near pixels that is.
TEST_F(RenderThreadTest, TheSeedAloneDecidesThePositionsAndTheirOrderOnAnyTeamAndAtAnyUpdateRate) {
    constexpr unsigned W = 96, H = 72;  // two batches of the random phase on eight workers
    constexpr std::uint32_t SquareId = 0x20010;
    struct Sampling { const char* name; float minSamples, maxSamples; };
    const Sampling samplings[] = {{"uniform", 4, 4}, {"adaptive", 1, 16}, {"adaptive from a quarter", 0.25f, 16}};
    struct Run { unsigned long workers; double updateIntervalSeconds; };
    const Run runs[] = {{1, 0.0},
                        {2, std::numeric_limits<double>::infinity()},
                        {8, 0.0},
                        {8, std::numeric_limits<double>::infinity()}};
    Globals::randomSeed = 11;
    Start();
    int renders = 0;
    for (const Sampling& sampling : samplings) {
        SCOPED_TRACE(sampling.name);
        I::TraceOptions trace;
        trace.minSamples = sampling.minSamples;
        trace.maxSamples = sampling.maxSamples;
        trace.rendererMode = false;
        I::Plane floor(Vector(0, 0, 1), -3, Point(-2, -100, -3), Point(100, 100, -3));
        floor.id = FloorId;
        // A square between the floor and a sized light casts a noisy soft shadow.
        I::Plane square(Vector(0, 0, -1), 0, Point(-1, -1, 0), Point(1, 1, 0));
        square.id = SquareId;
        I::PointLight light;
        light.id = FloorLightId;
        light.area.width = 8;
        light.area.height = 8;
        light.area.maxSamples = 1;
        std::vector<Object> scene = LitFloorScene(FloorMaterial(), Make(light));
        scene.insert(scene.end() - 1,
                     {Make(I::ImageOptions(W, H, L"")), Make(trace), Make(floor), Make(square),
                      Make(I::SetParent(0, SquareId)),
                      Make(I::SetAttributes(SquareId, false, false, FloorMaterialId))});
        std::optional<PixelPositions> first;
        std::vector<Colour> firstColours;
        for (const Run& run : runs) {
            const unsigned long workers = std::min(run.workers, GetMaxThreads());
            SCOPED_TRACE(std::to_string(workers) + " workers, updates every " +
                         std::to_string(run.updateIntervalSeconds) + " s");
            Team team(workers);
            const ScopedLoopTeam onTeam(team);
            worker->updateIntervalSeconds = run.updateIntervalSeconds;
            Send(scene);
            WaitForIdleAfterRenders(++renders);
            const PixelPositions held = PositionsOf(worker->GetFrameBuffer());
            if (!first) {
                first = held;
                firstColours = worker->GetFrameBuffer().colours.data;
                continue;
            }
            ASSERT_EQ(held.size(), first->size());
            std::size_t differing = 0, reordered = 0, firstDiffering = held.size();
            for (std::size_t i = 0; i < held.size(); ++i) {
                std::vector<std::uint64_t> a = held[i], b = (*first)[i];
                reordered += a != b;
                std::sort(a.begin(), a.end());
                std::sort(b.begin(), b.end());
                if (a != b) {
                    ++differing;
                    firstDiffering = std::min(firstDiffering, i);
                }
            }
            EXPECT_EQ(differing, 0u) << "first at pixel " << firstDiffering % W << ", "
                                     << firstDiffering / W;
            // A pixel's colour sums its samples in the order it holds them: the same order
            // gives the same image bit for bit.
            EXPECT_EQ(reordered, 0u) << "pixels holding their samples in another order";
            const std::vector<Colour>& colours = worker->GetFrameBuffer().colours.data;
            EXPECT_EQ(std::memcmp(colours.data(), firstColours.data(),
                                  colours.size() * sizeof(Colour)),
                      0);
        }
    }
}

// A white surface of no shading, so that a sample's colour says only whether its ray hit.
class WhiteSample final : public WorldSpaceSample {
public:
    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0.0f; }
    ElementColours EvaluateColours(const SampleContext*) const override {
        return ElementColours(Colour(1, 1, 1, 1));
    }
};

class WhiteMaterial final : public Material {
public:
    bool IsOpaqueToShadows() const override { return true; }
    WorldSpaceSample* OnIntersection(Context& context) const override {
        return new (context) WhiteSample();
    }
};

// A plane that only packets hit: a ray traced alone passes it and sees the black background.
class PacketOnlyPlane final : public Plane {
public:
    using Plane::Plane;
    bool Intersect(Ray&) const override { return false; }
};

// Which eye rays share a packet, and which are traced alone, follows their place in the batch
// only: a ray traced alone can hit a few ulps from where it hits in a packet. Here the two ways
// give white and black; an odd pixel count leaves rays over at the end of a pass, which go
// alone. Teams of 1, 2 and 8 workers give the same colour to every sample; rays that had waited
// for a worker's next run, whichever run that was, made the picture change with the team.
TEST_F(RenderThreadTest, RaysShareAPacketByTheirPlaceInTheBatchOnAnyTeam) {
    constexpr unsigned W = 95, H = 71;
    const SceneNodeRef<SceneNode> material(new WhiteMaterial());
    auto* plane =
        new PacketOnlyPlane(0x30000, Normal(0, 0, 1), -3, Point(-100, -100, -3), Point(100, 100, -3));
    const SceneNodeRef<SceneNode> keep(plane);
    plane->SetMaterial(static_cast<Material*>(material.get()));
    Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), plane);
    I::TraceOptions trace;
    trace.minSamples = trace.maxSamples = 3;
    std::vector<Object> scene = BackgroundScene(Colour(0, 0, 0, 1), false, W, H);
    scene.erase(scene.begin());  // no clear, so that the plane stays
    scene.insert(scene.end() - 1, Make(trace));
    scene.push_back(Make(I::EndOfData()));
    Globals::randomSeed = 3;
    Start();
    std::optional<std::vector<std::vector<StoredSample>>> first;
    int renders = 0;
    for (const unsigned long asked : {1ul, 2ul, 8ul}) {
        const unsigned long workers = std::min(asked, GetMaxThreads());
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Team team(workers);
        const ScopedLoopTeam onTeam(team);
        Send(scene);
        EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
        WaitForIdleAfterRenders(++renders);
        std::vector<std::vector<StoredSample>> held;
        std::size_t white = 0, black = 0;
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = 0; x < W; ++x) {
                held.push_back(worker->GetFrameBuffer().GetStoredSamples(x, y));
                for (const StoredSample& sample : held.back())
                    (sample.colour.r == 1.0f ? white : black) += 1;
            }
        EXPECT_EQ(white + black, std::size_t(3 * W * H));
        EXPECT_GT(black, 0u) << "some rays went alone";
        EXPECT_GT(white, black) << "most went in packets";
        if (!first) {
            first = std::move(held);
            continue;
        }
        std::size_t differing = 0;
        for (std::size_t p = 0; p < held.size(); ++p) {
            const std::vector<StoredSample>& a = held[p];
            const std::vector<StoredSample>& b = (*first)[p];
            bool same = a.size() == b.size();
            for (std::size_t i = 0; same && i < a.size(); ++i)
                same = a[i].position.x == b[i].position.x && a[i].position.y == b[i].position.y &&
                       a[i].colour.r == b[i].colour.r;
            differing += !same;
        }
        EXPECT_EQ(differing, 0u) << "pixels whose samples differ from the first team's";
    }
}

TEST_F(RenderThreadTest, OneTileLogsItsStatesInOrder) {
    Start();
    Send(BackgroundScene(Sky));
    WaitForIdleAfterRenders(1);
    ExpectInOrder(Log(), {"Entering state Running\n", "Entering state LoadingScene\n",
                          "Left state LoadingScene\n", "Entering state ProcessRegion\n",
                          "region: Pixel::Region", "Started Rendering\n",
                          "Entering state TracingRays\n", "Left state TracingRays\n",
                          "Entering state FullyTraced\n", "RenderTime: ",
                          "End rendering mark\n"});
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(Count("Started Rendering"), 1);
    EXPECT_EQ(StatusCount(L"Finished rendering."), 1);
    EXPECT_EQ(Globals::progressPercent, 100);
}

TEST_F(RenderThreadTest, AScreenMappedTextureFillsTheBackgroundTexelForPixel) {
    const std::wstring folder = Path("");
    const KorvaneTest::ScopedEnvironmentVariable dataHome(
        "XDG_DATA_HOME", std::string(folder.begin(), folder.end()));
    // One texel a pixel, every one of another colour.
    auto Byte = [](unsigned x, unsigned y, unsigned channel) {
        return std::uint8_t((x * 13 + y * 7 + channel * 50) % 256);
    };
    Image image(Width, Height);
    for (unsigned y = 0; y < Height; ++y)
        for (unsigned x = 0; x < Width; ++x)
            image(x, y) = Colour(Byte(x, y, 0) / 255.0f, Byte(x, y, 1) / 255.0f,
                                 Byte(x, y, 2) / 255.0f, 1);
    ASSERT_TRUE(SaveImageToFile(OutputFile::PNG, ColourFormat::RGBA32, Path("screen.png"), image));

    I::Maps::Texture2D texture;
    texture.id = 0x20000;
    texture.filePath = Path("screen.png");
    texture.filtering = 2;
    texture.coordinates.environmentMapping = 4;
    I::Filter box;
    box.filterType = 0;
    box.filterWidth = 1;
    std::vector<Object> scene = BackgroundScene(Sky);
    scene.insert(scene.end() - 1, {Make(texture), Make(box),
                                   Make(I::GlobalBackgroundAttributes(Colour(0, 0, 0, 1), 1, true,
                                                                      texture.id))});
    Start();
    Send(scene);
    WaitForIdleAfterRenders(1);

    const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    const ColourCorrection::ColourCorrectionManager& manager = Globals::GetColourManager(lock);
    ASSERT_EQ(manager.GetBitmapInputGamma(), 2.2f);
    for (unsigned y = 0; y < Height; ++y) {
        for (unsigned x = 0; x < Width; ++x) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            const Colour expected = manager.BitmapInToLinearColour(
                Colour8(Byte(x, y, 0), Byte(x, y, 1), Byte(x, y, 2), 255));
            const Colour got = worker->GetFrameBuffer().colours(x, y);
            EXPECT_NEAR(got.r, expected.r, 1e-5f);
            EXPECT_NEAR(got.g, expected.g, 1e-5f);
            EXPECT_NEAR(got.b, expected.b, 1e-5f);
        }
    }
}

TEST_F(RenderThreadTest, SeveralTilesRenderOneByOneAndClearTheCanvasOnce) {
    Globals::GetRenderSettings().SetBucketSize(Pixel::Position(8, 8));
    Start();
    Send(BackgroundScene(Sky, true));
    WaitForIdleAfterRenders(1);
    EXPECT_EQ(blocks, 4) << "16 x 12 in tiles of 8 x 8";
    EXPECT_EQ(Count("Started Rendering"), 4);
    EXPECT_EQ(StatusCount(L"Setting framebuffer size... done"), 4);
    EXPECT_EQ(canvas->updates, 1) << "only the first tile clears the canvas";
    EXPECT_GT(canvas->regionUpdates, 0);
    EXPECT_EQ(completes, 1);

    // Only the last tile's samples are left, so a new look for the whole image is a new render.
    const int loads = Count("Entering state LoadingScene");
    I::ExposureControl contrast;
    contrast.enabled = false;
    contrast.contrast = 1.5f;
    Send({Make(contrast)});
    WaitForIdleAfterRenders(2);
    EXPECT_EQ(Count("Entering state LoadingScene") - loads, 1);
    EXPECT_EQ(blocks, 8);
}

// The plug-in flushes a ClearScene on its own before the next export's options: the thread then
// waits in the loading state with the new image size set and the grids still at the old size,
// and a redraw asked for there must stay inside the grids it has.
TEST_F(RenderThreadTest, ARedrawWhileLoadingAGrownImageStaysInsideTheOldGrids) {
    struct Case {
        const char* name;
        bool tiled;
        bool byFilter;
    };
    const Case cases[] = {{"an element picked", false, false},
                          {"a filter sent", false, true},
                          {"an element picked after a tiled render", true, false}};
    // As the command line sets it, before the thread reads it; only tiled renders use it.
    Globals::GetRenderSettings().SetBucketSize(Pixel::Position(8, 8));
    Start();
    int renders = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(BackgroundScene(Sky, c.tiled));
        WaitForIdleAfterRenders(++renders);
        Send({Make(I::ClearScene())});
        WaitFor("idle after the clear", [&] { return idle_; });
        Send({Make(I::ImageOptions(2 * Width, 2 * Height, L""))});
        WaitFor("idle after the new size", [&] { return idle_; });
        ASSERT_EQ(worker->GetFrameBuffer().GetWidth(), Width);

        const int before = updates;
        if (c.byFilter) {
            I::Filter filter;
            filter.filterType = 0;
            filter.filterWidth = 3;
            Send({Make(filter)});
        } else {
            worker->SetActiveElement(DiagnosticElement::NoOverlay, Element(0));
        }
        WaitFor("the redraw", [&] { return updates > before && idle_; });
        EXPECT_TRUE(errors.empty());

        const Colour white(1, 1, 1, 1);
        Send(BackgroundScene(white, c.tiled, 2 * Width, 2 * Height));
        WaitForIdleAfterRenders(++renders);
        const FrameBuffer& frameBuffer = worker->GetFrameBuffer();
        ASSERT_EQ(frameBuffer.colours.width, 2 * Width);
        EXPECT_EQ(frameBuffer.colours(2 * Width - 1, 2 * Height - 1).r, 1.0f);
        Send(BackgroundScene(Sky, c.tiled));
        WaitForIdleAfterRenders(++renders);
    }
}

// A size whose grids memory cannot hold is refused as an empty one is, with a log line; the old
// size stays, and the thread goes on rendering.
TEST_F(RenderThreadTest, AnImageTooLargeForMemoryIsRefusedAndTheOldOneKept) {
    Start();
    Send(BackgroundScene(Sky));
    WaitForIdleAfterRenders(1);
    struct Case {
        const char* name;
        unsigned width, height;
    };
    const Case cases[] = {{"empty", 0, 0}, {"65535 x 65535", 65535, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int refusals = Count("Image options refused: ");
        Send({Make(I::ImageOptions(c.width, c.height, L""))});
        WaitFor("idle after the refused size", [&] { return idle_; });
        EXPECT_EQ(Count("Image options refused: ") - refusals, 1) << Log();
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(Globals::GetRenderSettings().GetWidth(), Width);
        EXPECT_EQ(Globals::GetRenderSettings().GetHeight(), Height);
    }
    // The session that asked for it is answered with the reason; its render keeps the old size.
    const Colour white(1, 1, 1, 1);
    const int renders = completes;
    Send(BackgroundScene(white) + std::vector<Object>{Make(I::ImageOptions(65535, 65535, L"")),
                                                      Make(I::EndOfData())});
    EXPECT_FALSE(worker->GetSession().WaitForEndOfData());
    EXPECT_EQ(worker->GetSession().GetEndOfDataFailure(),
              "Image options refused: the image is 65535 x 65535 pixels, more than memory holds");
    WaitForIdleAfterRenders(renders + 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(worker->GetFrameBuffer().colours(Width - 1, Height - 1).r, 1.0f);
}

// A render whose frame buffer cannot get its memory, though the size was taken, fails alone: the
// session is answered with the reason, the thread goes on, and the next session renders.
TEST_F(RenderThreadTest, ARenderWithoutMemoryForItsImageFailsAloneAndTheNextIsServed) {
    Start();
    Send(BackgroundScene(Sky));
    WaitForIdleAfterRenders(1);
    {
        // A grid of 1024 x 1024 colours is 16 MB: the frame buffer's first grid fails.
        Vorel::Testing::AllocationProbe probe;
        probe.FailRequestsFrom(std::size_t(8) << 20);
        worker->GetSession().ClearEndOfData();
        Send(BackgroundScene(Colour(1, 1, 1, 1), false, 1024, 1024) +
             std::vector<Object>{Make(I::EndOfData())});
        EXPECT_FALSE(worker->GetSession().WaitForEndOfData());
        EXPECT_EQ(worker->GetSession().GetEndOfDataFailure(),
                  "Frame buffer: no memory for an image of 1024 x 1024 pixels");
        WaitFor("idle after the failed render", [&] { return idle_; });
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Count("Rendering failed: Frame buffer: no memory for an image of 1024 x 1024"), 1)
        << Log();
    const int renders = completes;
    worker->GetSession().ClearEndOfData();
    Send(BackgroundScene(Colour(0, 1, 0, 1)) + std::vector<Object>{Make(I::EndOfData())});
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData())
        << worker->GetSession().GetEndOfDataFailure();
    WaitForIdleAfterRenders(renders + 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(worker->GetFrameBuffer().GetWidth(), Width);
    EXPECT_EQ(worker->GetFrameBuffer().colours(Width - 1, Height - 1).g, 1.0f);
}

TEST_F(RenderThreadTest, ANewSceneWhileTracingStartsAgainFromLoading) {
    Start();
    PauseUpdates(true);
    Send(BackgroundScene(Sky));
    WaitForPausedUpdate();
    PauseUpdates(false);
    const std::size_t before = Log().size();
    Send({Make(I::GlobalBackgroundAttributes(Colour(1, 1, 1, 1), 1, false, 0))});
    Release();
    WaitForIdleAfterRenders(1);
    EXPECT_EQ(completes, 1) << "the first render never finished";
    const std::string after = Log().substr(before);
    ExpectInOrder(after, {"Left state TracingRays\n", "Left state ProcessRegion\n",
                          "Left state Running\n", "Entering state Running\n",
                          "Entering state LoadingScene\n", "Left state LoadingScene\n"});
    EXPECT_GE(StatusCount(L"Clearing framebuffer...done"), 1);
    EXPECT_EQ(worker->GetFrameBuffer().colours(3, 3).r, 1.0f);
}

TEST_F(RenderThreadTest, AFilterSetsTheBucketOverlapFromItsWidth) {
    Start();
    Send(BackgroundScene(Sky));
    WaitForIdleAfterRenders(1);
    struct Case {
        float size;
        std::uint64_t overlap;
    };
    const Case cases[] = {{3, 2}, {2, 1}, {0.5f, 1}};
    int applied = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        I::Filter filter;
        filter.filterType = 3;
        filter.filterWidth = c.size;
        Send({Make(filter)});
        ++applied;
        WaitFor("the filter", [&] {
            return std::count(statuses.begin(), statuses.end(), L"Applying filter...done") ==
                       applied &&
                   completes == applied + 1;
        });
        WaitForIdleAfterRenders(applied + 1);
        EXPECT_EQ(Globals::GetRenderSettings().GetBucketOverlap(), c.overlap);
        EXPECT_EQ(worker->GetFilter()->width, c.size);
    }
}

TEST_F(RenderThreadTest, EachInvalidationLeadsToItsOwnWork) {
    Start();
    Send(BackgroundScene(Sky));
    WaitForIdleAfterRenders(1);
    I::ExposureControl contrast;
    contrast.enabled = false;
    contrast.contrast = 1.5f;
    I::ExposureControl greyer;
    greyer.enabled = true;
    greyer.middleGrey = 0.3f;
    I::GlobalLightAttributes dimmer;
    dimmer.tintMultiplier = 0.5f;
    struct Case {
        const char* name;
        std::vector<Object> batch;
        int loads;
        int updates;
    };
    const Case cases[] = {
        {"nothing", {Make(I::SetName(0, "root"))}, 0, 0},
        {"exactly a re-tone-map", {Make(contrast)}, 0, 2},
        {"exactly a tone-map reset", {Make(greyer)}, 0, 2},
        {"a re-tone-map with a GI update", {Make(dimmer), Make([] {
                                                I::ExposureControl e;
                                                e.enabled = true;
                                                e.middleGrey = 0.3f;
                                                e.exposureOffset = 1;
                                                return e;
                                            }())},
         1, -1},
        {"a GI update alone", {Make(I::GlobalLightAttributes())}, 1, -1},
    };
    int renders = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int loadsBefore = Count("Entering state LoadingScene");
        const int updatesBefore = updates;
        Send(c.batch);
        ++renders;
        WaitForIdleAfterRenders(renders);
        EXPECT_EQ(Count("Entering state LoadingScene") - loadsBefore, c.loads);
        if (c.updates >= 0) {
            EXPECT_EQ(updates - updatesBefore, c.updates);
        }
        EXPECT_EQ(completes, renders) << "a batch after a finished render finishes it again";
    }
}

TEST_F(RenderThreadTest, ACancelWithASavePendingDropsTheSaveAndItsExit) {
    I::SaveImageAs save;
    save.path = Path("never.png");
    save.exitAfterSave = true;
    save.continueRendering = true;
    Start();
    PauseUpdates(true);
    Send(BackgroundScene(Sky));
    WaitForPausedUpdate();
    Send({Make(save)});
    Release();
    WaitForPausedUpdate();
    PauseUpdates(false);
    Send({Make(I::CancelRender())});
    Release();
    WaitFor("the cancel", [&] { return cancelWaits == 1; });
    ExpectInOrder(Log(), {"Rendering cancelled.\n", "A pending image save was cancelled.\n"});
    EXPECT_FALSE(worker->GetSession().IsSavePending());
    EXPECT_FALSE(worker->GetSession().IsExitAfterSave());

    Send(BackgroundScene(Sky));
    WaitForIdleAfterRenders(1);
    EXPECT_EQ(terminations, 0) << "the dropped save's exit request went with it";
    EXPECT_FALSE(std::filesystem::exists(Path("never.png")));
}

// An exit after a save asks the application to exit only once the save was tried and the
// session's answer settled, and the render thread then ends: an exit that came first would cut
// the image or the answer off.
TEST_F(RenderThreadTest, AnExitAfterSaveComesOnlyOnceTheSaveWasTried) {
    I::SaveImageAs save;
    save.path = Path("exit.png");
    save.exitAfterSave = true;
    save.continueRendering = true;
    std::atomic<bool> wasSavedAtTheExit{false};
    std::atomic<bool> wasSavePendingAtTheExit{true};
    // Ahead of the fixture's count, which the wait below watches.
    boost::signals2::scoped_connection onExit =
        worker->terminateApplication.connect(boost::signals2::at_front, [&] {
            wasSavedAtTheExit = std::filesystem::exists(Path("exit.png"));
            wasSavePendingAtTheExit = worker->GetSession().IsSavePending();
        });
    Start();
    Send(BackgroundScene(Sky) + std::vector<Object>{Make(save), Make(I::EndOfData())});
    WaitFor("the exit", [&] { return terminations == 1; });
    EXPECT_TRUE(wasSavedAtTheExit);
    EXPECT_FALSE(wasSavePendingAtTheExit);
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    EXPECT_TRUE(worker->Join()) << "the exit ends the render thread";
    EXPECT_FALSE(worker->HasExitSaveFailed());
}

// A save that stops its batch keeps the session's EndOfData queued behind it, and its exit ends
// the render thread before that is applied: the render that saved answers the session all the same.
TEST_F(RenderThreadTest, AnExitAfterASaveThatStopsItsBatchStillAnswersTheSession) {
    I::SaveImageAs save;
    save.path = Path("exit.png");
    save.exitAfterSave = true;
    save.continueRendering = false;
    Start();
    Send(BackgroundScene(Sky) + std::vector<Object>{Make(save), Make(I::EndOfData())});
    WaitFor("the exit", [&] { return terminations == 1; });
    EXPECT_TRUE(worker->Join()) << "the exit ends the render thread";
    std::future<bool> answer =
        std::async(std::launch::async, [this] { return worker->GetSession().WaitForEndOfData(); });
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the session was never answered";
        worker->GetSession().ReleaseEndOfDataWait();
    }
    EXPECT_TRUE(answer.get());
    EXPECT_TRUE(std::filesystem::exists(Path("exit.png")));
}

TEST_F(RenderThreadTest, ASceneSentRightAfterACancelIsRendered) {
    Start();
    Send(std::vector<Object>{Make(I::CancelRender())} + BackgroundScene(Sky) +
         std::vector<Object>{Make(I::EndOfData())});
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    WaitForIdleAfterRenders(1);
    EXPECT_EQ(Count("Rendering cancelled."), 1);
}

TEST_F(RenderThreadTest, AWakeUpRacingTheCancelIsServedButNoPassRuns) {
    Start();
    PauseUpdates(true);
    Send(BackgroundScene(Sky));
    WaitForPausedUpdate();
    PauseUpdates(false);
    OnCancelWait([this] { worker->SetActiveElement(DiagnosticElement::NoOverlay, Element(0)); });
    Send({Make(I::CancelRender())});
    Release();
    WaitFor("the element change, and then rest", [&] {
        return cancelWaits == 1 && updates == updatesAtCancel + 1 && idle_;
    });
    EXPECT_EQ(StatusCount(L"Tracing rays..."), tracingAtCancel) << "the cancelled render resumed";
    EXPECT_EQ(completes, 0);
}

TEST_F(RenderThreadTest, TwoSessionsAreEachAnsweredOnceAfterTheirOwnRender) {
    Start();
    Send(BackgroundScene(Sky) + std::vector<Object>{Make(I::EndOfData())});
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    WaitForIdleAfterRenders(1);

    worker->GetSession().ClearEndOfData();
    Send({Make(I::SetName(0, "finishes the render again"))});
    WaitForIdleAfterRenders(2);
    worker->GetSession().ReleaseEndOfDataWait();
    EXPECT_FALSE(worker->GetSession().WaitForEndOfData())
        << "the first session's answer fired again";

    worker->GetSession().ClearEndOfData();
    Send(BackgroundScene(Colour(1, 1, 1, 1)) + std::vector<Object>{Make(I::EndOfData())});
    EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
    WaitForIdleAfterRenders(3);
    EXPECT_EQ(worker->GetFrameBuffer().colours(0, 0).r, 1.0f) << "answered after its render";
}

// A cancel leaves a committed scene that does not render until the next commit: a session that
// ends after it learns that its render was cancelled.
TEST_F(RenderThreadTest, AnEndOfDataAfterACancelIsAnsweredWithTheCancel) {
    struct Case {
        const char* name;
        std::vector<Object> batch;
        bool isRendered;
        std::string failure;
    };
    const Case cases[] = {
        {"the end right after the cancel", {Make(I::CancelRender()), Make(I::EndOfData())}, false,
         "The render was cancelled"},
        {"a scene between", std::vector<Object>{Make(I::CancelRender())} + BackgroundScene(Sky) +
                                std::vector<Object>{Make(I::EndOfData())},
         true, ""},
        {"a cleared scene between",
         {Make(I::CancelRender()), Make(I::ClearScene()), Make(I::EndOfData())}, false,
         "Nothing can be rendered: the scene has no camera"},
    };
    Start();
    int renders = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        worker->GetSession().ClearEndOfData();
        Send(BackgroundScene(Sky));
        WaitForIdleAfterRenders(++renders);
        Send(c.batch);
        EXPECT_EQ(worker->GetSession().WaitForEndOfData(), c.isRendered);
        EXPECT_EQ(worker->GetSession().GetEndOfDataFailure(), c.failure);
        if (c.isRendered)
            WaitForIdleAfterRenders(++renders);
    }
}

TEST_F(RenderThreadTest, AnEndOfDataWithNothingToRenderIsReleasedAtOnce) {
    Start();
    Send({Make(I::ClearScene()), Make(I::Commit()), Make(I::EndOfData())});
    EXPECT_FALSE(worker->GetSession().WaitForEndOfData());
    EXPECT_EQ(worker->GetSession().GetEndOfDataFailure(),
              "Nothing can be rendered: the scene has no camera");
    EXPECT_EQ(completes, 0);
}

// The session's answer waits for the save that follows its render, and a save that fails is
// no success: the session learns the renderer's reason.
TEST_F(RenderThreadTest, TheSessionIsAnsweredWithTheOutcomeOfItsSave) {
    struct Case {
        const char* name;
        bool isSaved;
    };
    const Case cases[] = {{"saved.png", true},
                          {"unknown.webp", false},
                          {"no-extension", false},
                          {"missing/saved.png", false}};
    Start();
    int renders = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        worker->GetSession().ClearEndOfData();
        I::SaveImageAs save;
        save.path = Path(c.name);
        Send(BackgroundScene(Colour(0.25f * float(renders), 0, 0, 1)) +
             std::vector<Object>{Make(save), Make(I::EndOfData())});
        EXPECT_EQ(worker->GetSession().WaitForEndOfData(), c.isSaved);
        EXPECT_EQ(std::filesystem::exists(Path(c.name)), c.isSaved)
            << "the answer came before the save";
        const std::wstring failure = L"Failed to save image to file: " + Path(c.name);
        EXPECT_EQ(worker->GetSession().GetEndOfDataFailure(),
                  c.isSaved ? std::string() : std::string(failure.begin(), failure.end()));
        WaitForIdleAfterRenders(++renders);
    }
}

// Node constructors refuse bad items rather than throw (a mesh logs and stays empty, a camera
// throws the refusal the visitor logs), so a status handler that throws stands in for any other
// failure inside a batch.
TEST_F(RenderThreadTest, AnUnexpectedExceptionEndsTheThreadAndReleasesTheSession) {
    boost::signals2::scoped_connection failing =
        worker->statusChange.connect([](const std::wstring& text) {
            if (text == L"Committing scene changes...")
                throw std::runtime_error("a handler failed");
        });
    Start();
    Send(BackgroundScene(Sky) + std::vector<Object>{Make(I::EndOfData())});
    EXPECT_FALSE(worker->GetSession().WaitForEndOfData()) << "released, not answered";
    EXPECT_TRUE(worker->Join());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(errors[0]), std::runtime_error);
    EXPECT_EQ(Count("The render thread ended: a handler failed\n"), 1) << Log();
    EXPECT_EQ(completes, 0);
}

// Global-illumination data whose end a test can see.
class WatchedGIData final : public GIDataBase {
public:
    explicit WatchedGIData(bool* destroyed) : destroyed_(destroyed) {}
    ~WatchedGIData() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

TEST_F(RenderThreadTest, GIRegenerationWhileLoadingDropsTheOldGI) {
    bool destroyed = false;
    Globals::SetGIData(std::make_unique<WatchedGIData>(&destroyed));
    Start();
    Send({Make(I::ClearScene())});
    WaitFor("the batch", [&] {
        return std::count(statuses.begin(), statuses.end(),
                          L"Committing scene changes... done") == 1;
    });
    WaitForIdleAfterRenders(0);
    EXPECT_TRUE(destroyed);
}

TEST_F(RenderThreadTest, AStopEndsTheThreadWithoutAskingTheApplicationToExit) {
    Start();
    PauseUpdates(true);
    Send(BackgroundScene(Sky));
    WaitForPausedUpdate();
    PauseUpdates(false);
    worker->StopThread();
    Release();
    EXPECT_TRUE(worker->Join());
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_NE(Log().find("Left state Running"), std::string::npos);
}

constexpr std::uint32_t GILightId = 0x30002;

// A diffuse floor under a point light (added by GILight), without global illumination options.
std::vector<Object> FloorScene() {
    constexpr std::uint32_t PlaneId = 0x30000, MaterialId = 0x30001;
    I::Materials::Orn diffuse;
    diffuse.id = MaterialId;
    diffuse.diffuseColour = Colour(0.5f, 0.5f, 0.5f, 1);
    diffuse.reflectivity = 0;
    diffuse.lobeValue2 = 0;
    diffuse.roughness = 0;
    I::Plane floor(Vector(0, 0, 1), -3, Point(-100, -100, -3), Point(100, 100, -3));
    floor.id = PlaneId;
    return BackgroundScene(Colour(0, 0, 0, 1)) +
           std::vector<Object>{Make(diffuse), Make(floor), Make(I::SetParent(0, PlaneId)),
                               Make(I::SetAttributes(PlaneId, false, false, MaterialId))};
}

// A point light 2 above the floor, over (x, 0).
std::vector<Object> GILight(const Colour& colour = Colour(1, 1, 1, 1), float x = 0) {
    I::PointLight light;
    light.id = GILightId;
    light.attenuation.colour = colour;
    light.attenuation.decayExponent = 2;
    light.attenuation.decayStart = 3;
    light.attenuation.decayInsideStart = true;
    return {Make(light),
            Make(I::SetTransform(GILightId, Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, -1))),
            Make(I::SetParent(0, GILightId))};
}

std::vector<Object> GIBatch(const I::GIOptions& gi) {
    return {Make(gi), Make(I::Commit()), Make(I::EndOfData())};
}

// Where a point of FloorScene's floor (z = -3) lies in the image, in pixels.
void FloorPointToPixel(const Point& p, float& px, float& py) {
    px = (p.x / (4.0f * 3.0f) + 0.5f) * float(Width);
    py = (0.5f - p.y / (3.0f * 3.0f)) * float(Height);
}

// The texts of GI preparation, in the order they came.
std::vector<std::wstring> GIStatuses(const std::vector<std::wstring>& statuses) {
    std::vector<std::wstring> gi;
    for (const std::wstring& status : statuses)
        if (status.find(L"GI") != std::wstring::npos ||
            status.find(L"lightcuts") != std::wstring::npos)
            gi.push_back(status);
    return gi;
}

class GIRenderThreadTest : public RenderThreadTest {
protected:
    // Sends a batch and returns the GI statuses of the render it starts.
    std::vector<std::wstring> Load(const std::vector<Object>& batch) {
        const std::size_t before = Statuses().size();
        const int renders = completes;
        Send(batch);
        EXPECT_TRUE(worker->GetSession().WaitForEndOfData());
        WaitForIdleAfterRenders(renders + 1);
        const std::vector<std::wstring> all = Statuses();
        return GIStatuses(std::vector<std::wstring>(all.begin() + long(before), all.end()));
    }
    static int CountOf(const std::vector<std::wstring>& texts, const wchar_t* text) {
        return int(std::count(texts.begin(), texts.end(), std::wstring(text)));
    }
    // GI on, with few paths: enough photons on the floor for cuts, quick to generate.
    static I::GIOptions SmallGI(std::uint32_t subsampling) {
        I::GIOptions gi;
        gi.useGI = true;
        gi.photonPaths = 2000;
        gi.photonsToUse = 50;
        gi.giSubsampling = subsampling;
        return gi;
    }
};

using Texts = std::vector<std::wstring>;

// A first load generates; the same paths keep the data and only change resolution; new
// photons to use change the cuts; a changed interactive setting regenerates; GI off destroys.
TEST_F(GIRenderThreadTest, PreparationGeneratesOnceAndAdjustsAfterwards) {
    I::GIOptions gi = SmallGI(2);
    Start();
    EXPECT_EQ(Load(FloorScene() + GILight() + GIBatch(gi)),
              (Texts{L"Creating GI Buffer", L"Changing GI resolution",
                     L"Changing GI resolution... done", L"Generating GI",
                     L"Generating GI... done"}));
    ASSERT_TRUE(Globals::IsGIGenerated());
    GIData* data = GIData::Published();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetSubsampling(), 2u);
    EXPECT_EQ(data->GetWidth(), Width);
    EXPECT_GT(data->GetBuffer()->GetNumPlaces(), 0u) << "the render placed cuts";
    EXPECT_GT(data->GetPhotons().size(), 0u);

    // The kept data takes the new subsampling at once; nothing else is said.
    gi.giSubsampling = 3;
    EXPECT_EQ(Load(GIBatch(gi)),
              (Texts{L"Changing GI resolution", L"Changing GI resolution... done"}));
    EXPECT_EQ(GIData::Published(), data) << "same paths: the data is kept";
    EXPECT_EQ(data->GetSubsampling(), 3u);

    gi.photonsToUse = 80;
    const Texts changed = Load(GIBatch(gi));
    EXPECT_EQ(CountOf(changed, L"Changing lightcuts"), 1);
    EXPECT_EQ(CountOf(changed, L"Changing lightcuts... done"), 1);
    EXPECT_EQ(CountOf(changed, L"Creating GI Buffer"), 0);
    EXPECT_EQ(GIData::Published(), data);
    EXPECT_EQ(data->GetBuffer()->GetMaxVirtualLights(), 80u);

    gi.interactiveGI = true;
    const Texts interactive = Load(GIBatch(gi));
    EXPECT_EQ(CountOf(interactive, L"Creating GI Buffer"), 1)
        << "the collapse flag is fixed at generation";
    ASSERT_TRUE(Globals::IsGIGenerated());
    EXPECT_FALSE(GIData::Published()->IsCollapsingCuts());

    gi.useGI = false;
    Load(GIBatch(gi));
    EXPECT_EQ(Globals::giData, nullptr);
}

// The photons, the light tree and the automatic exposure are made while loading, before the
// region's passes, and draw from the seed whatever the generators held before: the clock's seed
// in a new process, or what another render left. Each render here loads the GI after other such
// leftovers, on a team of 1, 2 or 8 workers, and gets the same photons, exposure and image.
TEST_F(GIRenderThreadTest, TheSeedDecidesThePhotonsAndTheExposureWhateverCameBefore) {
    I::ExposureControl exposure;
    exposure.enabled = true;
    exposure.automaticExposureType = 1;
    exposure.toneMapper = 1;
    I::GIOptions off;
    off.useGI = false;
    const std::vector<Object> scene = FloorScene() + GILight() + std::vector<Object>{Make(exposure)};
    Globals::randomSeed = 17;
    Start();
    std::optional<std::vector<Point>> firstPhotons;
    float firstExposure = 0;
    std::vector<Colour> firstColours;
    std::uint32_t leftover = 1000;
    for (const unsigned long asked : {1ul, 2ul, 8ul}) {
        const unsigned long workers = std::min(asked, GetMaxThreads());
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Team team(workers);
        const ScopedLoopTeam onTeam(team);
        Load(scene + GIBatch(off));
        ASSERT_FALSE(Globals::IsGIGenerated());
        GlobalResetRandomSeeds(++leftover);
        Load(GIBatch(SmallGI(1)));
        ASSERT_TRUE(Globals::IsGIGenerated());
        std::vector<Point> photons;
        for (const Photon* photon : GIData::Published()->GetPhotons().GetPhotons())
            photons.push_back(photon->position);
        const float exposureNow = PixelSampleStatics::GetExposure().exposure;
        const std::vector<Colour>& colours = worker->GetFrameBuffer().colours.data;
        ASSERT_FALSE(photons.empty());
        if (!firstPhotons) {
            firstPhotons = photons;
            firstExposure = exposureNow;
            firstColours = colours;
            continue;
        }
        ASSERT_EQ(photons.size(), firstPhotons->size());
        EXPECT_EQ(std::memcmp(photons.data(), firstPhotons->data(), photons.size() * sizeof(Point)),
                  0)
            << "photons";
        EXPECT_EQ(exposureNow, firstExposure);
        EXPECT_EQ(std::memcmp(colours.data(), firstColours.data(), colours.size() * sizeof(Colour)),
                  0)
            << "image";
    }
}

// A scene lit by its environment alone has no photons to give: that is no failure, said once
// as such, and the image renders with direct light; the next load (here: the light arrives)
// generates photons after all.
TEST_F(GIRenderThreadTest, AnEnvironmentOnlySceneGeneratesNothingAndSaysSo) {
    I::GIOptions gi;
    gi.useGI = true;
    gi.photonPaths = 1000;
    Start();
    const Texts nothing = Load(FloorScene() + GIBatch(gi));
    ASSERT_FALSE(nothing.empty());
    EXPECT_EQ(nothing.back(), L"Generating GI... done");
    EXPECT_EQ(CountOf(nothing, L"Generating GI... failed"), 0);
    EXPECT_FALSE(Globals::IsGIGenerated());
    EXPECT_EQ(Count("no light emits photons: global illumination adds nothing\n"), 1);
    EXPECT_EQ(Count("Generating GI failed"), 0);

    const Texts retried = Load(GILight() + GIBatch(gi));
    EXPECT_EQ(CountOf(retried, L"Creating GI Buffer"), 1);
    EXPECT_EQ(retried.back(), L"Generating GI... done");
    EXPECT_TRUE(Globals::IsGIGenerated());
    EXPECT_EQ(Count("no light emits photons"), 1);
}

// One bounce, end to end: a one-sided point light at z = 1 shines up onto a floor at z = 3
// (facing down, rho 0.5); a patch at z = -0.5 faces it and the camera, and gets no direct
// light. Each patch pixel is rho_P / pi x the irradiance the floor's photons send it, which in
// turn is the one-bounce integral (the test's quadrature) within the photons' noise.
TEST_F(GIRenderThreadTest, APatchSeesTheOneBounceIrradianceOfALitFloor) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    constexpr std::uint32_t FloorId = 0x31000, PatchId = 0x31001, FloorMaterialId = 0x31002,
                            PatchMaterialId = 0x31003, LightId = 0x31004;
    constexpr float RhoF = 0.5f, RhoP = 0.8f, FloorZ = 3, LightZ = 1, PatchZ = -0.5f;
    const auto diffuse = [](std::uint32_t id, float rho) {
        I::Materials::Orn orn;
        orn.id = id;
        orn.diffuseColour = Colour(rho, rho, rho, 1);
        orn.specularColour = Colour(0, 0, 0, 1);
        orn.reflectivity = 0;
        orn.lobeValue1 = 1;
        orn.lobeValue2 = 0;
        orn.roughness = 0;
        return orn;
    };
    I::Plane floor(Vector(0, 0, -1), -FloorZ, Point(-100, -100, FloorZ), Point(100, 100, FloorZ));
    floor.id = FloorId;
    I::Plane patch(Vector(0, 0, 1), PatchZ, Point(-0.6f, -0.6f, PatchZ), Point(0.6f, 0.6f, PatchZ));
    patch.id = PatchId;
    I::PointLight light;
    light.id = LightId;
    light.lowerHalfOnly = true;
    light.attenuation.colour = Colour(1, 1, 1, 1);
    light.attenuation.decayExponent = 2;
    light.attenuation.decayStart = 1;
    light.attenuation.decayInsideStart = true;
    I::GIOptions gi;
    gi.useGI = true;
    gi.photonPaths = 40000;
    gi.photonsToUse = 400;
    gi.giSubsampling = 1;
    gi.geometryTermClamping = 1e30f;
    Start();
    // Turned over (pi about x): the light's lower half faces +z, up to the floor.
    Load(BackgroundScene(Colour(0, 0, 0, 1)) +
         std::vector<Object>{
             Make(diffuse(FloorMaterialId, RhoF)), Make(diffuse(PatchMaterialId, RhoP)),
             Make(floor), Make(I::SetParent(0, FloorId)),
             Make(I::SetAttributes(FloorId, false, false, FloorMaterialId)), Make(patch),
             Make(I::SetParent(0, PatchId)),
             Make(I::SetAttributes(PatchId, false, false, PatchMaterialId)), Make(light),
             Make(I::SetTransform(LightId, Matrix(1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, LightZ))),
             Make(I::SetParent(0, LightId))} +
         GIBatch(gi));
    ASSERT_TRUE(Globals::IsGIGenerated());
    const Photons& photons = GIData::Published()->GetPhotons();

    const double a = FloorZ - LightZ, b = FloorZ - PatchZ;
    // The one-bounce integral at patch point (px, py), over the floor around its foot.
    const auto oneBounce = [&](double px, double py) {
        constexpr int Steps = 1200, Turns = 48;
        double total = 0;
        for (int i = 0; i < Steps; ++i) {
            const double t = (i + 0.5) * (M_PI / 2) / Steps;
            const double r = b * std::tan(t);
            const double dr = b / (std::cos(t) * std::cos(t)) * (M_PI / 2) / Steps;
            for (int k = 0; k < Turns; ++k) {
                const double phi = (k + 0.5) * 2 * M_PI / Turns;
                const double x = px + r * std::cos(phi), y = py + r * std::sin(phi);
                const double d1 = std::sqrt(x * x + y * y + a * a);
                const double d2 = std::sqrt(r * r + b * b);
                // A one-sided light's intensity follows the cosine from its axis.
                const double direct = (a / d1) * (a / d1) / (d1 * d1);
                total += RhoF / M_PI * direct * (b / d2) * (b / d2) / (d2 * d2) * r * dr *
                         (2 * M_PI / Turns);
            }
        }
        return total;
    };
    // The photons' own estimate at (px, py) and its spread, as virtual lights see them.
    const auto photonEstimate = [&](double px, double py, double& sigma) {
        double sum = 0, squares = 0;
        for (const Photon* photon : photons.GetPhotons()) {
            const double dx = photon->position.x - px, dy = photon->position.y - py,
                         dz = photon->position.z - PatchZ;
            const double s = dx * dx + dy * dy + dz * dz, r = std::sqrt(s);
            const double cosPhoton = -(photon->normal.x * dx + photon->normal.y * dy +
                                       photon->normal.z * dz) / r;
            if (dz <= 0 || cosPhoton <= 0)
                continue;
            const double e = Intensity(photon->colour) * (dz / r) * cosPhoton / s;
            sum += e;
            squares += e * e;
        }
        sigma = std::sqrt(squares);
        return sum;
    };

    FrameBuffer& frameBuffer = worker->GetFrameBuffer();
    int checked = 0;
    for (unsigned y = 0; y < Height; ++y)
        for (unsigned x = 0; x < Width; ++x) {
            // Where the pixel's ray meets the patch's plane; only pixels whose filter reach
            // (two pixels) stays on the patch.
            const auto onPatch = [&](float fx, float fy, float& wx, float& wy) {
                wx = (fx / Width - 0.5f) * 4.0f * -PatchZ;
                wy = (0.5f - fy / Height) * 3.0f * -PatchZ;
                return std::fabs(wx) < 0.6f && std::fabs(wy) < 0.6f;
            };
            float wx, wy, ex, ey;
            if (!onPatch(x - 2.0f, y - 2.0f, ex, ey) || !onPatch(x + 3.0f, y + 3.0f, ex, ey) ||
                !onPatch(x + 0.5f, y + 0.5f, wx, wy))
                continue;
            ++checked;
            double sigma = 0;
            const double estimate = photonEstimate(wx, wy, sigma);
            const double exact = oneBounce(wx, wy);
            // The photons' noise, and 3% for light that bounced twice off the patch and floor.
            EXPECT_NEAR(estimate, exact, 4 * sigma + 0.03 * exact) << x << ", " << y;
            const double pixel = frameBuffer.colours(x, y).r / (RhoP / M_PI);
            // The cut's 2% per cluster, cuts shared by neighbouring pixels, the filter's reach.
            EXPECT_NEAR(pixel, estimate, 0.06 * estimate) << x << ", " << y;
        }
    EXPECT_GT(checked, 4);
}

// Each tile of a tiled render drops the cuts of the tile before: afterwards every place of a cut
// lies where the last tile traced.
TEST_F(GIRenderThreadTest, ANewTileDropsTheCutsOfTheTileBefore) {
    Globals::GetRenderSettings().SetBucketSize(Pixel::Position(8, 8));
    I::TraceOptions tiled;
    tiled.minSamples = 1;
    tiled.maxSamples = 2;
    tiled.rendererMode = true;
    I::GIOptions gi = SmallGI(1);
    Start();
    Load(FloorScene() + GILight() + std::vector<Object>{Make(tiled)} + GIBatch(gi));
    EXPECT_EQ(Count("Started Rendering"), 4) << "16 x 12 in tiles of 8 x 8";
    ASSERT_TRUE(Globals::IsGIGenerated());
    const std::optional<Pixel::Region> last =
        Globals::GetRenderSettings().GetOverlappingCurrentRegion();
    ASSERT_TRUE(last.has_value());
    ASSERT_GT(last->min.x + last->min.y, 0u) << "the last tile is not the whole image";
    const std::deque<CutPlace>& places = GIData::Published()->GetBuffer()->GetPlaces();
    ASSERT_FALSE(places.empty());
    for (const CutPlace& place : places) {
        float px = 0, py = 0;
        FloorPointToPixel(place.point, px, py);
        EXPECT_GE(px, float(last->min.x) - 1e-3f) << place.point.x << ", " << place.point.y;
        EXPECT_LE(px, float(last->max.x) + 1e-3f) << place.point.x << ", " << place.point.y;
        EXPECT_GE(py, float(last->min.y) - 1e-3f) << place.point.x << ", " << place.point.y;
        EXPECT_LE(py, float(last->max.y) + 1e-3f) << place.point.x << ", " << place.point.y;
    }
}

// A final (not interactive) render collapses every frame-buffer sample at its end; cuts that
// were collapsed go with them, while cuts made for interactive GI stay. Passes collapse each cut
// as they make it, so the summary's GI count (the open cuts' samples) is 0.
TEST_F(GIRenderThreadTest, TheEndOfAFinalRenderDropsCollapsedCuts) {
    struct Case {
        const char* name;
        bool interactiveRendering;
        bool interactiveGI;
        bool cutsKept;
    };
    const Case cases[] = {
        {"interactive render, collapsing GI", true, false, true},
        {"final render, collapsing GI", false, false, false},
        {"final render, interactive GI", false, true, true},
    };
    worker->logRenderSummary = true;
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        I::TraceOptions trace;
        trace.minSamples = 1;
        trace.maxSamples = 2;
        trace.interactiveRendering = c.interactiveRendering;
        trace.rendererMode = false;
        I::GIOptions gi = SmallGI(1);
        gi.interactiveGI = c.interactiveGI;
        const std::size_t logBefore = Log().size();
        Load(FloorScene() + GILight() + std::vector<Object>{Make(trace)} + GIBatch(gi));
        ASSERT_TRUE(Globals::IsGIGenerated());
        const GIData& data = *GIData::Published();
        EXPECT_EQ(data.GetBuffer()->GetNumPlaces() > 0, c.cutsKept);
        EXPECT_EQ(data.GetNumSamples(), 0u);

        const std::string log = Log().substr(logBefore);
        const std::string label = "Number of GI samples: ";
        const std::size_t at = log.rfind(label);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.substr(at + label.size(), 2), "0\n");
    }
}

// A light moved while a pass waits on its frame-buffer update: the GI data goes at once, with
// every cut the frame buffer's samples point at, and the render that follows generates again
// from the moved light.
TEST_F(GIRenderThreadTest, ALightMovedMidRenderRegeneratesTheGI) {
    I::GIOptions gi = SmallGI(1);
    Start();
    PauseUpdates(true);
    Send(FloorScene() + GILight() + std::vector<Object>{Make(gi), Make(I::Commit())});
    WaitForPausedUpdate();
    PauseUpdates(false);
    ASSERT_TRUE(Globals::IsGIGenerated());
    EXPECT_GT(GIData::Published()->GetBuffer()->GetNumPlaces(), 0u) << "cuts are placed";
    constexpr float MovedX = 2;
    Send(GILight(Colour(1, 1, 1, 1), MovedX) + std::vector<Object>{Make(I::Commit())});
    Release();
    WaitForIdleAfterRenders(1);
    EXPECT_EQ(completes, 1) << "the first render never finished";
    EXPECT_EQ(StatusCount(L"Creating GI Buffer"), 2);
    EXPECT_EQ(StatusCount(L"Generating GI... done"), 2);
    ASSERT_TRUE(Globals::IsGIGenerated());

    // The photons of a point light 2 above an endless floor spread about its foot, their
    // median within about pi / sqrt(n) of it: the new photons come from the moved light.
    std::vector<float> xs;
    for (const Photon* photon : GIData::Published()->GetPhotons().GetPhotons())
        xs.push_back(photon->position.x);
    ASSERT_GT(xs.size(), 500u);
    std::nth_element(xs.begin(), xs.begin() + long(xs.size() / 2), xs.end());
    EXPECT_NEAR(xs[xs.size() / 2], MovedX, 0.5f);
}

// A doubled light colour recolours the kept GI data: no photon is traced again, and every node
// of the tree doubles its colour.
TEST_F(GIRenderThreadTest, ADoubledLightColourDoublesEveryNodeWithoutNewPhotons) {
    I::GIOptions gi;
    gi.useGI = true;
    gi.photonPaths = 2000;
    gi.photonsToUse = 50;
    Start();
    Load(FloorScene() + GILight() + GIBatch(gi));
    ASSERT_TRUE(Globals::IsGIGenerated());
    const GIData* data = GIData::Published();
    std::vector<Colour> before;
    for (const VirtualLightsTreeNode& node : data->GetTree().GetNodes())
        before.push_back(node.light.colour);
    const std::size_t photons = GIData::Published()->GetPhotons().size();

    const Texts texts = Load(GILight(Colour(2, 2, 2, 1)) + GIBatch(gi));
    EXPECT_EQ(CountOf(texts, L"Generating GI"), 0);
    EXPECT_EQ(CountOf(texts, L"Creating GI Buffer"), 0);
    ASSERT_EQ(GIData::Published(), data);
    EXPECT_EQ(GIData::Published()->GetPhotons().size(), photons);
    const auto& nodes = data->GetTree().GetNodes();
    ASSERT_EQ(nodes.size(), before.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(nodes[i].light.colour.r, 2 * before[i].r);
        EXPECT_FLOAT_EQ(nodes[i].light.colour.g, 2 * before[i].g);
        EXPECT_FLOAT_EQ(nodes[i].light.colour.b, 2 * before[i].b);
    }
}

} // namespace
