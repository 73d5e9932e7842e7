#include "render/FrameBuffer.h"

#include "core/CanvasBase.h"
#include "core/DefaultColourCorrection.h"
#include "core/FiniteOrDefault.h"
#include "core/Globals.h"
#include "core/HugePages.h"
#include "core/NormalizedDeviceCoordinate.h"
#include "core/Parallel.h"
#include "core/Team.h"
#include "core/ThreadRandomGen.h"
#include "interface/commands/RenderOptions.h"
#include "interface/commands/SceneCommands.h"
#include "interface/Camera.h"
#include "render/AutomaticExposure.h"
#include "render/DisplayByteTable.h"
#include "render/Filter.h"
#include "render/FrameBufferSample.h"
#include "render/FrameBufferUpdateProgress.h"
#include "render/ImagePlaneSampleGenerator.h"
#include "render/PixelFilterFunctor.h"
#include "scene/Camera.h"
#include "scene/Context.h"
#include "scene/InvalidationAccumulator.h"
#include "scene/Material.h"
#include "scene/Plane.h"
#include "scene/PolygonMesh.h"
#include "scene/RenderSettings.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneNodeRef.h"

#include "../core/TemporaryFolder.h"
#include "../interface/BackgroundScene.h"
#include "../scene/LogCapture.h"
#include "RenderTestSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;

// What a surface of one fixed colour leaves on its ray.
class ConstantSample final : public WorldSpaceSample {
public:
    ConstantSample(const Colour& c, bool background) : colour(c), isBackground(background) {}
    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0.0f; }
    bool IsBackground() const override { return isBackground; }
    ElementColours EvaluateColours(const SampleContext*) const override {
        return ElementColours(colour);
    }
    Colour colour;
    bool isBackground;
};

class ConstantMaterial final : public Material {
public:
    ConstantMaterial(const Colour& c, bool background) : colour(c), isBackground(background) {}
    bool IsOpaqueToShadows() const override { return true; }
    WorldSpaceSample* OnIntersection(Context& context) const override {
        return new (context) ConstantSample(colour, isBackground);
    }
    Colour colour;
    bool isBackground;
};

// A surface whose colour each ray finds scaled by 0.6 to 1.4, drawn from the ray's direction: like
// samples of a rendered surface, alike but not equal.
class NoisyMaterial final : public Material {
public:
    explicit NoisyMaterial(const Colour& c) : colour(c) {}
    bool IsOpaqueToShadows() const override { return true; }
    WorldSpaceSample* OnIntersection(Context& context) const override {
        std::uint32_t bits[3];
        std::memcpy(&bits[0], &context.ray->direction.x, 4);
        std::memcpy(&bits[1], &context.ray->direction.y, 4);
        std::memcpy(&bits[2], &context.ray->direction.z, 4);
        std::uint32_t h = 2166136261u;
        for (const std::uint32_t b : bits)
            h = (h ^ b) * 16777619u;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        const float scale = 0.6f + 0.8f * float(h >> 8) / float(1u << 24);
        return new (context) ConstantSample(
            Colour(colour.r * scale, colour.g * scale, colour.b * scale, colour.a), false);
    }
    Colour colour;
};

class RecordingCanvas final : public Canvas::CanvasBase {
public:
    void Update(const std::vector<std::uint32_t>& image, const Pixel::Region& full) override {
        ++updates;
        lastImage = image;
        lastFull = full;
    }
    void UpdateRegion(const std::vector<std::uint32_t>& image, const Pixel::Region& region,
                      const Pixel::Region& full) override {
        ++regionUpdates;
        lastImage = image;
        lastRegion = region;
        lastFull = full;
    }
    int updates = 0;
    int regionUpdates = 0;
    std::vector<std::uint32_t> lastImage;
    Pixel::Region lastRegion, lastFull;
};

constexpr int Width = 24;
constexpr int Height = 16;
const Colour Flat(0.25f, 0.5f, 0.125f, 1);

// A camera at the origin looking along -z over planes at z = -5 that fill its view, and a frame
// buffer of 24 x 16 published as the process's. Everything is put back afterwards.
class FrameBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        camera_ = new Camera(KorvaneTest::CameraDownZ(7, 3, 2), map_);
        nodes_.emplace_back(camera_);
        Globals::SetActiveCamera(camera_);
        SetSamples(2, 4);
        frameBuffer = std::make_unique<FrameBuffer>(Width, Height);
        Globals::frameBuffer = frameBuffer.get();
    }
    void TearDown() override {
        Globals::randomSeed.reset();
        Globals::frameBuffer = nullptr;
        frameBuffer.reset();
        Globals::ClearActiveCamera();
        Globals::isAborted = false;
        Globals::GetScene()->Reset();
        Globals::GetRenderSettings() = RenderSettings();
        PixelSampleStatics::GetExposure() = Exposure();
        Globals::SetCanvas({});
    }

    static void SetSamples(float minSamples, float maxSamples) {
        I::TraceOptions options;
        options.minSamples = minSamples;
        options.maxSamples = maxSamples;
        Globals::GetRenderSettings().SetTraceOptions(options);
    }

    // A plane z = -5 from x0 to x1, in one colour.
    ConstantMaterial* AddPlane(float x0, float x1, const Colour& colour, bool background = false) {
        auto* material = new ConstantMaterial(colour, background);
        AddPlane(x0, x1, material);
        return material;
    }
    // The same with a material it then owns.
    void AddPlane(float x0, float x1, Material* material) {
        nodes_.emplace_back(material);
        auto* plane = new Plane(nextId_++, Normal(0, 0, 1), -5, Point(x0, -100, -5),
                                Point(x1, 100, -5));
        plane->SetMaterial(material);
        nodes_.emplace_back(plane);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), plane);
        Globals::GetScene()->Commit();
        Globals::GetScene()->BuildAccelerationStructures();
    }

    // A rectangle nearer than the planes, from x0 to x1 at z = -4.
    void AddQuad(float x0, float x1, const Colour& colour) {
        AddQuad(x0, x1, new ConstantMaterial(colour, false));
    }
    void AddQuad(float x0, float x1, Material* material) {
        AddRectangle(x0, x1, -100, 100, material);
    }
    // The same from y0 to y1, across the image.
    void AddBand(float y0, float y1, const Colour& colour) {
        AddRectangle(-100, 100, y0, y1, new ConstantMaterial(colour, false));
    }
    void AddRectangle(float x0, float x1, float y0, float y1, Material* material) {
        nodes_.emplace_back(material);
        auto* mesh = new PolygonMesh(
            std::vector<Point>{{x0, y0, -4}, {x1, y0, -4}, {x1, y1, -4}, {x0, y1, -4}});
        mesh->AddTriangleFan(4, 0, 1, 2, 3);
        mesh->SetMaterial(material);
        nodes_.emplace_back(mesh);
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), mesh);
        Globals::GetScene()->Commit();
        Globals::GetScene()->BuildAccelerationStructures();
    }

    // Passes and updates until the sampler is done, as the render thread runs them.
    void Render() {
        frameBuffer->Clear();
        frameBuffer->SetImageSize(Width, Height);
        frameBuffer->StartRandomProgressive();
        const Context context;
        int passes = 0;
        while (frameBuffer->GenerateRandomProgressiveRays(context, true)) {
            frameBuffer->Update(0.25, 1.0);
            ASSERT_LT(++passes, 200) << "the sampler never finished";
        }
        frameBuffer->Update(INFINITY, INFINITY);
    }

    // The batches of a whole render, pass by pass, each pass given samplesPerThread (updates let
    // batches grow). With placeFirst each batch is placed whole before it is traced, as passes
    // did before placing during tracing, and a call without positions ends the sampler's pass.
    std::vector<std::vector<Vector2>> RenderBatches(bool placeFirst,
                                                    std::uint64_t samplesPerThread) {
        const Context context;
        frameBuffer->Clear();
        frameBuffer->StartRandomProgressive();
        std::vector<std::vector<Vector2>> batches;
        for (int pass = 0; pass < 5000; ++pass) {
            frameBuffer->samplesPerThread = samplesPerThread;
            if (placeFirst && frameBuffer->positions.empty()) {
                frameBuffer->GenerateNewSamples();
                if (frameBuffer->positions.empty()) {
                    if (frameBuffer->GetSampler().finished)
                        break;
                    continue;
                }
            }
            const std::uint64_t before = frameBuffer->diagFrameBufferSampleCount;
            const bool more = frameBuffer->GenerateRandomProgressiveRays(context, true);
            if (frameBuffer->diagFrameBufferSampleCount != before)
                batches.push_back(frameBuffer->GetLastBatch());
            frameBuffer->Update(0.25, 1.0);
            if (!more)
                break;
        }
        EXPECT_TRUE(frameBuffer->GetSampler().finished);
        return batches;
    }

    // The same batches, position for position, bit for bit.
    static void ExpectSameBatches(const std::vector<std::vector<Vector2>>& actual,
                                  const std::vector<std::vector<Vector2>>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t b = 0; b < expected.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "batch " << b);
            ASSERT_EQ(actual[b].size(), expected[b].size());
            for (std::size_t i = 0; i < expected[b].size(); ++i) {
                ASSERT_EQ(actual[b][i].x, expected[b][i].x) << i;
                ASSERT_EQ(actual[b][i].y, expected[b][i].y) << i;
            }
        }
    }

    std::unique_ptr<FrameBuffer> frameBuffer;

private:
    SceneNodeMap map_;
    Camera* camera_ = nullptr;
    std::vector<SceneNodeRef<SceneNode>> nodes_;
    std::uint32_t nextId_ = 100;
};

void ExpectColour(const Colour& actual, const Colour& expected, const std::string& where) {
    EXPECT_EQ(actual.r, expected.r) << where;
    EXPECT_EQ(actual.g, expected.g) << where;
    EXPECT_EQ(actual.b, expected.b) << where;
    EXPECT_EQ(actual.a, expected.a) << where;
}

// The unclamped colours as a grid of their own, to compare whole.
Grid<Colour> AsGrid(const UnclampedColours& unclamped) {
    Grid<Colour> grid(unclamped.Width(), unclamped.Height());
    for (std::uint64_t y = 0; y < grid.height; ++y)
        for (std::uint64_t x = 0; x < grid.width; ++x)
            grid(x, y) = unclamped(x, y);
    return grid;
}

std::string At(std::uint64_t x, std::uint64_t y) {
    return "pixel " + std::to_string(x) + ", " + std::to_string(y);
}

TEST_F(FrameBufferTest, AUniformSceneRendersExactlyItsColourUnderEveryFilter) {
    AddPlane(-100, 100, Flat);
    const std::pair<const char*, std::shared_ptr<const Filter>> filters[] = {
        {"box", std::make_shared<BoxFilter>(1.0f, 1.0f)},
        {"triangle", std::make_shared<TriangleFilter>(2.0f, 2.0f)},
        {"Gaussian", std::make_shared<GaussianFilter>(3.0f, 3.0f, 2.0f)},
        {"Mitchell", std::make_shared<MitchellFilter>(1.8f, 1.8f, 1.0f / 3, 1.0f / 3)}};
    for (const auto& [name, filter] : filters) {
        SCOPED_TRACE(name);
        frameBuffer->SetFilter(filter);
        Render();
        for (std::uint64_t y = 0; y < Height; ++y)
            for (std::uint64_t x = 0; x < Width; ++x)
                ExpectColour(frameBuffer->colours(x, y), Flat, At(x, y));
        EXPECT_FALSE(frameBuffer->GenerateRandomProgressiveRays(Context(), true));
        EXPECT_FALSE(frameBuffer->GenerateRandomProgressiveRays(Context(), true)) << "stays done";
    }
}

TEST_F(FrameBufferTest, ARenderRegionRendersOnlyItsPixels) {
    AddPlane(-100, 100, Flat);
    auto canvas = std::make_shared<RecordingCanvas>();
    Globals::SetCanvas(canvas);
    const Pixel::Region region(4, 3, 12, 9);
    Globals::GetRenderSettings().SetCurrentRegion(region);
    Render();
    // The frame buffer renders the region grown by the bucket overlap; only the region itself
    // is sure to be the plain colour, since the overlap's border also filters unrendered pixels.
    Pixel::Region overlapping = region;
    overlapping.Expand(Globals::GetRenderSettings().GetBucketOverlap());
    for (std::uint64_t y = 0; y < Height; ++y)
        for (std::uint64_t x = 0; x < Width; ++x) {
            const Pixel::Position p(x, y);
            if (region.Contains(p))
                ExpectColour(frameBuffer->colours(x, y), Flat, At(x, y));
            else if (!overlapping.Contains(p))
                ExpectColour(frameBuffer->colours(x, y), Colour(0, 0, 0, 1), At(x, y));
        }
    EXPECT_GT(canvas->regionUpdates, 0);
    EXPECT_EQ(canvas->updates, 0);
    EXPECT_EQ(canvas->lastRegion, region);
    EXPECT_EQ(canvas->lastImage.size(), 8u * 6u) << "the display image covers the region";
    EXPECT_EQ(canvas->lastFull, Pixel::Region(0, 0, Width, Height));
}

// Every pixel of the region holds a sample, so each is its own nearest and has no gap to fill;
// an update over the whole image must still mark the pixels beyond the region unweighted.
TEST_F(FrameBufferTest, AWholeImageUpdateAfterAFullRegionMarksThePixelsBeyondItUnweighted) {
    AddPlane(-100, 100, Flat);
    const Pixel::Region region(4, 3, 12, 9);
    Globals::GetRenderSettings().SetCurrentRegion(region);
    Render();
    const Pixel::Region sampled = frameBuffer->GetSampler().GetRegion();
    ASSERT_TRUE(frameBuffer->GetSampler().EveryPixelSplatted());
    frameBuffer->Update(Pixel::Region(0, 0, Width, Height), 0.25, 1.0);
    for (std::uint64_t y = 0; y < Height; ++y)
        for (std::uint64_t x = 0; x < Width; ++x)
            if (sampled.Contains(Pixel::Position(x, y)))
                ExpectColour(frameBuffer->pixelColours(x, y), Flat, At(x, y));
            else
                ExpectColour(frameBuffer->pixelColours(x, y), Colour(0, 0, 0, -1), At(x, y));
}

// An update after each batch must end where one update after all of them does, bit for bit:
// a pixel that was a gap shows its own colour once it is sampled, pixels never sampled take
// their nearest sampled pixel's, and once every pixel is sampled each shows its own.
TEST_F(FrameBufferTest, UpdatesAfterEachBatchEndWhereOneUpdateAfterAllDoes) {
    const auto at = [](unsigned x, unsigned y, const Colour& colour) {
        StoredSample sample;
        sample.position = Point2((float(x) + 0.5f) / Width, 1.0f - (float(y) + 0.5f) / Height);
        sample.colour = colour;
        return sample;
    };
    std::vector<std::vector<StoredSample>> batches(4);
    batches[0] = {at(3, 4, Colour(0.9f, 0.1f, 0.2f, 1)), at(17, 2, Colour(0.2f, 0.7f, 0.1f, 1)),
                  at(8, 13, Colour(0.3f, 0.3f, 0.8f, 1))};
    batches[1] = {at(20, 10, Colour(0.6f, 0.5f, 0.4f, 1)), at(4, 4, Colour(0.1f, 0.1f, 0.1f, 1)),
                  at(3, 4, Colour(0.5f, 0.9f, 0.3f, 1))};
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (unsigned y = 0; y < Height; ++y)
        for (unsigned x = 0; x < Width; ++x)
            batches[2].push_back(at(x, y, Colour(unit(random), unit(random), unit(random), 1)));
    for (int i = 0; i < 40; ++i)
        batches[3].push_back(at(unsigned(unit(random) * Width) % Width,
                                unsigned(unit(random) * Height) % Height,
                                Colour(unit(random), unit(random), unit(random), 1)));
    const auto sameGrid = [](const Grid<Colour>& a, const Grid<Colour>& b, const char* name) {
        ASSERT_EQ(a.data.size(), b.data.size()) << name;
        for (std::size_t i = 0; i < a.data.size(); ++i)
            ASSERT_EQ(std::memcmp(&a.data[i], &b.data[i], sizeof(Colour)), 0)
                << name << ", " << At(i % Width, i / Width);
    };
    for (std::size_t upTo = 1; upTo <= batches.size(); ++upTo) {
        SCOPED_TRACE(testing::Message() << upTo << " batches");
        FrameBuffer eachTime(Width, Height), once(Width, Height);
        eachTime.autoExposureUpToDate = true;
        once.autoExposureUpToDate = true;
        for (std::size_t b = 0; b < upTo; ++b) {
            eachTime.AttachSamples(batches[b].data(), nullptr, batches[b].size());
            eachTime.Update(0.25, 1.0);
            once.AttachSamples(batches[b].data(), nullptr, batches[b].size());
        }
        once.Update(0.25, 1.0);
        // Under the default settings one sample in 0..1 shows as itself, to the rounding of the
        // display steps, and so does the gap pixel in the corner beside it.
        const auto shows = [&](unsigned x, unsigned y, const Colour& sample) {
            const Colour& shown = eachTime.pixelColours(x, y);
            for (const auto& [got, want] : {std::pair{shown.r, sample.r}, {shown.g, sample.g},
                                            {shown.b, sample.b}, {shown.a, sample.a}})
                EXPECT_NEAR(got, want, 1e-6f) << At(x, y);
        };
        if (upTo == 1) {
            shows(3, 4, batches[0][0].colour);
            shows(0, 0, batches[0][0].colour);
        }
        if (upTo == 3)
            shows(0, 0, batches[2][0].colour);
        sameGrid(eachTime.pixelColours, once.pixelColours, "display colour");
        sameGrid(AsGrid(eachTime.pixelColoursHDR), AsGrid(once.pixelColoursHDR),
                 "unclamped display colour");
        sameGrid(eachTime.colours, once.colours, "filtered colour");
    }
}

TEST_F(FrameBufferTest, AnEdgeStaysSharpBeyondTheFilterAndMonotoneAcrossIt) {
    const Colour left(1, 0.5f, 0, 1), right(0, 0.5f, 1, 1);
    AddPlane(-100, 100, left);
    AddQuad(0, 100, right);
    Render();
    // The edge lies between columns 11 and 12; the Mitchell filter reaches 0.9 pixels.
    for (std::uint64_t y = 0; y < Height; ++y) {
        for (std::uint64_t x = 0; x < Width; ++x) {
            if (x <= 9)
                ExpectColour(frameBuffer->colours(x, y), left, At(x, y));
            if (x >= 14)
                ExpectColour(frameBuffer->colours(x, y), right, At(x, y));
            if (x > 0) {
                EXPECT_LE(frameBuffer->colours(x, y).r, frameBuffer->colours(x - 1, y).r)
                    << At(x, y);
                EXPECT_GE(frameBuffer->colours(x, y).b, frameBuffer->colours(x - 1, y).b)
                    << At(x, y);
            }
        }
    }
}

// A filter no wider than a pixel weighs only the pixel a sample lies in, whatever its kind, so
// every pixel shows its own samples' colour, as under a box of one pixel. The quad's edge runs
// down the middle of column 12, whose colours keep changing while samples come.
TEST_F(FrameBufferTest, AFilterNoWiderThanAPixelShowsEachPixelsOwnSamples) {
    const Colour left(1, 0.5f, 0, 1), right(0, 0.5f, 1, 1);
    AddPlane(-100, 100, left);
    AddQuad(0.25f, 100, right);
    SetSamples(2, 32);
    const std::pair<const char*, std::shared_ptr<const Filter>> filters[] = {
        {"box 1", std::make_shared<BoxFilter>(1.0f, 1.0f)},
        {"box 0.1", std::make_shared<BoxFilter>(0.1f, 0.1f)},
        {"Mitchell 0.1", std::make_shared<MitchellFilter>(0.1f, 0.1f, 1.0f / 3, 1.0f / 3)},
        {"Mitchell 0.25", std::make_shared<MitchellFilter>(0.25f, 0.25f, 1.0f / 3, 1.0f / 3)},
        {"triangle 0.3", std::make_shared<TriangleFilter>(0.3f, 0.3f)},
        {"Gaussian 0.3", std::make_shared<GaussianFilter>(0.3f, 0.3f, 10.0f)},
        {"Mitchell 0.5", std::make_shared<MitchellFilter>(0.5f, 0.5f, 1.0f / 3, 1.0f / 3)},
        {"box 1e-30", std::make_shared<BoxFilter>(1e-30f, 1e-30f)},
        {"triangle 1e-30", std::make_shared<TriangleFilter>(1e-30f, 1e-30f)},
        {"Mitchell 1e-30", std::make_shared<MitchellFilter>(1e-30f, 1e-30f, 1.0f / 3, 1.0f / 3)},
        {"Gaussian 1e-30", std::make_shared<GaussianFilter>(1e-30f, 1e-30f, 10.0f)}};
    for (const auto& [name, filter] : filters) {
        SCOPED_TRACE(name);
        frameBuffer->SetFilter(filter);
        Render();
        int differing = 0;
        std::string first;
        for (std::uint64_t y = 0; y < Height; ++y)
            for (std::uint64_t x = 0; x < Width; ++x) {
                Colour own, unclamped;
                frameBuffer->GetPixelSample(unsigned(x), unsigned(y))
                    .GetDisplayColours(Element(0), own, unclamped);
                const Colour& shown = frameBuffer->colours(x, y);
                // Only the rounding of dividing by the own pixel's weight; a pixel left behind
                // by the samples that came after its colour was taken is off by far more.
                const float ulps = 4 * std::numeric_limits<float>::epsilon();
                if (std::fabs(shown.r - own.r) <= ulps && std::fabs(shown.g - own.g) <= ulps &&
                    std::fabs(shown.b - own.b) <= ulps && std::fabs(shown.a - own.a) <= ulps)
                    continue;
                if (differing++ == 0)
                    first = At(x, y) + " shows " + std::to_string(shown.r) + " " +
                            std::to_string(shown.a) + ", its samples give " +
                            std::to_string(own.r) + " " + std::to_string(own.a);
            }
        EXPECT_EQ(differing, 0) << "first at " << first;
    }
}

// Updates and the sampler's contrast read running sums the store keeps beside each pixel. After
// a render and after every kind of display change that follows it, each sampled pixel's colours
// must be, bit for bit, what walking a plain list of its stored samples in order gives, uniform
// and adaptive, on one worker and on several.
TEST_F(FrameBufferTest, RunningSumsGiveTheColoursOfAPlainListOfTheSamples) {
    AddPlane(-100, 100, Colour(1, 0.5f, 0, 1), true);
    AddQuad(0.25f, 100, Colour(0.1f, 2.5f, 1, 0.75f));
    const auto picture = [](float saturation, float contrast, std::uint32_t toneMapBackground) {
        I::ExposureControl control;
        control.enabled = true;
        control.saturation = saturation;
        control.contrast = contrast;
        control.toneMapBackground = toneMapBackground;
        Globals::GetRenderSettings().SetExposureControl(control);
    };
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"as rendered", [] {}},
        {"an exposure",
         [&] {
             frameBuffer->SetToneMapper(ToneMapperType::Simple);
             frameBuffer->SetExposure(0.7f);
         }},
        {"another tone mapper", [&] { frameBuffer->SetToneMapper(ToneMapperType::Better); }},
        {"saturation and contrast", [&] { picture(0.5f, 1.25f, 1); }},
        {"the background not tone-mapped", [&] { picture(0.5f, 1.25f, 0); }},
        {"another element", [&] { frameBuffer->activeElement = Element(1); }},
        {"the first element again", [&] { frameBuffer->activeElement = Element(0); }},
        {"a pixel retraced", [&] { frameBuffer->RegeneratePixelSamples(5, 6); }},
    };
    struct Sampling {
        const char* name;
        float minSamples, maxSamples;
        unsigned workers;
        bool elements;
    };
    const Sampling samplings[] = {{"uniform", 4, 4, 1, false},
                                  {"adaptive", 1, 16, 1, false},
                                  {"adaptive on three workers", 1, 16, 3, false},
                                  {"adaptive with render elements", 1, 16, 1, true}};
    for (const Sampling& sampling : samplings) {
        SCOPED_TRACE(sampling.name);
        // A team is never larger than the processors this process may use.
        Team team(std::min<unsigned long>(sampling.workers, GetMaxThreads()));
        const ScopedLoopTeam scope(team);
        Globals::GetRenderSettings() = RenderSettings();
        PixelSampleStatics::GetExposure() = Exposure();
        frameBuffer->activeElement = Element(0);
        Globals::showElements = sampling.elements;
        SetSamples(sampling.minSamples, sampling.maxSamples);
        Globals::randomSeed = 7;
        GlobalResetRandomSeeds(7u);
        frameBuffer->Clear();
        frameBuffer->SetImageSize(Width, Height);
        frameBuffer->StartRandomProgressive();
        const Context context;
        std::size_t traced = 0;
        for (int passes = 0; frameBuffer->GenerateRandomProgressiveRays(context, true); ++passes) {
            ASSERT_LT(passes, 200) << "the sampler never finished";
            traced += frameBuffer->GetLastBatch().size();
            frameBuffer->Update(0.25, 1.0);
        }
        ASSERT_GT(traced, std::size_t(Width * Height)) << "samples to compare";
        for (const Change& change : changes) {
            SCOPED_TRACE(change.name);
            change.apply();
            frameBuffer->SetAllPixelSamplesUpdated();
            frameBuffer->Update(INFINITY, INFINITY);
            const PixelSample::DisplaySteps steps(frameBuffer->activeElement.load());
            std::size_t differing = 0, compared = 0;
            std::string first;
            for (unsigned y = 0; y < Height; ++y)
                for (unsigned x = 0; x < Width; ++x) {
                    const std::vector<StoredSample> stored = frameBuffer->GetStoredSamples(x, y);
                    const std::vector<ElementColours> elements =
                        frameBuffer->GetStoredElementColours(x, y);
                    if (stored.empty())
                        continue;
                    std::vector<std::unique_ptr<FrameBufferSample>> owned;
                    PixelSample plain;
                    for (std::size_t i = 0; i < stored.size(); ++i) {
                        owned.push_back(FrameBufferSample::FromStored(
                            stored[i], stored[i].HasElementColours() ? &elements[i] : nullptr));
                        plain += owned.back().get();
                    }
                    Colour clamped, unclamped;
                    plain.GetDisplayColours(steps, clamped, unclamped);
                    ++compared;
                    const Colour held = frameBuffer->pixelColoursHDR(x, y);
                    if (std::memcmp(&clamped, &frameBuffer->pixelColours(x, y), sizeof(Colour)) ==
                            0 &&
                        std::memcmp(&unclamped, &held, sizeof(Colour)) == 0)
                        continue;
                    if (differing++ == 0)
                        first = At(x, y);
                }
            EXPECT_GT(compared, std::size_t(Width * Height / 2));
            EXPECT_EQ(differing, 0u) << "first at " << first;
        }
    }
    Globals::randomSeed.reset();
    Globals::showElements = false;
}

// A pass's samples are attached band by band on the worker team: each pixel must list its
// samples in batch order, across batches, whatever the number of workers, without the skipped
// places, each with its own colour, background bit and element colours.
TEST_F(FrameBufferTest, BulkAttachKeepsEachPixelsSamplesInBatchOrderOnAnyTeam) {
    constexpr std::size_t PerBatch = 5000;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<StoredSample> batches[2];
    std::vector<ElementColours> elements[2];
    for (int b = 0; b < 2; ++b)
        for (std::size_t i = 0; i < PerBatch; ++i) {
            StoredSample sample;
            // A quarter of the places land in one corner pixel, so that its list is long.
            const bool corner = i % 4 == 0;
            sample.position = corner ? Point2(0.5f / Width * unit(random) + 0.25f / Width,
                                              1.0f - 0.5f / Height)
                                     : Point2(unit(random), unit(random));
            sample.colour = Colour(float(b), float(i), unit(random), 1);
            sample.flags = (i % 7 == 0 ? std::uint32_t(StoredSample::Background) : 0u) |
                           (i % 11 == 0 ? std::uint32_t(StoredSample::Skipped) : 0u) |
                           (i % 3 == 0 ? std::uint32_t(StoredSample::HasElements) : 0u);
            batches[b].push_back(sample);
            ElementColours colours(sample.colour);
            colours.SetElement(Element(2), Colour(float(i) + 0.5f, 0, 0, 1));
            elements[b].push_back(colours);
        }
    // What each pixel must hold: its samples in the order of the batches, skipped ones left out.
    const auto pixelOf = [](const Point2& p) {
        return std::size_t(Height - 1 - unsigned(p.y * Height)) * Width + unsigned(p.x * Width);
    };
    std::vector<std::vector<std::pair<int, std::size_t>>> expected(Width * Height);
    for (int b = 0; b < 2; ++b)
        for (std::size_t i = 0; i < PerBatch; ++i)
            if (!(batches[b][i].flags & StoredSample::Skipped))
                expected[pixelOf(batches[b][i].position)].emplace_back(b, i);
    ASSERT_GT(expected[0].size(), PerBatch / 3);

    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Team team(std::min<unsigned long>(workers, GetMaxThreads()));
        const ScopedLoopTeam scope(team);
        FrameBuffer attached(Width, Height);
        for (int b = 0; b < 2; ++b)
            attached.AttachSamples(batches[b].data(), elements[b].data(), PerBatch);
        EXPECT_EQ(attached.GetSampleCounts().primarySamples,
                  std::uint64_t(std::count_if(
                      batches[0].begin(), batches[0].end(),
                      [](const StoredSample& s) { return !(s.flags & StoredSample::Skipped); }) *
                  2));
        for (unsigned y = 0; y < Height; ++y)
            for (unsigned x = 0; x < Width; ++x) {
                const auto& want = expected[std::size_t(y) * Width + x];
                const std::vector<StoredSample> held = attached.GetStoredSamples(x, y);
                const std::vector<ElementColours> heldElements =
                    attached.GetStoredElementColours(x, y);
                ASSERT_EQ(held.size(), want.size()) << At(x, y);
                ASSERT_EQ(attached.GetPixelSample(x, y).GetNoSamplesInPixel(), want.size());
                for (std::size_t k = 0; k < want.size(); ++k) {
                    const StoredSample& source = batches[want[k].first][want[k].second];
                    EXPECT_EQ(held[k].position, source.position) << At(x, y);
                    EXPECT_EQ(std::memcmp(&held[k].colour, &source.colour, sizeof(Colour)), 0);
                    EXPECT_EQ(held[k].IsBackground(), source.IsBackground());
                    const float element2 = heldElements[k].CreateColour(Element(2)).r;
                    EXPECT_EQ(element2, source.HasElementColours()
                                            ? float(want[k].second) + 0.5f
                                            : source.colour.r)
                        << At(x, y);
                }
            }
    }
}

// A pass copies its samples into the logs while it traces, a run's once every earlier run's are
// in, by whichever worker is free to. Every pixel must list the positions its passes gave it in
// batch order, none lost or repeated, on a team of any size; samples dropped for a non-finite
// colour leave holes in the runs, and the rest keep their order around them. Small batches
// give many runs per pass and many passes.
TEST_F(FrameBufferTest, APassLogsItsSamplesInBatchOrderOnAnyTeam) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float minSamples, maxSamples;
        bool drops;
    };
    const Case cases[] = {{"uniform", 16, 16, false},
                          {"adaptive", 1, 16, false},
                          {"with dropped samples", 8, 8, true}};
    for (const Case& c : cases) {
        Globals::GetScene()->Reset();
        AddPlane(-100, 100, Flat);
        if (c.drops)
            AddQuad(0.3f, 100, Colour(0.5f, nan, 0.5f, 1));
        SetSamples(c.minSamples, c.maxSamples);
        for (const unsigned workers : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
            Team team(std::min<unsigned long>(workers, GetMaxThreads()));
            const ScopedLoopTeam scope(team);
            Globals::randomSeed = 5;
            frameBuffer->Clear();
            frameBuffer->StartRandomProgressive();
            frameBuffer->TakeDroppedSampleCount();
            const Context context;
            std::vector<std::vector<Vector2>> given(Width * Height);
            std::uint64_t traced = 0;
            for (int pass = 0;; ++pass) {
                ASSERT_LT(pass, 5000) << "the sampler never finished";
                frameBuffer->samplesPerThread = 25;
                const std::uint64_t before = frameBuffer->diagFrameBufferSampleCount;
                const bool more = frameBuffer->GenerateRandomProgressiveRays(context, true);
                if (frameBuffer->diagFrameBufferSampleCount != before)
                    for (const Vector2& p : frameBuffer->GetLastBatch()) {
                        const Pixel::Position pixel = NormalizedDeviceCoordinatesToPixel(
                            NormalizedDeviceCoordinate(p.x, p.y), Width, Height);
                        given[pixel.y * Width + pixel.x].push_back(p);
                        ++traced;
                    }
                frameBuffer->Update(0.25, 1.0);
                if (!more)
                    break;
            }
            ASSERT_GE(traced, std::uint64_t(c.minSamples * Width * Height));
            std::uint64_t held = 0;
            for (unsigned y = 0; y < Height; ++y)
                for (unsigned x = 0; x < Width; ++x) {
                    const std::vector<StoredSample> stored = frameBuffer->GetStoredSamples(x, y);
                    ASSERT_EQ(frameBuffer->GetPixelSample(x, y).GetNoSamplesInPixel(),
                              stored.size())
                        << At(x, y);
                    // In the order given, skipping only dropped ones.
                    const std::vector<Vector2>& want = given[std::size_t(y) * Width + x];
                    std::size_t next = 0;
                    for (const StoredSample& sample : stored) {
                        while (next < want.size() && (want[next].x != sample.position.x ||
                                                      want[next].y != sample.position.y))
                            ++next;
                        ASSERT_LT(next, want.size()) << At(x, y) << ": out of order or unknown";
                        ++next;
                    }
                    if (!c.drops) {
                        ASSERT_EQ(stored.size(), want.size()) << At(x, y);
                    }
                    held += stored.size();
                }
            const std::uint64_t dropped = frameBuffer->TakeDroppedSampleCount();
            EXPECT_EQ(held + dropped, traced);
            EXPECT_EQ(dropped > 0, c.drops);
        }
    }
    Globals::randomSeed.reset();
}

// Past the memory limit a render goes on to every sample it was asked for, and pixels fold
// their oldest samples: the same seed places the same positions and shows the same image bit for
// bit as without a limit, each pixel keeps its count and its newest samples as they were, and the
// logs end within the limit. After a display change a folded pixel whose samples all had one
// colour shows what it would have shown unfolded.
TEST_F(FrameBufferTest, AMemoryLimitFoldsTheOldestSamplesAndKeepsTheImage) {
    AddPlane(-100, 100, Flat);
    AddQuad(0.3f, 100, Colour(0.75f, 2.0f, 0.5f, 1));
    SetSamples(16, 16);
    Team oneWorker(1);
    const ScopedLoopTeam scope(oneWorker);
    struct Run {
        std::vector<Vector2> positions;
        std::vector<Colour> shown, exposed;
        std::vector<std::vector<StoredSample>> held;
        std::vector<std::size_t> counts;
        std::uint64_t primary = 0, bytes = 0;
    };
    const auto render = [&](Run& run) {
        Globals::randomSeed = 5;
        GlobalResetRandomSeeds(5u);
        PixelSampleStatics::GetExposure() = Exposure();
        frameBuffer->Clear();
        frameBuffer->SetImageSize(Width, Height);
        frameBuffer->StartRandomProgressive();
        const Context context;
        for (int passes = 0; frameBuffer->GenerateRandomProgressiveRays(context, true); ++passes) {
            ASSERT_LT(passes, 200);
            run.positions.insert(run.positions.end(), frameBuffer->GetLastBatch().begin(),
                                 frameBuffer->GetLastBatch().end());
            frameBuffer->Update(0.25, 1.0);
        }
        frameBuffer->Update(INFINITY, INFINITY);
        const Grid<Colour> unclamped = AsGrid(frameBuffer->pixelColoursHDR);
        const Grid<Colour>* const grids[] = {&frameBuffer->pixelColours, &unclamped,
                                             &frameBuffer->colours};
        for (const Grid<Colour>* grid : grids)
            run.shown.insert(run.shown.end(), grid->data.begin(), grid->data.end());
        for (unsigned y = 0; y < Height; ++y)
            for (unsigned x = 0; x < Width; ++x) {
                run.held.push_back(frameBuffer->GetStoredSamples(x, y));
                run.counts.push_back(frameBuffer->GetPixelSample(x, y).GetNoSamplesInPixel());
            }
        run.primary = frameBuffer->GetSampleCounts().primarySamples;
        run.bytes = frameBuffer->GetSampleStore().GetBytes();
        frameBuffer->SetToneMapper(ToneMapperType::Simple);
        frameBuffer->SetExposure(0.7f);
        frameBuffer->SetAllPixelSamplesUpdated();
        frameBuffer->Update(INFINITY, INFINITY);
        run.exposed = frameBuffer->pixelColours.data;
    };
    Run unlimited, limited;
    frameBuffer->ClearSampleMemoryLimit();
    render(unlimited);
    // Logs grow by whole chunks: half of them leaves one chunk per band, beside the sums each
    // folded pixel keeps.
    const std::uint64_t limit = unlimited.bytes / 2 + Width * Height * sizeof(FoldSums);
    frameBuffer->SetSampleMemoryLimit(limit);
    render(limited);
    Globals::randomSeed.reset();

    ASSERT_GE(unlimited.primary, std::uint64_t(16 * Width * Height));
    ASSERT_EQ(limited.positions.size(), unlimited.positions.size());
    EXPECT_EQ(std::memcmp(limited.positions.data(), unlimited.positions.data(),
                          limited.positions.size() * sizeof(Vector2)),
              0);
    EXPECT_EQ(limited.primary, unlimited.primary);
    EXPECT_EQ(limited.counts, unlimited.counts);
    EXPECT_LE(limited.bytes, limit);
    ASSERT_EQ(limited.shown.size(), unlimited.shown.size());
    EXPECT_EQ(std::memcmp(limited.shown.data(), unlimited.shown.data(),
                          limited.shown.size() * sizeof(Colour)),
              0)
        << "the same image bit for bit";

    std::size_t folded = 0;
    for (std::size_t p = 0; p < limited.held.size(); ++p) {
        const std::string where = At(p % Width, p / Width);
        const std::vector<StoredSample>& all = unlimited.held[p];
        const std::vector<StoredSample>& kept = limited.held[p];
        std::size_t foldedEntries = 0;
        std::uint32_t foldedCount = 0;
        while (foldedEntries < kept.size() && kept[foldedEntries].IsFolded())
            foldedCount += kept[foldedEntries++].Count();
        ASSERT_LE(foldedEntries, 16u) << where << ": a fold a band of colour, 16 at most";
        const std::size_t newest = kept.size() - foldedEntries;
        ASSERT_EQ(foldedCount + newest, all.size()) << where;
        for (std::size_t k = 0; k < newest; ++k)
            ASSERT_EQ(std::memcmp(&kept[foldedEntries + k], &all[all.size() - newest + k],
                                  sizeof(StoredSample)),
                      0)
                << where << ": the newest samples stay as they were";
        folded += foldedCount > 0;
        const bool oneColour = std::all_of(all.begin(), all.end(), [&](const StoredSample& s) {
            return std::memcmp(&s.colour, &all.front().colour, sizeof(Colour)) == 0 &&
                   s.flags == all.front().flags;
        });
        if (!oneColour)
            continue;
        const Colour& a = limited.exposed[p];
        const Colour& b = unlimited.exposed[p];
        // Only the rounding of n terms summed against one term times n.
        const float tolerance = 1e-5f;
        EXPECT_NEAR(a.r, b.r, tolerance) << where;
        EXPECT_NEAR(a.g, b.g, tolerance) << where;
        EXPECT_NEAR(a.b, b.b, tolerance) << where;
        EXPECT_NEAR(a.a, b.a, tolerance) << where;
    }
    EXPECT_GT(folded, limited.held.size() / 2) << "most pixels folded";
}

// Under a limit, a pass's records and batch count with the logs: after every pass the logs leave
// room within the limit for that pass's records and positions, where filling the whole limit
// before melting had let resident memory pass it by a pass. Melting earlier changes no position,
// count or displayed colour. Two bands of rows keep the logs' chunk slack below a pass.
TEST_F(FrameBufferTest, AMemoryLimitLeavesRoomForAPassWorkingMemory) {
    AddPlane(-100, 100, Flat);
    AddQuad(0.3f, 100, Colour(0.75f, 2.0f, 0.5f, 1));
    SetSamples(16, 16);
    Team oneWorker(1);
    const ScopedLoopTeam scope(oneWorker);
    constexpr int Wide = 512, Rows = 16;
    constexpr std::uint64_t PerPass = 20000;
    const std::uint64_t perPosition = sizeof(StoredSample) + sizeof(Vector2);
    struct Run {
        std::vector<Vector2> positions;
        std::vector<Colour> shown;
        std::vector<std::size_t> counts;
        std::uint64_t foldedEntries = 0;
    };
    const auto render = [&](Run& run, std::optional<std::uint64_t> limit) {
        Globals::randomSeed = 9;
        GlobalResetRandomSeeds(9u);
        PixelSampleStatics::GetExposure() = Exposure();
        frameBuffer->Clear();
        if (limit)
            frameBuffer->SetSampleMemoryLimit(*limit);
        else
            frameBuffer->ClearSampleMemoryLimit();
        frameBuffer->SetImageSize(Wide, Rows);
        frameBuffer->StartRandomProgressive();
        const Context context;
        for (int passes = 0;; ++passes) {
            ASSERT_LT(passes, 200);
            frameBuffer->samplesPerThread = std::max<std::uint64_t>(PerPass / GetMaxThreads(), 1);
            const bool more = frameBuffer->GenerateRandomProgressiveRays(context, true);
            const std::vector<Vector2>& batch = frameBuffer->GetLastBatch();
            run.positions.insert(run.positions.end(), batch.begin(), batch.end());
            if (limit && !batch.empty()) {
                ASSERT_LE(frameBuffer->GetSampleStore().GetBytes() + batch.size() * perPosition,
                          *limit)
                    << "pass " << passes << " of " << batch.size() << " positions";
            }
            frameBuffer->Update(0.25, 1.0);
            if (!more)
                break;
        }
        frameBuffer->Update(INFINITY, INFINITY);
        run.shown = frameBuffer->pixelColours.data;
        for (unsigned y = 0; y < unsigned(Rows); ++y)
            for (unsigned x = 0; x < unsigned(Wide); ++x) {
                run.counts.push_back(frameBuffer->GetPixelSample(x, y).GetNoSamplesInPixel());
                for (const StoredSample& sample : frameBuffer->GetStoredSamples(x, y))
                    run.foldedEntries += sample.IsFolded();
            }
    };
    Run unlimited, limited;
    render(unlimited, std::nullopt);
    // Passes of 20000 positions fill the limit several times over.
    render(limited, std::uint64_t(3) << 20);
    frameBuffer->ClearSampleMemoryLimit();
    Globals::randomSeed.reset();
    frameBuffer->SetImageSize(Width, Height);

    ASSERT_GT(unlimited.positions.size(), std::size_t(16 * Wide * Rows) - 1);
    EXPECT_EQ(unlimited.foldedEntries, 0u);
    EXPECT_GT(limited.foldedEntries, 0u) << "the limit was reached";
    ASSERT_EQ(limited.positions.size(), unlimited.positions.size());
    EXPECT_EQ(std::memcmp(limited.positions.data(), unlimited.positions.data(),
                          limited.positions.size() * sizeof(Vector2)),
              0);
    EXPECT_EQ(limited.counts, unlimited.counts);
    ASSERT_EQ(limited.shown.size(), unlimited.shown.size());
    EXPECT_EQ(std::memcmp(limited.shown.data(), unlimited.shown.data(),
                          limited.shown.size() * sizeof(Colour)),
              0)
        << "the same image bit for bit";
}

// Under a limit, the logs also leave room for a melt's own working memory, which it takes while
// they are at their largest: at least two counts a pixel for each band that melts at once, one
// band per worker. Counting only the pass had let resident memory pass the limit while the logs
// melted before the next pass. A wide image of two bands in small passes makes those counts
// outweigh what a pass reserves for the logs' growth, so the passes just before a melt cross the
// bound without them. The pass's records count in whole huge pages, as their block is mapped.
TEST_F(FrameBufferTest, AMemoryLimitLeavesRoomForAMelt) {
    AddPlane(-100, 100, Flat);
    AddQuad(0.3f, 100, Colour(0.75f, 2.0f, 0.5f, 1));
    SetSamples(4, 4);
    Team oneWorker(1);
    const ScopedLoopTeam scope(oneWorker);
    constexpr int Wide = 4096, Rows = 16;
    constexpr std::uint64_t PerPass = 4000;
    constexpr std::uint64_t Limit = std::uint64_t(9) << 20;
    const std::uint64_t bandsAtOnce = std::min<std::uint64_t>(GetMaxThreads(), 2);
    const std::uint64_t meltBytes =
        bandsAtOnce * SampleStore::BandRows * Wide * 2 * sizeof(std::uint32_t);
    ASSERT_GT(meltBytes, PerPass * sizeof(StoredSample) + 2 * SampleLog::ChunkBytes)
        << "a melt's counts outweigh a pass's growth of the logs";
    Globals::randomSeed = 9;
    GlobalResetRandomSeeds(9u);
    frameBuffer->Clear();
    frameBuffer->SetSampleMemoryLimit(Limit);
    frameBuffer->SetImageSize(Wide, Rows);
    frameBuffer->StartRandomProgressive();
    const Context context;
    for (int passes = 0;; ++passes) {
        ASSERT_LT(passes, 400);
        frameBuffer->samplesPerThread = std::max<std::uint64_t>(PerPass / GetMaxThreads(), 1);
        const bool more = frameBuffer->GenerateRandomProgressiveRays(context, true);
        const std::uint64_t n = frameBuffer->GetLastBatch().size();
        if (n > 0) {
            const std::uint64_t records =
                (n * sizeof(StoredSample) + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
            const std::uint64_t positions = n * (sizeof(Vector2) + sizeof(Placement));
            EXPECT_LE(frameBuffer->GetSampleStore().GetBytes() + records + positions + meltBytes,
                      Limit)
                << "pass " << passes << " of " << n << " positions";
        }
        if (!more)
            break;
    }
    std::size_t shortPixels = 0;
    for (unsigned y = 0; y < unsigned(Rows); ++y)
        for (unsigned x = 0; x < unsigned(Wide); ++x)
            shortPixels += frameBuffer->GetPixelSample(x, y).GetNoSamplesInPixel() != 4;
    EXPECT_EQ(shortPixels, 0u) << "pixels without all their samples";
    const SampleStore& store = frameBuffer->GetSampleStore();
    std::uint64_t foldedEntries = 0;
    for (std::size_t band = 0; band < store.BandCount(); ++band)
        for (std::size_t i = 0; i < store.Band(band).Size(); ++i)
            foldedEntries += store.Band(band)[i].IsFolded();
    EXPECT_GT(foldedEntries, 0u) << "the limit was reached";
    frameBuffer->ClearSampleMemoryLimit();
    Globals::randomSeed.reset();
    frameBuffer->SetImageSize(Width, Height);
}

// A fold keeps the element colours of its samples whichever came first, and a sample without
// them counts, as the pixel's list shows it, as its beauty colour in every element. With a
// limit of nothing, each pixel folds its samples once that saves memory: four samples of one
// displayed colour make one entry.
TEST_F(FrameBufferTest, AFoldKeepsElementColoursWhicheverSampleCameFirst) {
    const Colour beauty(3, 0, 0, 1);
    const auto add = [&](bool withElements) {
        const float x = 2.5f / Width, y = 1.0f - 3.5f / Height;  // pixel (2, 3)
        if (!withElements) {
            auto* sample = new BeautyFrameBufferSample(x, y, nullptr);
            sample->cachedColour = beauty;
            frameBuffer->AddSample(sample);
            return;
        }
        auto* sample = new RenderElementsFrameBufferSample(x, y, nullptr);
        sample->cachedColours = ElementColours(beauty);
        sample->cachedColours.SetElement(Element(15), Colour(0, 0, 4, 1));
        frameBuffer->AddSample(sample);
    };
    struct Case { const char* name; bool order[4]; Colour element15; };
    const Case cases[] = {
        {"beauty first", {false, true, true, true}, Colour(0.75f, 0, 3, 1)},
        {"elements first", {true, false, false, false}, Colour(2.25f, 0, 1, 1)},
        {"elements only", {true, true, true, true}, Colour(0, 0, 4, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frameBuffer->Clear();
        frameBuffer->SetImageSize(Width, Height);
        frameBuffer->SetSampleMemoryLimit(0);
        for (const bool withElements : c.order)
            add(withElements);
        const std::vector<StoredSample> held = frameBuffer->GetStoredSamples(2, 3);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_TRUE(held[0].IsFolded());
        EXPECT_EQ(held[0].Count(), 4u);
        EXPECT_TRUE(held[0].HasElementColours());
        const std::vector<ElementColours> elements = frameBuffer->GetStoredElementColours(2, 3);
        ASSERT_EQ(elements.size(), 1u);
        for (const auto& [e, expected] : {std::pair(Element(0), beauty),
                                          std::pair(Element(15), c.element15)}) {
            const Colour got = elements[0].CreateColour(e);
            EXPECT_NEAR(got.r, expected.r, 1e-6f) << "element " << e;
            EXPECT_NEAR(got.g, expected.g, 1e-6f) << "element " << e;
            EXPECT_NEAR(got.b, expected.b, 1e-6f) << "element " << e;
            EXPECT_NEAR(got.a, expected.a, 1e-6f) << "element " << e;
        }
    }
}

// A melt folds again only the pixels that took samples since the band's last melt under the same
// terms; the others it had left as they were. Pixel (2, 3) holds samples that a melt left
// unfolded, and then a melt runs for a sample in another pixel of its band: the pixel folds once
// its samples changed in place (retraced onto the plane) or the melt keeps fewer samples per
// pixel (a limit of nothing after one that let pixels keep 20).
TEST_F(FrameBufferTest, AMeltFoldsAgainThePixelsThatChangedSinceTheLast) {
    AddPlane(-100, 100, Flat);
    const auto add = [&](unsigned x, unsigned y, float red) {
        auto* sample = new BeautyFrameBufferSample((x + 0.5f) / Width, 1 - (y + 0.5f) / Height,
                                                   nullptr);
        sample->cachedColour = Colour(red, 0.5f, 0.125f, 1);
        frameBuffer->AddSample(sample);
    };
    struct Case {
        const char* name;
        std::function<void()> before, change;
        std::uint32_t count;
    };
    const Case cases[] = {
        {"retraced",
         [&] {
             // An octave apart, four folds and their sums would take more than the samples.
             frameBuffer->SetSampleMemoryLimit(0);
             for (const float red : {1.0f, 2.0f, 4.0f, 8.0f})
                 add(2, 3, red);
         },
         [&] { frameBuffer->RegeneratePixelSamples(2, 3); }, 4},
        {"fewer kept",
         [&] {
             // One melt, for a log just past its limit: pixel (9, 2) folds its oldest samples
             // and pixel (2, 3) keeps its few.
             frameBuffer->SetSampleMemoryLimit(SampleLog::ChunkBytes - 1);
             std::vector<StoredSample> samples(105);
             for (std::size_t i = 0; i < samples.size(); ++i) {
                 const unsigned x = i < 100 ? 9 : 2, y = i < 100 ? 2 : 3;
                 samples[i].position = Point2((x + 0.5f) / Width, 1 - (y + 0.5f) / Height);
                 samples[i].colour = Colour(1, 0.5f, 0.125f, 1);
             }
             frameBuffer->AttachSamples(samples.data(), nullptr, samples.size());
             ASSERT_LT(frameBuffer->GetStoredSamples(9, 2).size(), 100u);
         },
         [&] { frameBuffer->SetSampleMemoryLimit(0); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frameBuffer->Clear();
        frameBuffer->SetImageSize(Width, Height);
        c.before();
        const std::vector<StoredSample> before = frameBuffer->GetStoredSamples(2, 3);
        ASSERT_EQ(before.size(), c.count);
        ASSERT_TRUE(std::none_of(before.begin(), before.end(),
                                 [](const StoredSample& s) { return s.IsFolded(); }));
        c.change();
        add(20, 4, 1);
        const std::vector<StoredSample> after = frameBuffer->GetStoredSamples(2, 3);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_TRUE(after[0].IsFolded());
        EXPECT_EQ(after[0].Count(), c.count);
    }
    frameBuffer->ClearSampleMemoryLimit();
}

// Display changes after a fold, on a scene built to clamp: a bright plane behind thin dark strips,
// each sample a little brighter or darker than the next, so that most pixels on a strip's edge
// mix samples that a brighter exposure clamps with samples it does not. Folded under a limit,
// and under the limit of nothing that a render without interactive rendering has: a display
// change and its return give the first picture back bit for bit, and each change shows, within
// one step of a display byte on all but a thousandth of the pixels, what it shows unfolded.
TEST_F(FrameBufferTest, DisplayChangesAfterAFoldShowWhatTheyShowUnfolded) {
    constexpr int Wide = 80, High = 60;
    AddPlane(-100, 100, new NoisyMaterial(Colour(1.3f, 1.0f, 0.6f, 1)));
    for (float x = -6; x < 6; x += 0.4f)
        AddQuad(x, x + 0.1f, new NoisyMaterial(Colour(0.08f, 0.06f, 0.05f, 1)));
    SetSamples(64, 64);
    const auto setPicture = [](float saturation, float contrast) {
        I::ExposureControl control;
        control.enabled = true;
        control.saturation = saturation;
        control.contrast = contrast;
        Globals::GetRenderSettings().SetExposureControl(control);
    };
    struct Display {
        const char* name;
        ToneMapperType mapper;
        float exposure, saturation, contrast;
    };
    const Display first{"first", ToneMapperType::Simple, 0, 0, 1};
    const Display changes[] = {{"exposure +2 stops", ToneMapperType::Simple, -1.3863f, 0, 1},
                               {"exposure -1 stop", ToneMapperType::Simple, 0.6931f, 0, 1},
                               {"no tone mapper", ToneMapperType::Identity, 0, 0, 1},
                               {"value tone mapper", ToneMapperType::Better, -1.3863f, 0, 1},
                               {"saturation", ToneMapperType::Simple, -0.5f, 0.7f, 1},
                               {"contrast", ToneMapperType::Simple, -0.5f, 0, 1.6f}};
    const auto show = [&](const Display& d) {
        setPicture(d.saturation, d.contrast);
        frameBuffer->SetToneMapper(d.mapper);
        frameBuffer->SetExposure(d.exposure);
        frameBuffer->SetAllPixelSamplesUpdated();
        frameBuffer->Update(INFINITY, INFINITY);
        std::vector<Colour> shown = frameBuffer->pixelColours.data;
        shown.insert(shown.end(), frameBuffer->colours.data.begin(),
                     frameBuffer->colours.data.end());
        return shown;
    };
    struct Run {
        std::vector<Colour> first;
        std::vector<std::vector<Colour>> changed;
        std::uint64_t foldedEntries = 0;
    };
    const auto render = [&](std::optional<std::uint64_t> limit, Run& run) {
        Globals::randomSeed = 3;
        GlobalResetRandomSeeds(3u);
        PixelSampleStatics::GetExposure() = Exposure();
        setPicture(first.saturation, first.contrast);
        frameBuffer->SetToneMapper(first.mapper);
        frameBuffer->SetExposure(first.exposure);
        if (limit)
            frameBuffer->SetSampleMemoryLimit(*limit);
        else
            frameBuffer->ClearSampleMemoryLimit();
        frameBuffer->Clear();
        frameBuffer->SetImageSize(Wide, High);
        frameBuffer->StartRandomProgressive();
        const Context context;
        for (int passes = 0; frameBuffer->GenerateRandomProgressiveRays(context, true); ++passes) {
            ASSERT_LT(passes, 200);
            frameBuffer->Update(0.25, 1.0);
        }
        run.first = show(first);
        for (const Display& d : changes) {
            run.changed.push_back(show(d));
            const std::vector<Colour> back = show(first);
            ASSERT_EQ(back.size(), run.first.size());
            EXPECT_EQ(std::memcmp(back.data(), run.first.data(), back.size() * sizeof(Colour)), 0)
                << d.name << " and back gives the first picture bit for bit";
        }
        for (unsigned y = 0; y < unsigned(High); ++y)
            for (unsigned x = 0; x < unsigned(Wide); ++x)
                for (const StoredSample& sample : frameBuffer->GetStoredSamples(x, y))
                    run.foldedEntries += sample.IsFolded();

    };
    Run unfolded;
    render(std::nullopt, unfolded);
    ASSERT_EQ(unfolded.foldedEntries, 0u);
    for (const std::uint64_t limit : {std::uint64_t(1) << 20, std::uint64_t(0)}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Run folded;
        render(limit, folded);
        EXPECT_GT(folded.foldedEntries, std::uint64_t(Wide * High) / 2) << "most pixels fold";
        EXPECT_EQ(std::memcmp(folded.first.data(), unfolded.first.data(),
                              folded.first.size() * sizeof(Colour)),
                  0)
            << "folding leaves the picture as it was";
        for (std::size_t k = 0; k < std::size(changes); ++k) {
            const std::vector<Colour>& a = folded.changed[k];
            const std::vector<Colour>& b = unfolded.changed[k];
            ASSERT_EQ(a.size(), b.size());
            std::size_t off = 0;
            float worst = 0;
            for (std::size_t p = 0; p < a.size(); ++p) {
                const float d = std::max({std::fabs(a[p].r - b[p].r), std::fabs(a[p].g - b[p].g),
                                          std::fabs(a[p].b - b[p].b), std::fabs(a[p].a - b[p].a)});
                worst = std::max(worst, d);
                off += !(d <= 1.0f / 255);
            }
            EXPECT_LE(off * 1000, a.size()) << changes[k].name << ": " << off << " of " << a.size()
                                            << " pixels off, by up to " << worst;
        }
    }
    frameBuffer->ClearSampleMemoryLimit();
    frameBuffer->SetImageSize(Width, Height);
}

// The walks over frame-buffer samples stay as adapters over the logs: they show each stored
// sample once, with its position and colour, keep to the region, and stop when told to.
TEST_F(FrameBufferTest, TheSampleWalksShowTheStoredSamples) {
    const auto add = [&](float x, float y, float red) {
        auto* sample = new BeautyFrameBufferSample(x / Width, 1.0f - y / Height, nullptr);
        sample->cachedColour = Colour(red, 0, 0, 1);
        frameBuffer->AddSample(sample);
    };
    add(2.5f, 3.5f, 1);
    add(2.25f, 3.25f, 2);
    add(20.5f, 13.5f, 3);
    std::mutex mutex;
    std::vector<float> seen;
    const auto record = [&](FrameBufferSample* sample) {
        const std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(sample->GetColour(Element(0)).r);
        return true;
    };
    EXPECT_TRUE(frameBuffer->ForEachFrameBufferSample(record, "walk", Pixel::Region(0, 0, 4, 4),
                                                      nullptr));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<float>{1, 2})) << "the region's pixel only";
    EXPECT_FALSE(frameBuffer->ForEachFrameBufferSample([](FrameBufferSample*) { return false; },
                                                       "walk", Pixel::Region(0, 0, Width, Height),
                                                       nullptr));
    const SampleCounts counts = frameBuffer->GetSampleCounts();
    EXPECT_EQ(counts.primarySamples, 3u);
    EXPECT_EQ(counts.pixelSamples, std::uint64_t(Width * Height));
    std::atomic<std::uint64_t> visited{0};
    frameBuffer->ForEachSample(
        [&](const Shader::Sample*, const SampleContext*) {
            ++visited;
            return true;
        },
        "walk", nullptr, nullptr);
    EXPECT_EQ(visited.load(), 3u + Width * Height);
}

TEST_F(FrameBufferTest, AutomaticExposure) {
    const float m = static_cast<float>(std::pow(0.18, 2.2));
    struct Case {
        const char* name;
        bool background;
        std::uint32_t toneMapBackground;
        float expectedExposure;
        float expectedRed;  // display red of a 0.5 grey surface
    };
    const Case cases[] = {
        {"surfaces", false, 1, static_cast<float>(std::log((0.5 + 1e-5) / m)),
         0.5f * m / (0.5f + 1e-5f)},
        // Probes count no background: log average 0.
        {"only background", true, 1, static_cast<float>(std::log(1 / m)), 0.5f * m},
        {"background not tone-mapped", true, 0, static_cast<float>(std::log(1 / m)), 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        AddPlane(-100, 100, Colour(0.5f), c.background);
        I::ExposureControl control;
        control.enabled = true;
        control.automaticExposureType = 1;
        control.toneMapper = 1;
        control.toneMapBackground = c.toneMapBackground;
        Globals::GetRenderSettings().SetExposureControl(control);
        PixelSampleStatics::GetExposure() = Exposure();
        PixelSampleStatics::GetExposure().SetToneMapper(ToneMapperType::Simple);
        EXPECT_TRUE(frameBuffer->DoAutomaticExposure());
        EXPECT_NEAR(PixelSampleStatics::GetExposure().exposure, c.expectedExposure, 1e-5f);
        Render();
        EXPECT_NEAR(frameBuffer->colours(5, 5).r, c.expectedRed, 1e-6f);
    }
    EXPECT_NEAR(std::log(1 / m), 3.772f, 1e-3f);

    Globals::ClearActiveCamera();
    PixelSampleStatics::GetExposure() = Exposure();
    EXPECT_FALSE(AutomaticExposure::CalculateAutomaticExposure()) << "no camera, nothing traced";
    EXPECT_EQ(PixelSampleStatics::GetExposure().exposure, 0.0f);

    Globals::GetRenderSettings() = RenderSettings();
    EXPECT_TRUE(AutomaticExposure::CalculateAutomaticExposure()) << "off";
}

TEST_F(FrameBufferTest, PassesLogTheirBatchesAndKeepAbortedPositions) {
    AddPlane(-100, 100, Flat);
    frameBuffer->StartRandomProgressive();
    // Room for the whole random phase in one batch on any team, one worker included.
    frameBuffer->samplesPerThread = 2 * Width * Height;
    KorvaneTest::LogCapture log;
    Globals::isAborted = true;
    EXPECT_TRUE(frameBuffer->GenerateRandomProgressiveRays(Context(), true));
    const std::size_t batch = frameBuffer->positions.size();
    EXPECT_EQ(batch, std::size_t(2 * Width * Height)) << "the whole random phase, untraced";
    EXPECT_EQ(frameBuffer->GetAndResetDiagFrameBufferSampleCount(), 0u);
    for (std::uint64_t y = 0; y < Height; ++y)
        for (std::uint64_t x = 0; x < Width; ++x)
            ASSERT_EQ(frameBuffer->GetPixelSample(x, y).GetNoSamplesInPixel(), 0u);

    Globals::isAborted = false;
    EXPECT_TRUE(frameBuffer->GenerateRandomProgressiveRays(Context(), true));
    EXPECT_TRUE(frameBuffer->positions.empty());
    EXPECT_EQ(frameBuffer->GetAndResetDiagFrameBufferSampleCount(), batch);
    EXPECT_EQ(frameBuffer->GetSampleCounts().primarySamples, batch);
    for (const char* line : {"attempting: ", " generated", "Ray tracing...\n",
                             "Ray tracing... done"})
        EXPECT_NE(log.text.find(line), std::string::npos) << line << " in\n" << log.text;
    EXPECT_EQ(log.CountOf("Ray tracing... done"), 2);
}

// Passes write their records where the last pass wrote its own: a place an aborted pass leaves
// untraced must attach nothing, neither a sample of the last pass nor an empty record, and the
// pass that traces the waiting positions attaches each of them once.
TEST_F(FrameBufferTest, AnAbortedPassAfterATracedOneAttachesNoSample) {
    AddPlane(-100, 100, Flat);
    frameBuffer->StartRandomProgressive();
    frameBuffer->samplesPerThread = std::max<std::uint64_t>(Width * Height / 4 / GetMaxThreads(), 1);
    ASSERT_TRUE(frameBuffer->GenerateRandomProgressiveRays(Context(), true));
    const std::uint64_t first = frameBuffer->GetAndResetDiagFrameBufferSampleCount();
    ASSERT_GT(first, 0u);
    ASSERT_EQ(frameBuffer->GetSampleCounts().primarySamples, first);

    Globals::isAborted = true;
    EXPECT_TRUE(frameBuffer->GenerateRandomProgressiveRays(Context(), true));
    Globals::isAborted = false;
    const std::vector<Vector2> waiting = frameBuffer->positions;
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(frameBuffer->GetAndResetDiagFrameBufferSampleCount(), 0u);
    EXPECT_EQ(frameBuffer->GetSampleCounts().primarySamples, first);

    EXPECT_TRUE(frameBuffer->GenerateRandomProgressiveRays(Context(), true));
    EXPECT_EQ(frameBuffer->GetAndResetDiagFrameBufferSampleCount(), waiting.size());
    EXPECT_EQ(frameBuffer->GetSampleCounts().primarySamples, first + waiting.size());
    std::uint64_t counted = 0;
    for (std::uint64_t y = 0; y < Height; ++y)
        for (std::uint64_t x = 0; x < Width; ++x)
            counted += frameBuffer->GetPixelSample(x, y).GetNoSamplesInPixel();
    EXPECT_EQ(counted, first + waiting.size());
}

// Throws from the tracing loop of a pass once, when a worker reports the index it is armed with.
class FailingProgress final : public FrameBufferUpdateProgress {
public:
    explicit FailingProgress(std::uint64_t at) : at_(at) {}
    void OnUpdate(std::uint64_t index) override {
        if (index == at_ && armed_.exchange(false))
            throw std::runtime_error("tracing failed at " + std::to_string(index));
    }

private:
    const std::uint64_t at_;
    std::atomic<bool> armed_{true};
};

// A pass's traced runs join the logs during the tracing. A pass that fails part way must leave
// every pixel as it was: its logged samples, its count and the colours its sums give, though the
// runs traced before the failure had joined the logs.
TEST_F(FrameBufferTest, AFailedPassLeavesEveryPixelAsItWas) {
    AddPlane(-100, 100, Flat);
    AddQuad(0.1f, 100, Colour(0.9f, 0.2f, 0.05f, 1));
    SetSamples(16, 16);
    struct Pixels {
        std::vector<std::vector<StoredSample>> samples;
        std::vector<std::size_t> counts;
        std::vector<Colour> clamped, unclamped;
    };
    const auto take = [&] {
        frameBuffer->SetAllPixelSamplesUpdated();
        frameBuffer->Update(INFINITY, INFINITY);
        Pixels pixels;
        for (unsigned y = 0; y < Height; ++y)
            for (unsigned x = 0; x < Width; ++x) {
                pixels.samples.push_back(frameBuffer->GetStoredSamples(x, y));
                pixels.counts.push_back(frameBuffer->GetPixelSample(x, y).GetNoSamplesInPixel());
                pixels.clamped.push_back(frameBuffer->pixelColours(x, y));
                pixels.unclamped.push_back(frameBuffer->pixelColoursHDR(x, y));
            }
        return pixels;
    };
    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Team team(std::min<unsigned long>(workers, GetMaxThreads()));
        const ScopedLoopTeam scope(team);
        Globals::randomSeed = 3;
        frameBuffer->Clear();
        frameBuffer->StartRandomProgressive();
        const Context context;
        frameBuffer->samplesPerThread = 1600 / GetMaxThreads();
        ASSERT_TRUE(frameBuffer->GenerateRandomProgressiveRays(context, true));
        const Pixels before = take();

        // Runs before the failing one are traced and have joined the logs when the pass ends.
        frameBuffer->samplesPerThread = 3200 / GetMaxThreads();
        FailingProgress failing(2 * SafeScopedProgressUpdate::Interval);
        Globals::frameBufferUpdateProgress = &failing;
        EXPECT_THROW(frameBuffer->GenerateRandomProgressiveRays(context, true),
                     std::runtime_error);
        Globals::frameBufferUpdateProgress = nullptr;

        const Pixels after = take();
        std::size_t differing = 0;
        std::string first;
        for (unsigned y = 0; y < Height; ++y)
            for (unsigned x = 0; x < Width; ++x) {
                const std::size_t i = std::size_t(y) * Width + x;
                const std::vector<StoredSample>& was = before.samples[i];
                const std::vector<StoredSample>& is = after.samples[i];
                const bool same =
                    was.size() == is.size() &&
                    std::equal(was.begin(), was.end(), is.begin(),
                               [](const StoredSample& a, const StoredSample& b) {
                                   return std::memcmp(&a, &b, sizeof(StoredSample)) == 0;
                               }) &&
                    before.counts[i] == after.counts[i] && after.counts[i] == is.size() &&
                    std::memcmp(&before.clamped[i], &after.clamped[i], sizeof(Colour)) == 0 &&
                    std::memcmp(&before.unclamped[i], &after.unclamped[i], sizeof(Colour)) == 0;
                if (!same && differing++ == 0)
                    first = At(x, y);
            }
        EXPECT_EQ(differing, 0u) << "first at " << first;
    }
}

// A pass places its batch's positions while the workers trace them. Every batch must still be
// the one the sampler gives when the batch is placed whole before tracing: the same positions in
// the same order, through the random phase and the guided passes (whose maps follow the image).
// Small batches cut the passes part way, and each worker places the runs it traces, on any team.
TEST_F(FrameBufferTest, PassesPlaceTheBatchesThatPlacingFirstGives) {
    AddPlane(-100, 0, Flat);
    AddQuad(0.2f, 100, Colour(0.9f, 0.1f, 0.05f, 1));
    Globals::randomSeed = 99;
    const std::vector<std::vector<Vector2>> placedFirst = RenderBatches(true, 3);
    const std::vector<std::vector<Vector2>> placedWhileTracing = RenderBatches(false, 3);
    Globals::randomSeed.reset();
    EXPECT_GT(placedFirst.size(), 30u) << "many batches, guided ones among them";
    ExpectSameBatches(placedWhileTracing, placedFirst);
}

// The workers make the positions of the runs they trace from the order the sampler placed (each
// position's pixel and that pixel's sample index). Whatever the samples per pixel, uniform or
// adaptive, the batches must be those the sampler's own positions give when the batch is placed
// whole before tracing: the same positions, bit for bit, in the same order. Batches of a few
// packets give many runs per worker and many passes.
TEST_F(FrameBufferTest, WorkersMakeThePositionsTheSamplerGivesInOrder) {
    AddPlane(-100, 0, Flat);
    AddQuad(0.2f, 100, Colour(0.9f, 0.1f, 0.05f, 1));
    const struct {
        const char* name;
        float minSamples, maxSamples;
    } cases[] = {{"uniform 1", 1, 1},
                 {"uniform 4", 4, 4},
                 {"uniform 16", 16, 16},
                 {"adaptive 1 to 4", 1, 4},
                 {"adaptive 1 to 16", 1, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSamples(c.minSamples, c.maxSamples);
        Globals::randomSeed = 7;
        const std::vector<std::vector<Vector2>> placedFirst = RenderBatches(true, 5);
        Globals::randomSeed = 7;
        const std::vector<std::vector<Vector2>> madeByWorkers = RenderBatches(false, 5);
        std::size_t positions = 0;
        for (const std::vector<Vector2>& batch : placedFirst)
            positions += batch.size();
        EXPECT_GE(positions, std::size_t(c.minSamples * Width * Height));
        ExpectSameBatches(madeByWorkers, placedFirst);
    }
    Globals::randomSeed.reset();
}

TEST_F(FrameBufferTest, BatchesGrowByAFifthUpToTheCap) {
    frameBuffer->StartRandomProgressive();
    EXPECT_EQ(frameBuffer->samplesPerThread, 500u);
    std::vector<std::uint64_t> seen;
    for (int i = 0; i < 40; ++i) {
        frameBuffer->Update(0.25, 1.0);
        seen.push_back(frameBuffer->samplesPerThread);
    }
    EXPECT_EQ(seen[0], 600u);
    EXPECT_EQ(seen[1], 720u);
    EXPECT_EQ(seen[2], 864u);
    EXPECT_EQ(seen.back(), 250000u);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]);
}

// A surface whose shading gives NaN or infinity must not spoil the pixels around it: such
// samples never join a pixel, and the frame buffer counts them for the render's log line.
TEST_F(FrameBufferTest, SamplesOfANonFiniteColourAreDroppedAndCounted) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Colour colour;
    };
    const Case cases[] = {{"NaN red", Colour(nan, 0.5f, 0.5f, 1)},
                          {"infinite green", Colour(0.5f, inf, 0.5f, 1)},
                          {"minus infinite blue", Colour(0.5f, 0.5f, -inf, 1)},
                          {"NaN alpha", Colour(0.5f, 0.5f, 0.5f, nan)}};
    for (const bool elements : {false, true}) {
        Globals::showElements = elements;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (elements ? ", render elements" : ", beauty"));
            Globals::GetScene()->Reset();
            AddPlane(-100, 100, Flat);
            AddQuad(0, 100, c.colour);
            Render();
            std::uint64_t held = 0;
            for (std::uint64_t y = 0; y < Height; ++y)
                for (std::uint64_t x = 0; x < Width; ++x) {
                    const PixelSample& pixel = frameBuffer->GetPixelSample(x, y);
                    held += pixel.GetNoSamplesInPixel();
                    const std::vector<StoredSample> stored = frameBuffer->GetStoredSamples(x, y);
                    ASSERT_EQ(stored.size(), pixel.GetNoSamplesInPixel()) << At(x, y);
                    for (const StoredSample& sample : stored)
                        ASSERT_TRUE(IsFinite(sample.colour)) << At(x, y);
                    for (const ElementColours& colours :
                         frameBuffer->GetStoredElementColours(x, y))
                        for (unsigned e = 0; e < ElementCount; ++e)
                            ASSERT_TRUE(IsFinite(colours.CreateColour(Element(e)))) << At(x, y);
                    const Colour shown = frameBuffer->colours(x, y);
                    ASSERT_TRUE(std::isfinite(shown.r) && std::isfinite(shown.g) &&
                                std::isfinite(shown.b) && std::isfinite(shown.a))
                        << At(x, y);
                }
            // The left half, clear of the filter's reach across the middle, keeps its colour.
            for (std::uint64_t y = 0; y < Height; ++y)
                for (std::uint64_t x = 0; x < Width / 2 - 3; ++x)
                    ExpectColour(frameBuffer->colours(x, y), Flat, At(x, y));
            const std::uint64_t traced = frameBuffer->GetAndResetDiagFrameBufferSampleCount();
            const std::uint64_t dropped = frameBuffer->TakeDroppedSampleCount();
            EXPECT_GT(dropped, 0u);
            EXPECT_EQ(dropped + held, traced);
            EXPECT_EQ(frameBuffer->TakeDroppedSampleCount(), 0u) << "taking the count resets it";
        }
    }
    Globals::showElements = false;
}

TEST_F(FrameBufferTest, WithoutSamplesTheRegionIsMarkedUnweighted) {
    frameBuffer->Update(0.25, 1.0);
    for (std::uint64_t y = 0; y < Height; ++y)
        for (std::uint64_t x = 0; x < Width; ++x)
            ExpectColour(frameBuffer->colours(x, y), Colour(0, 0, 0, -1), At(x, y));
}

TEST_F(FrameBufferTest, MarksThePixelsTheFilterReaches) {
    frameBuffer->Update(0.25, 1.0);  // clears every updated flag
    struct Case {
        const char* name;
        float pixelX;  // in pixel units along row 5's centre line
        std::vector<std::uint64_t> marked;
    };
    const Case cases[] = {{"centre of pixel 5", 5.5f, {5}}, {"at 5.95", 5.95f, {5, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frameBuffer->Update(0.25, 1.0);
        BeautyFrameBufferSample sample(c.pixelX / Width, 1.0f - 5.5f / Height, nullptr);
        frameBuffer->MarkAffectedPixelsUpdated(&sample);
        for (std::uint64_t y = 0; y < Height; ++y)
            for (std::uint64_t x = 0; x < Width; ++x) {
                const bool expected =
                    y == 5 && std::find(c.marked.begin(), c.marked.end(), x) != c.marked.end();
                EXPECT_EQ(frameBuffer->IsPixelMarked(x, y), expected) << At(x, y);
            }
    }
}

// A sample marks its own pixel and every pixel whose centre lies within the filter's support
// around it, borders included. The marks are checked against that rule tested pixel by pixel,
// for filters from none to wider than the image, at positions a few float steps around the
// support's borders on either axis, on the image's edges and at random.
TEST_F(FrameBufferTest, MarksEveryPixelWhoseCentreTheFilterReaches) {
    const Pixel::Region whole(0, 0, Width, Height);
    struct Size {
        float width, height;
    };
    const Size sizes[] = {{0, 0},       {0.5f, 0.5f}, {1, 1},       {1.8f, 1.8f}, {2, 2},
                          {1.8f, 3.3f}, {3, 1},       {2.9f, 4.5f}, {6, 6.2f},    {9, 1.2f},
                          {0.1f, 7},    {40, 40}};
    // Positions whose coordinate along one axis is a few float steps from where a centre's reach
    // ends, the other anywhere.
    const auto stepsAround = [](float at, int steps) {
        for (; steps < 0; ++steps)
            at = std::nextafter(at, -1.0f);
        for (; steps > 0; --steps)
            at = std::nextafter(at, 2.0f);
        return at;
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float belowOne = std::nextafter(1.0f, 0.0f);
    for (const Size& size : sizes) {
        frameBuffer->SetFilter(std::make_shared<BoxFilter>(size.width, size.height));
        const float hw = size.width / 2, hh = size.height / 2;
        std::vector<Point2> positions;
        for (const float centre : {0.5f, 1.5f, 11.5f, 23.5f})
            for (const float end : {centre - hw, centre + hw})
                for (int steps = -2; steps <= 2; ++steps)
                    positions.emplace_back(stepsAround(end / Width, steps), unit(random));
        for (const float centre : {0.5f, 1.5f, 7.5f, 15.5f})
            for (const float end : {centre - hh, centre + hh})
                for (int steps = -2; steps <= 2; ++steps)
                    positions.emplace_back(unit(random), stepsAround(1.0f - end / Height, steps));
        for (const float x : {0.0f, 0.5f / Width, belowOne})
            for (const float y : {0.0f, 0.5f / Height, belowOne})
                positions.emplace_back(x, y);
        for (int i = 0; i < 100; ++i)
            positions.emplace_back(unit(random), unit(random));
        for (const Point2& at : positions) {
            if (!(at.x >= 0 && at.x < 1 && at.y >= 0 && at.y < 1))
                continue;
            frameBuffer->UpdatePixelsNoDraw(whole);
            frameBuffer->UpdatePixelsNoDraw(whole);
            BeautyFrameBufferSample sample(at.x, at.y, nullptr);
            frameBuffer->MarkAffectedPixelsUpdated(&sample);
            const float fx = at.x * float(Width);
            const float fy = float(Height) * (1.0f - at.y);
            const Pixel::Position own = NormalizedDeviceCoordinatesToPixel(
                NormalizedDeviceCoordinate(at.x, at.y), Width, Height);
            std::string wrong;
            for (std::uint64_t y = 0; y < Height; ++y)
                for (std::uint64_t x = 0; x < Width; ++x) {
                    const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
                    const bool reached =
                        fx >= cx - hw && fx <= cx + hw && fy >= cy - hh && fy <= cy + hh;
                    const bool expected = reached || (x == own.x && y == own.y);
                    if (frameBuffer->IsPixelMarked(x, y) != expected)
                        wrong += " " + At(x, y) + (expected ? " unmarked" : " marked");
                }
            EXPECT_EQ(wrong, "") << std::setprecision(9) << "filter " << size.width << " x " << size.height
                                 << ", sample at pixel coordinates (" << fx << ", " << fy << ")";
        }
    }
}

// An update takes the marks only of the rows it knows may hold one; whichever way a pixel was
// marked, the next update over its column must take the mark (the pixel then shows in the
// update's flags and is marked no more), and an update of some columns only must leave the
// marks of the others for a later one.
TEST_F(FrameBufferTest, AnUpdateTakesEveryMarkWhicheverWayItCame) {
    const Pixel::Region whole(0, 0, Width, Height);
    const auto addAt = [&](float x, float y) {
        frameBuffer->AddSample(new BeautyFrameBufferSample(x / Width, 1.0f - y / Height, nullptr));
    };
    addAt(3.5f, 4.5f);
    struct Case {
        const char* name;
        std::function<void()> mark;
        // A pixel the mark must reach.
        std::uint64_t x, y;
    };
    const Case cases[] = {
        {"a new sample", [&] { addAt(17.5f, 9.5f); }, 17, 9},
        {"a sample's filter", [&] { addAt(10.95f, 12.5f); }, 11, 12},
        {"the marks of a sample",
         [&] {
             BeautyFrameBufferSample sample(6.5f / Width, 1.0f - 14.5f / Height, nullptr);
             frameBuffer->MarkAffectedPixelsUpdated(&sample);
         },
         6, 14},
        {"a handed-out pixel", [&] { frameBuffer->MarkPixelUpdated(20, 2); }, 20, 2},
        {"the nearest sampled pixel",
         [&] {
             const Pixel::Position p = frameBuffer->PositionOf(frameBuffer->GetNearestPixelSample(4, 5));
             frameBuffer->MarkPixelUpdated(unsigned(p.x), unsigned(p.y));
         },
         3, 4},
        {"every pixel", [&] { frameBuffer->SetAllPixelSamplesUpdated(); }, 23, 15},
        {"the samples cleared", [&] { frameBuffer->Clear(); }, 3, 4},
        {"a new render region",
         [&] {
             Globals::GetRenderSettings().SetCurrentRegion(Pixel::Region(0, 3, 10, 12));
             frameBuffer->SetImageSize(Width, Height);
         },
         0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second leaves every flag of the update clear.
        frameBuffer->UpdatePixelsNoDraw(whole);
        frameBuffer->UpdatePixelsNoDraw(whole);
        c.mark();
        // First columns without the pixel, then the others: the mark must wait for the second
        // update, and neither may leave a mark in what it covered.
        const Pixel::Region without = c.x > 0 ? Pixel::Region(0, 0, c.x, Height)
                                              : Pixel::Region(1, 0, Width, Height);
        const Pixel::Region with = c.x > 0 ? Pixel::Region(c.x, 0, Width, Height)
                                           : Pixel::Region(0, 0, 1, Height);
        frameBuffer->UpdatePixelsNoDraw(without);
        EXPECT_EQ(frameBuffer->updatedFlags(c.x, c.y), 0) << "before its columns' update";
        frameBuffer->UpdatePixelsNoDraw(with);
        EXPECT_EQ(frameBuffer->updatedFlags(c.x, c.y), 1) << "in its columns' update";
        std::size_t left = 0;
        std::string first;
        for (std::uint64_t y = 0; y < Height; ++y)
            for (std::uint64_t x = 0; x < Width; ++x)
                if (frameBuffer->IsPixelMarked(x, y) && left++ == 0)
                    first = At(x, y);
        EXPECT_EQ(left, 0u) << "marks left after updating every column, first at " << first;
    }
}

TEST_F(FrameBufferTest, ResizingMovesSamplesAndResetsColours) {
    auto* sample = new BeautyFrameBufferSample(0.7f, 0.2f, nullptr);  // the frame buffer frees it
    frameBuffer->AddSample(sample);
    frameBuffer->colours(0, 0) = Colour(5);

    frameBuffer->SetImageSize(Width, Height);
    EXPECT_EQ(frameBuffer->colours(0, 0).r, 5.0f) << "same size and region: nothing happens";

    frameBuffer->UpdatePixelsNoDraw(Pixel::Region(0, 0, Width, Height));  // takes every mark
    frameBuffer->SetImageSize(10, 5);
    EXPECT_EQ(PixelSample::width, 1.0f / 10);
    EXPECT_EQ(PixelSample::height, 1.0f / 5);
    // (0.7, 0.2) in 10 x 5 is pixel (7, 5 - 1 - 1) = (7, 3).
    EXPECT_EQ(frameBuffer->GetPixelSample(7, 3).GetNoSamplesInPixel(), 1u);
    const Grid<Colour> unclamped = AsGrid(frameBuffer->pixelColoursHDR);
    const Grid<Colour>* const grids[] = {&frameBuffer->colours, &frameBuffer->pixelColours,
                                         &unclamped};
    for (const Grid<Colour>* grid : grids)
        for (const Colour& c : grid->data)
            ExpectColour(c, Colour(0, 0, 0, 1), "after resizing");
    EXPECT_FLOAT_EQ(frameBuffer->GetPixelSample(9, 0).screenX, 0.95f);
    EXPECT_FLOAT_EQ(frameBuffer->GetPixelSample(9, 0).screenY, 0.9f);
    for (const auto& [x, y] : {std::pair(9u, 0u), std::pair(0u, 4u)})
        EXPECT_TRUE(frameBuffer->IsPixelMarked(x, y)) << "a new pixel waits for its first colour";
    EXPECT_EQ(&frameBuffer->GetNearestPixelSample(0, 0), &frameBuffer->GetPixelSample(0, 0))
        << "no sample within reach: the last pixel examined (none beyond radius 0)";

#if !defined(__SANITIZE_ADDRESS__)
    // ASan aborts on an impossible allocation instead of throwing.
    try {
        frameBuffer->SetImageSize(65535, 65535);
        FAIL() << "an impossible size must throw";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("65535 x 65535"), std::string::npos);
    }
    EXPECT_EQ(frameBuffer->GetWidth(), 10u) << "the frame buffer stays as it was";
    EXPECT_EQ(frameBuffer->GetPixelSample(7, 3).GetNoSamplesInPixel(), 1u);
#endif
}

// A smaller size with no stored sample keeps the pixels' storage: whatever a kept pixel held,
// every pixel starts empty, at its own centre.
TEST_F(FrameBufferTest, ResizingInKeptStorageEmptiesEveryPixel) {
    for (unsigned y = 0; y < unsigned(Height); ++y)
        for (unsigned x = 0; x < unsigned(Width); ++x) {
            PixelSample& pixel = frameBuffer->GetPixelSample(x, y);
            pixel.CountStored(3);
            pixel.screenX = pixel.screenY = -1.0f;
        }
    ASSERT_EQ(frameBuffer->GetSampleStore().Size(), 0u);
    const unsigned w = unsigned(Width) / 2 + 1, h = unsigned(Height) / 3 + 1;

    frameBuffer->SetImageSize(int(w), int(h));

    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const PixelSample& pixel = frameBuffer->GetPixelSample(x, y);
            ASSERT_EQ(pixel.GetNoSamplesInPixel(), 0u) << x << ", " << y;
            ASSERT_FLOAT_EQ(pixel.screenX, (x + 0.5f) / float(w)) << x << ", " << y;
            ASSERT_FLOAT_EQ(pixel.screenY, 1.0f - (y + 0.5f) / float(h)) << x << ", " << y;
        }
}

// A size change after a clear keeps the storage of grids that hold the new size. What a render
// leaves in them must not show: a frame buffer shrunk from a larger render (and one grown back)
// renders, adaptively, what a new frame buffer of that size renders, bit for bit, whether it was
// cleared whole or left its pixels to the size change (ClearFor).
TEST_F(FrameBufferTest, AResizedFrameBufferRendersAsANewOne) {
    AddPlane(-100, 100, Flat);
    AddQuad(0.3f, 100, Colour(0.75f, 2.0f, 0.5f, 1));
    SetSamples(1, 8);
    Team oneWorker(1);
    const ScopedLoopTeam scope(oneWorker);
    struct Run {
        std::vector<Vector2> positions;
        std::vector<Colour> shown;
        std::vector<std::uint32_t> words;
        std::vector<float> centres;
    };
    const auto render = [&](FrameBuffer& target, int width, int height, bool clearsForSize) {
        Run run;
        Globals::randomSeed = 3;
        GlobalResetRandomSeeds(3u);
        if (clearsForSize)
            target.ClearFor(width, height);
        else
            target.Clear();
        target.SetImageSize(width, height);
        target.StartRandomProgressive();
        const Context context;
        for (int passes = 0; target.GenerateRandomProgressiveRays(context, true); ++passes) {
            EXPECT_LT(passes, 200);
            if (passes >= 200)
                break;
            run.positions.insert(run.positions.end(), target.GetLastBatch().begin(),
                                 target.GetLastBatch().end());
            target.Update(0.25, 1.0);
        }
        target.Update(INFINITY, INFINITY);
        const Grid<Colour> unclamped = AsGrid(target.pixelColoursHDR);
        const Grid<Colour>* const grids[] = {&target.pixelColours, &unclamped, &target.colours};
        for (const Grid<Colour>* grid : grids)
            run.shown.insert(run.shown.end(), grid->data.begin(), grid->data.end());
        target.MakeDisplayImage(run.words, DiagnosticElement::NoOverlay);
        for (unsigned y = 0; y < unsigned(height); ++y)
            for (unsigned x = 0; x < unsigned(width); ++x) {
                const PixelSample& pixel = target.GetPixelSample(x, y);
                run.centres.insert(run.centres.end(),
                                   {pixel.screenX, pixel.screenY,
                                    float(pixel.GetNoSamplesInPixel())});
            }
        return run;
    };
    const auto same = [](const Run& a, const Run& b) {
        return a.positions.size() == b.positions.size() &&
               std::memcmp(a.positions.data(), b.positions.data(),
                           a.positions.size() * sizeof(Vector2)) == 0 &&
               a.shown.size() == b.shown.size() &&
               std::memcmp(a.shown.data(), b.shown.data(), a.shown.size() * sizeof(Colour)) ==
                   0 &&
               a.words == b.words && a.centres == b.centres;
    };
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"narrower and lower", Width / 2, Height / 2},
                 {"as many pixels, turned", Height, Width},
                 {"the first size again", Width, Height}};
    render(*frameBuffer, Width, Height, false);
    for (const bool clearsForSize : {false, true})
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(size.name) + (clearsForSize ? ", cleared for the size" : ""));
            const Run resized = render(*frameBuffer, size.width, size.height, clearsForSize);
            FrameBuffer fresh(size.width, size.height);
            const Run made = render(fresh, size.width, size.height, false);
            ASSERT_GT(made.positions.size(), std::size_t(size.width * size.height));
            EXPECT_TRUE(same(resized, made));
        }
    Globals::randomSeed.reset();
}

TEST_F(FrameBufferTest, TheAutomaticMemoryLimitIsLoggedAndRecorded) {
    KorvaneTest::LogCapture log;
    frameBuffer->UseAutomaticSampleMemoryLimit();
    EXPECT_NE(log.text.find("Using automatically determined memory limit of 2147483648 bytes"),
              std::string::npos);
    EXPECT_EQ(frameBuffer->sampleMemoryLimitBytes, 2147483648ull);
}

class RecordingProgress final : public FrameBufferUpdateProgress {
public:
    void OnStartUpdate(const std::string& name, std::uint64_t total) override {
        const std::lock_guard<std::mutex> lock(mutex);
        started.push_back(name);
        totals.push_back(total);
    }
    // The total the last loop of that name announced.
    std::uint64_t LastTotal(const std::string& name) {
        const std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t i = started.size(); i-- > 0;)
            if (started[i] == name)
                return totals[i];
        return 0;
    }
    void OnUpdate(std::uint64_t) override {}
    void OnFinishUpdate() override {
        const std::lock_guard<std::mutex> lock(mutex);
        ++finished;
    }
    std::mutex mutex;
    std::vector<std::string> started;
    std::vector<std::uint64_t> totals;
    int finished = 0;
};

// A tiled render clears the frame buffer before every tile. The clear walks only the pixels that
// can hold samples (the last tile's, with its overlap), not the whole image, yet a sample added
// anywhere else still goes; and each tile's sampler counts from 0, where the last tile overlaps
// it too.
TEST_F(FrameBufferTest, ATileClearsAndCountsOnlyWhereItsSamplesCanBe) {
    AddPlane(-100, 100, Flat);
    RecordingProgress progress;
    Globals::frameBufferUpdateProgress = &progress;
    RenderSettings& settings = Globals::GetRenderSettings();
    settings.SetCurrentRegion(Pixel::Region(0, 0, 8, 8));
    Render();
    settings.SetCurrentRegion(Pixel::Region(8, 0, 16, 8));
    Render();
    EXPECT_EQ(progress.LastTotal("Deleting samples"), 10u * 10u)
        << "the first tile grown by the overlap of 2";

    const Pixel::Region second(6, 0, 18, 10);
    const ImagePlaneSamplesHelper& sampler = frameBuffer->GetSampler();
    ASSERT_EQ(sampler.GetRegion(), second);
    for (std::uint64_t y = 0; y < Height; ++y)
        for (std::uint64_t x = 0; x < Width; ++x) {
            const std::size_t held = frameBuffer->GetPixelSample(x, y).GetNoSamplesInPixel();
            EXPECT_EQ(sampler.sampleCounts(x, y), held) << At(x, y);
            EXPECT_EQ(held > 0, second.Contains(Pixel::Position(x, y))) << At(x, y);
        }

    frameBuffer->AddSample(new BeautyFrameBufferSample(22.5f / Width, 1 - 14.5f / Height, nullptr));
    frameBuffer->Clear();
    EXPECT_EQ(progress.LastTotal("Deleting samples"), std::uint64_t(Width * Height))
        << "a sample outside the tiles";
    EXPECT_EQ(frameBuffer->GetPixelSample(22, 14).GetNoSamplesInPixel(), 0u);
    frameBuffer->Clear();
    EXPECT_EQ(progress.LastTotal("Deleting samples"), 0u) << "nothing can hold a sample";
    Globals::frameBufferUpdateProgress = nullptr;
}

TEST_F(FrameBufferTest, LongLoopsReportTheirProgress) {
    AddPlane(-100, 100, Flat);
    RecordingProgress progress;
    Globals::frameBufferUpdateProgress = &progress;
    Render();
    frameBuffer->GetSampleCounts();
    Globals::frameBufferUpdateProgress = nullptr;
    for (const char* name : {"Deleting samples", "Ray tracing", "Updating images",
                             "Updating pixels", "Counting samples"})
        EXPECT_NE(std::find(progress.started.begin(), progress.started.end(), name),
                  progress.started.end())
            << name;
    // Every loop finishes once, and each Update once more for itself.
    EXPECT_GE(progress.finished, static_cast<int>(progress.started.size()));
}

TEST_F(FrameBufferTest, RetracingAPixelAndFindingTheNearestSampled) {
    ConstantMaterial* material = AddPlane(-100, 100, Flat);
    Render();
    PixelSample& pixel = frameBuffer->GetPixelSample(3, 4);
    ASSERT_GT(pixel.GetNoSamplesInPixel(), 0u);
    const std::vector<StoredSample> traced = frameBuffer->GetStoredSamples(3, 4);
    material->colour = Colour(1, 0, 0, 1);
    frameBuffer->RegeneratePixelSamples(3, 4);
    const std::vector<StoredSample> retraced = frameBuffer->GetStoredSamples(3, 4);
    ASSERT_EQ(retraced.size(), traced.size());
    for (std::size_t i = 0; i < traced.size(); ++i) {
        EXPECT_EQ(retraced[i].position, traced[i].position) << "same place, same order";
        EXPECT_EQ(retraced[i].colour.r, 1.0f);
    }
    EXPECT_EQ(frameBuffer->GetStoredSamples(5, 4).front().colour.r, Flat.r)
        << "other pixels keep theirs";
    EXPECT_EQ(frameBuffer->GetNearestPixelSample(3, 4).samples.front()->GetColour(Element(0)).r,
              1.0f)
        << "a picked pixel lists what it holds";
    frameBuffer->StartRandomProgressive();
    ASSERT_TRUE(frameBuffer->GenerateRandomProgressiveRays(Context(), true));
    EXPECT_TRUE(pixel.samples.empty()) << "a pass's samples let the picked list go";

    // A retraced sample whose colour comes out non-finite leaves its pixel, as a new one would
    // never join it, and is counted with the others.
    frameBuffer->TakeDroppedSampleCount();
    const std::size_t before = pixel.GetNoSamplesInPixel();
    material->colour = Colour(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1);
    frameBuffer->UpdatePixelsNoDraw(Pixel::Region(0, 0, Width, Height));  // takes every mark
    ASSERT_FALSE(frameBuffer->IsPixelMarked(3, 4));
    frameBuffer->RegeneratePixelSamples(3, 4);
    EXPECT_EQ(pixel.GetNoSamplesInPixel(), 0u);
    EXPECT_EQ(frameBuffer->TakeDroppedSampleCount(), before);
    EXPECT_TRUE(frameBuffer->IsPixelMarked(3, 4)) << "its list changed";

    frameBuffer->Clear();
    auto* lone = new BeautyFrameBufferSample((7 + 0.5f) / Width, 1 - (4 + 0.5f) / Height, nullptr);
    frameBuffer->AddSample(lone);
    EXPECT_EQ(&frameBuffer->GetNearestPixelSample(7, 4), &frameBuffer->GetPixelSample(7, 4));
    // Width / 20 = 1: only the first ring is searched.
    EXPECT_EQ(&frameBuffer->GetNearestPixelSample(6, 5), &frameBuffer->GetPixelSample(7, 4));
    EXPECT_EQ(frameBuffer->GetNearestPixelSample(1, 1).GetNoSamplesInPixel(), 0u);
}

TEST_F(FrameBufferTest, TheUpdatedPixelsOverlayAndClearingTheCanvas) {
    AddPlane(-100, 100, Flat);
    auto canvas = std::make_shared<RecordingCanvas>();
    Globals::SetCanvas(canvas);
    Render();
    frameBuffer->MarkPixelUpdated(2, 3);
    frameBuffer->UpdatePixelsNoDraw(Pixel::Region(0, 0, Width, Height));
    frameBuffer->UpdateCanvas(DiagnosticElement::UpdatedPixelsOverlay);
    ASSERT_EQ(canvas->lastImage.size(), std::size_t(Width * Height));
    for (std::uint64_t y = 0; y < Height; ++y)
        for (std::uint64_t x = 0; x < Width; ++x) {
            const bool marked = x == 2 && y == 3;
            EXPECT_EQ(canvas->lastImage[y * Width + x] == 0xFFFFFF00u, marked) << At(x, y);
        }
    frameBuffer->ClearCanvas();
    EXPECT_EQ(canvas->lastImage, std::vector<std::uint32_t>(Width * Height, 0u));
    ExpectColour(frameBuffer->colours(4, 4), Colour(0, 0, 0, 1), "cleared");
}

// An update recolours only the pixels marked since the last one (with the rows it sweeps for the
// splats, once the exposure is known), fills and filters only what that changed. After every pass
// each sampled pixel must show the display colour of all its samples, every output the full
// filtering of those colours, and recolouring in the sweep must end exactly where recolouring
// after it does.
TEST_F(FrameBufferTest, EveryUpdateShowsWhatAWholeRedrawWould) {
    AddPlane(-100, 100, Colour(0.1f, 0.2f, 0.9f, 1), true);
    const Colour stripes[] = {Colour(3, 0.5f, 0, 1), Colour(0, 1, 0.25f, 1),
                              Colour(0.75f, 0, 2, 1), Colour(0.5f, 0.5f, 0.5f, 1)};
    for (int i = 0; i < 4; ++i)
        AddQuad(-2.9f + 1.3f * float(i), -2.35f + 1.3f * float(i), stripes[i]);
    struct Sampling {
        const char* name;
        float minSamples, maxSamples;
    };
    const Sampling samplings[] = {{"one per pixel", 1, 1}, {"four per pixel", 4, 4},
                                  {"adaptive", 1, 16}};
    const std::shared_ptr<const Filter> filter = frameBuffer->GetFilter();
    for (const Sampling& sampling : samplings) {
        SCOPED_TRACE(sampling.name);
        SetSamples(sampling.minSamples, sampling.maxSamples);
        // Per update, the collected and filtered colours; the first run recolours in the sweep.
        std::vector<std::vector<Colour>> shown[2];
        for (const bool recolourAfterSweep : {false, true}) {
            SCOPED_TRACE(recolourAfterSweep ? "recoloured after the sweep" : "in the sweep");
            // Both runs place from one seed: from the clock, the sampler's sequence moves a
            // little between runs, and now and then a draw lands in the next pixel.
            GlobalResetRandomSeeds(7u);
            Globals::randomSeed = 7;
            frameBuffer->Clear();
            frameBuffer->SetImageSize(Width, Height);
            frameBuffer->StartRandomProgressive();
            const Context context;
            int passes = 0;
            while (frameBuffer->GenerateRandomProgressiveRays(context, true)) {
                ASSERT_LT(++passes, 200) << "the sampler never finished";
                // Without automatic exposure finding it changes nothing; the update then
                // recolours after its sweep.
                if (recolourAfterSweep)
                    frameBuffer->autoExposureUpToDate = false;
                frameBuffer->Update(0.25, 1.0);
                const PixelSample::DisplaySteps steps(Element(0));
                std::size_t wrong = 0;
                std::string first;
                for (unsigned y = 0; y < Height; ++y)
                    for (unsigned x = 0; x < Width; ++x) {
                        const std::vector<StoredSample> stored = frameBuffer->GetStoredSamples(x, y);
                        bool right = true;
                        if (!stored.empty()) {
                            std::vector<std::unique_ptr<FrameBufferSample>> owned;
                            PixelSample plain;
                            for (const StoredSample& sample : stored) {
                                owned.push_back(FrameBufferSample::FromStored(sample, nullptr));
                                plain += owned.back().get();
                            }
                            Colour clamped, unclamped;
                            plain.GetDisplayColours(steps, clamped, unclamped);
                            right = std::memcmp(&clamped, &frameBuffer->pixelColours(x, y),
                                                sizeof(Colour)) == 0;
                        }
                        const Colour filtered = CalculateFilteredColour(
                            Pixel::Position(x, y), Element(0), false, frameBuffer->pixelColours,
                            frameBuffer->pixelColours, filter, frameBuffer->colours);
                        right = right && std::memcmp(&filtered, &frameBuffer->colours(x, y),
                                                     sizeof(Colour)) == 0;
                        if (!right && wrong++ == 0)
                            first = At(x, y);
                    }
                ASSERT_EQ(wrong, 0u) << "after pass " << passes << ", first at " << first;
                std::vector<Colour> both = frameBuffer->pixelColours.data;
                both.insert(both.end(), frameBuffer->colours.data.begin(),
                            frameBuffer->colours.data.end());
                shown[recolourAfterSweep].push_back(std::move(both));
            }
            EXPECT_GT(passes, 1);
        }
        ASSERT_EQ(shown[0].size(), shown[1].size());
        for (std::size_t u = 0; u < shown[0].size(); ++u)
            EXPECT_EQ(std::memcmp(shown[0][u].data(), shown[1][u].data(),
                                  shown[0][u].size() * sizeof(Colour)),
                      0)
                << "update " << u;
    }
}

// Updates filter again only where a collected colour changed; whatever happens between
// updates, every output pixel must equal a full filtering of the colours as they now are.
TEST_F(FrameBufferTest, FilteringOnlyTheChangesMatchesAFullFilteringEveryTime) {
    const auto add = [&](float x, float y, const Colour& c) {
        auto* sample = new BeautyFrameBufferSample(x / Width, 1.0f - y / Height, nullptr);
        sample->cachedColour = c;
        frameBuffer->AddSample(sample);  // which frees it
    };
    for (std::uint64_t y = 0; y < Height; ++y)
        for (std::uint64_t x = 0; x < Width; ++x)
            add(float(x) + 0.5f, float(y) + 0.5f, Colour(float(x) / Width, float(y) / Height, 0.5f, 1));
    // A stored sample keeps its colour: a pixel changes by taking one more.
    auto recolour = [&](std::uint64_t x, std::uint64_t y, const Colour& c) {
        add(float(x) + 0.25f, float(y) + 0.75f, c);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"nothing changed", [] {}},
        {"an inner pixel", [&] { recolour(10, 7, Colour(3, 0, 0, 1)); }},
        {"a corner pixel", [&] { recolour(Width - 1, Height - 1, Colour(0, 2, 0, 1)); }},
        {"marked but the same colour", [&] { frameBuffer->MarkPixelUpdated(5, 5); }},
        {"a third sample in a pixel", [&] { add(3.5f, 12.5f, Colour(0, 0, 4, 1)); }},
        {"a wide box filter", [&] { frameBuffer->SetFilter(std::make_shared<BoxFilter>(5.0f, 3.0f)); }},
        {"a pixel under the wide filter", [&] { recolour(12, 0, Colour(0, 5, 5, 1)); }},
        {"the canvas cleared", [&] { frameBuffer->ClearCanvas(); }},
        {"a render region",
         [&] { Globals::GetRenderSettings().SetCurrentRegion(Pixel::Region(4, 3, 12, 9)); }},
        {"a pixel at the region's border", [&] { recolour(4, 3, Colour(1, 1, 0, 1)); }},
        {"the region moved",
         [&] { Globals::GetRenderSettings().SetCurrentRegion(Pixel::Region(6, 5, 14, 11)); }},
        {"the same pixel again", [&] { recolour(4, 3, Colour(0, 1, 1, 1)); }},
    };
    frameBuffer->Update(0.25, 1.0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const Grid<Colour> before = frameBuffer->colours;
        frameBuffer->Update(0.25, 1.0);
        // Outside the region being rendered, outputs stay as they were.
        const std::optional<Pixel::Region> current =
            Globals::GetRenderSettings().GetOverlappingCurrentRegion();
        const Pixel::Region updated = current ? *current : Pixel::Region(0, 0, Width, Height);
        const std::shared_ptr<const Filter> filter = frameBuffer->GetFilter();
        for (std::uint64_t y = 0; y < Height; ++y)
            for (std::uint64_t x = 0; x < Width; ++x) {
                const Colour expected =
                    updated.Contains(Pixel::Position(x, y))
                        ? CalculateFilteredColour(
                              Pixel::Position(x, y), Element(0), false, frameBuffer->pixelColours,
                              frameBuffer->pixelColours, filter, frameBuffer->colours)
                        : before(x, y);
                EXPECT_EQ(std::memcmp(&frameBuffer->colours(x, y), &expected, sizeof expected), 0)
                    << At(x, y);
            }
    }
}

// An update that recolours no pixel leaves the fill and the filter as they were; one that
// recolours pixels for no mark (the sampler saw them unconverged) must fill and filter again.
// Either way the update must end where a whole redraw of the same samples does, bit for bit.
TEST_F(FrameBufferTest, AnUpdateWithoutMarksEndsWhereAWholeRedrawDoes) {
    const auto add = [&](float x, float y, const Colour& c) {
        auto* sample = new BeautyFrameBufferSample(x / Width, 1.0f - y / Height, nullptr);
        sample->cachedColour = c;
        frameBuffer->AddSample(sample);  // which frees it
    };
    // A few sampled pixels far apart, so that most pixels take a neighbour's colour.
    add(2.5f, 2.5f, Colour(0.9f, 0.1f, 0.2f, 1));
    add(20.5f, 3.5f, Colour(0.1f, 0.8f, 0.3f, 1));
    add(11.5f, 13.5f, Colour(0.3f, 0.2f, 1.5f, 1));
    frameBuffer->autoExposureUpToDate = true;
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"nothing changed", [] {}},
        {"a new exposure over unconverged pixels",
         [&] {
             frameBuffer->SetExposure(1.5f);
             frameBuffer->GetSampler().ClearConverged();
         }},
    };
    const Pixel::Region whole(0, 0, Width, Height);
    frameBuffer->UpdatePixelsNoDraw(whole);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        frameBuffer->UpdatePixelsNoDraw(whole);
        const Grid<Colour> collected = frameBuffer->pixelColours;
        const Grid<Colour> unclamped = AsGrid(frameBuffer->pixelColoursHDR);
        const Grid<Colour> filtered = frameBuffer->colours;
        frameBuffer->ClearCanvas();
        frameBuffer->SetAllPixelSamplesUpdated();
        frameBuffer->UpdatePixelsNoDraw(whole);
        const auto same = [](const Grid<Colour>& a, const Grid<Colour>& b) {
            return std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(Colour)) == 0;
        };
        EXPECT_TRUE(same(collected, frameBuffer->pixelColours)) << "collected colours";
        EXPECT_TRUE(same(unclamped, AsGrid(frameBuffer->pixelColoursHDR))) << "unclamped colours";
        EXPECT_TRUE(same(filtered, frameBuffer->colours)) << "filtered colours";
    }
}

// Display words are packed again only where a colour's bits changed since the last packing; after
// any sequence of changes every word must still be what the colour manager makes of its colour.
// A row keeps unclamped colours of its own only once they leave the clamped ones. On a band of
// over-range colour across some rows, with gaps between sampled pixels in every row: each pixel
// shows, clamped and unclamped, the display colours of its nearest sampled pixel, after a change
// that brings every colour into range and after the change back; a cleared canvas and a float
// save leave the unclamped colours as they were.
TEST_F(FrameBufferTest, UnclampedColoursAreTheNearestSampledPixelsInEveryRow) {
    AddPlane(-100, 100, Colour(0.2f, 0.3f, 0.4f, 1));
    AddBand(-0.3f, 0.4f, Colour(3, 0.5f, 0.25f, 1));
    SetSamples(0.25f, 4);
    Render();

    const auto expectNearest = [&](const char* when) {
        SCOPED_TRACE(when);
        const PixelSample::DisplaySteps steps =
            PixelSample::DisplaySteps::ForRunningSums(frameBuffer->activeElement.load());
        std::size_t gaps = 0, rowsApart = 0, wrong = 0;
        std::string first;
        std::vector<std::int64_t> nearest(Width);
        for (std::uint64_t y = 0; y < Height; ++y) {
            frameBuffer->GetSampler().FindNearestSampledRow(y, 0, Width, Width, nearest.data());
            bool apart = false;
            for (std::uint64_t x = 0; x < Width; ++x) {
                Colour clamped(0, 0, 0, -1), unclamped(0, 0, 0, -1);
                if (nearest[x] >= 0)
                    frameBuffer
                        ->GetPixelSample(unsigned(nearest[x] % Width), unsigned(nearest[x] / Width))
                        .GetSummedDisplayColours(steps, clamped, unclamped);
                gaps += nearest[x] != std::int64_t(y * Width + x);
                const Colour shownUnclamped = frameBuffer->pixelColoursHDR(x, y);
                apart = apart || std::memcmp(&shownUnclamped, &frameBuffer->pixelColours(x, y),
                                             sizeof(Colour)) != 0;
                if ((std::memcmp(&clamped, &frameBuffer->pixelColours(x, y), sizeof(Colour)) != 0 ||
                     std::memcmp(&unclamped, &shownUnclamped, sizeof(Colour)) != 0) &&
                    wrong++ == 0)
                    first = At(x, y);
            }
            rowsApart += apart;
        }
        EXPECT_EQ(wrong, 0u) << "first at " << first;
        EXPECT_GT(gaps, 0u) << "pixels filled from a neighbour";
        return rowsApart;
    };
    const std::size_t rowsApart = expectNearest("as rendered");
    EXPECT_GT(rowsApart, 0u) << "rows over range";
    EXPECT_LT(rowsApart, std::size_t(Height)) << "rows in range";

    frameBuffer->SetToneMapper(ToneMapperType::Simple);
    frameBuffer->SetExposure(3.0f);
    frameBuffer->SetAllPixelSamplesUpdated();
    frameBuffer->Update(INFINITY, INFINITY);
    EXPECT_EQ(expectNearest("in range"), 0u);
    frameBuffer->SetExposure(0.0f);
    frameBuffer->SetAllPixelSamplesUpdated();
    frameBuffer->Update(INFINITY, INFINITY);
    EXPECT_EQ(expectNearest("over range again"), rowsApart);

    const Grid<Colour> before = AsGrid(frameBuffer->pixelColoursHDR);
    Image saved(Width, Height);
    frameBuffer->GetImageForHDRImages(saved);
    frameBuffer->ClearCanvas();
    const Grid<Colour> after = AsGrid(frameBuffer->pixelColoursHDR);
    EXPECT_EQ(
        std::memcmp(before.data.data(), after.data.data(), before.data.size() * sizeof(Colour)), 0)
        << "after the canvas was cleared";
    const Grid<Colour> size(Width, Height);
    for (std::uint64_t y = 0; y < Height; ++y)
        for (std::uint64_t x = 0; x < Width; ++x) {
            const Colour filtered =
                CalculateFilteredColour(Pixel::Position(x, y), Element(0), true, before, before,
                                        frameBuffer->GetFilter(), size);
            EXPECT_EQ(
                std::memcmp(&filtered, &saved(std::uint32_t(x), std::uint32_t(y)), sizeof(Colour)),
                0)
                << "saved, " << At(x, y);
        }
}

TEST_F(FrameBufferTest, DisplayWordsFollowColoursManagersAndOverlays) {
    const auto expectWords = [&](const char* step) {
        SCOPED_TRACE(step);
        std::vector<std::uint32_t> image;
        frameBuffer->MakeDisplayImage(image, DiagnosticElement::NoOverlay);
        ASSERT_EQ(image.size(), std::size_t(Width) * Height);
        const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
        const ColourCorrection::ColourCorrectionManager& manager = Globals::GetColourManager(lock);
        for (std::uint64_t y = 0; y < Height; ++y)
            for (std::uint64_t x = 0; x < Width; ++x)
                ASSERT_EQ(image[y * Width + x],
                          DisplayByteTable::PackThrough(manager, frameBuffer->colours(x, y)))
                    << At(x, y);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::uint64_t y = 0; y < Height; ++y)
        for (std::uint64_t x = 0; x < Width; ++x)
            frameBuffer->colours(x, y) = Colour(float(x) / Width, float(y) / Height, 0.5f, 1);
    expectWords("first packing");
    frameBuffer->colours(3, 2) = Colour(0.25f, 2, -1, 0.5f);
    frameBuffer->colours(0, 0) = Colour(nan, 0.75f, 0.125f, 1);
    frameBuffer->colours(Width - 1, Height - 1) = Colour(0.9f, 0.1f, 0.3f, 0);
    expectWords("a few colours changed");
    {
        const KorvaneTest::ColourManagerSwap linear(
            std::make_unique<ColourCorrection::DefaultColourCorrection>());
        expectWords("another colour manager, same colours");
        frameBuffer->colours(5, 5) = Colour(0.6f, 0.6f, 0.6f, 1);
        expectWords("a colour changed under it");
    }
    expectWords("the first manager back");
    std::vector<std::uint32_t> overlaid;
    frameBuffer->MakeDisplayImage(overlaid, DiagnosticElement::SampleCount);
    expectWords("after an overlay");
    frameBuffer->colours(7, 1) = Colour(0.05f, 0.5f, 0.95f, 1);
    frameBuffer->ClearCanvas();
    expectWords("after clearing");
}

// Updates without a canvas leave the display words unpacked. A canvas that comes back, and any
// display image asked for in between, must show the colours of the last update, not those of the
// last update a canvas saw.
TEST_F(FrameBufferTest, DisplayWordsCatchUpOnUpdatesWithoutACanvas) {
    AddPlane(-100, 100, Colour(0.2f, 0.4f, 0.8f, 1));
    AddQuad(0.3f, 100, Colour(0.9f, 0.6f, 0.1f, 1));
    SetSamples(1, 8);
    const auto expectShown = [&](const std::vector<std::uint32_t>& words, const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(words.size(), std::size_t(Width) * Height);
        const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
        const ColourCorrection::ColourCorrectionManager& manager = Globals::GetColourManager(lock);
        for (std::uint64_t y = 0; y < Height; ++y)
            for (std::uint64_t x = 0; x < Width; ++x)
                ASSERT_EQ(words[y * Width + x],
                          DisplayByteTable::PackThrough(manager, frameBuffer->colours(x, y)))
                    << At(x, y);
    };
    auto canvas = std::make_shared<RecordingCanvas>();
    Globals::SetCanvas(canvas);
    frameBuffer->Clear();
    frameBuffer->SetImageSize(Width, Height);
    frameBuffer->StartRandomProgressive();
    frameBuffer->samplesPerThread = 4;
    const Context context;
    ASSERT_TRUE(frameBuffer->GenerateRandomProgressiveRays(context, true));
    frameBuffer->Update(0.25, 1.0);
    expectShown(canvas->lastImage, "with a canvas");
    const std::vector<Colour> shownByCanvas = frameBuffer->colours.data;

    Globals::SetCanvas({});
    for (int pass = 0; pass < 3 && frameBuffer->GenerateRandomProgressiveRays(context, true);
         ++pass)
        frameBuffer->Update(0.25, 1.0);
    ASSERT_NE(std::memcmp(shownByCanvas.data(), frameBuffer->colours.data.data(),
                          shownByCanvas.size() * sizeof(Colour)),
              0)
        << "the updates without a canvas must change colours";
    std::vector<std::uint32_t> asked;
    frameBuffer->MakeDisplayImage(asked, DiagnosticElement::NoOverlay);
    expectShown(asked, "a display image asked for without a canvas");
    frameBuffer->GenerateRandomProgressiveRays(context, true);
    frameBuffer->Update(0.25, 1.0);

    Globals::SetCanvas(canvas);
    frameBuffer->UpdateCanvas();
    expectShown(canvas->lastImage, "the canvas back");
}

// The canvas's words are packed again only where the colours differ from those the writer kept
// at the last packing. Updates without a canvas have the writer keep new colours without packing
// them: a canvas that comes back, with nothing else asked for in between, must not take those
// colours for the ones its words show.
TEST_F(FrameBufferTest, ACanvasBackAfterUpdatesWithoutItShowsTheLastUpdate) {
    AddPlane(-100, 100, Colour(0.2f, 0.4f, 0.8f, 1));
    AddQuad(0.3f, 100, Colour(0.9f, 0.6f, 0.1f, 1));
    SetSamples(1, 8);
    auto canvas = std::make_shared<RecordingCanvas>();
    const auto expectShown = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(canvas->lastImage.size(), std::size_t(Width) * Height);
        const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
        const ColourCorrection::ColourCorrectionManager& manager = Globals::GetColourManager(lock);
        for (std::uint64_t y = 0; y < Height; ++y)
            for (std::uint64_t x = 0; x < Width; ++x)
                ASSERT_EQ(canvas->lastImage[y * Width + x],
                          DisplayByteTable::PackThrough(manager, frameBuffer->colours(x, y)))
                    << At(x, y);
    };
    frameBuffer->Clear();
    frameBuffer->SetImageSize(Width, Height);
    frameBuffer->StartRandomProgressive();
    frameBuffer->samplesPerThread = 4;
    const Context context;
    Globals::SetCanvas(canvas);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(frameBuffer->GenerateRandomProgressiveRays(context, true));
        frameBuffer->Update(0.25, 1.0);
    }
    expectShown("with the canvas");
    const std::vector<std::uint32_t> shownBefore = canvas->lastImage;

    Globals::SetCanvas({});
    for (int pass = 0; pass < 3 && frameBuffer->GenerateRandomProgressiveRays(context, true);
         ++pass)
        frameBuffer->Update(0.25, 1.0);
    Globals::SetCanvas(canvas);
    frameBuffer->Update(0.25, 1.0);
    expectShown("the canvas back");
    EXPECT_NE(canvas->lastImage, shownBefore) << "the updates without it must change the picture";
}

class SavedImages : public FrameBufferTest {
protected:
    std::wstring Path(const std::string& name) const {
        const std::string path = folder_.String() + "/" + name;
        return std::wstring(path.begin(), path.end());
    }

    // Saves an 8-bit file and checks that it holds the frame buffer's colours over area (clamped,
    // and transparent black where no sample lies).
    void ExpectSavedHoldsTheColours(const Pixel::Region& area, std::uint64_t width,
                                    std::uint64_t height) {
        ASSERT_TRUE(frameBuffer->SaveToImageFile(Path("saved.tif")));
        const Image saved(Path("saved.tif"), nullptr);
        ASSERT_EQ(saved.GetWidth(), std::uint32_t(width));
        ASSERT_EQ(saved.GetHeight(), std::uint32_t(height));
        const auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
        for (std::uint64_t y = area.min.y; y < area.max.y; ++y)
            for (std::uint64_t x = area.min.x; x < area.max.x; ++x) {
                const Colour colour = frameBuffer->colours(x, y);
                const Colour expected = colour.a < 0 ? Colour(0, 0, 0, 0) : colour;
                const Colour& got = saved(std::uint32_t(x), std::uint32_t(y));
                const float tolerance = 0.51f / 255;
                ASSERT_NEAR(got.r, unit(expected.r), tolerance) << At(x, y);
                ASSERT_NEAR(got.g, unit(expected.g), tolerance) << At(x, y);
                ASSERT_NEAR(got.b, unit(expected.b), tolerance) << At(x, y);
            }
    }

private:
    KorvaneTest::TemporaryFolder folder_{"korvane-save"};
};

TEST_F(SavedImages, FloatFilesHoldTheUnclampedColoursAndOthersTheDisplayOnes) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    const Colour bright(2, 0.5f, 0.25f, 1);
    AddPlane(-100, 100, bright);
    Render();
    struct Case {
        const char* file;
        float red;
        float tolerance;
    };
    const Case cases[] = {{"a.exr", 2.0f, 1e-3f},
                          {"b.EXR", 2.0f, 1e-3f},
                          {"c.Hdr", 2.0f, 2e-2f},
                          {"d.tif", 1.0f, 1.0f / 255},
                          {"e.png", 1.0f, 1.0f / 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(frameBuffer->SaveToImageFile(Path(c.file)));
        const Image saved(Path(c.file), nullptr);
        ASSERT_EQ(saved.GetWidth(), std::uint32_t(Width));
        EXPECT_NEAR(saved(3, 4).r, c.red, c.tolerance);
        EXPECT_NEAR(saved(3, 4).g, 0.5f, c.tolerance + 1.0f / 255);
        EXPECT_NEAR(saved(3, 4).b, 0.25f, c.tolerance + 1.0f / 255);
    }
}

// Without a canvas the writer takes the colours while the update filters them. A save after any
// update, of the whole image or of a render region, after a cleared canvas too, must hold that
// update's colours.
TEST_F(SavedImages, ASaveHoldsTheLastUpdatesColours) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    AddPlane(-100, 100, Colour(0.1f, 0.9f, 0.3f, 1));
    AddQuad(0.3f, 100, Colour(0.8f, 0.2f, 0.6f, 1));
    SetSamples(1, 8);
    Globals::randomSeed = 11;
    GlobalResetRandomSeeds(11u);
    const auto expectSaved = [&](const Pixel::Region& area, const std::string& step) {
        SCOPED_TRACE(step);
        ExpectSavedHoldsTheColours(area, Width, Height);
    };
    const std::optional<Pixel::Region> regions[] = {std::nullopt, Pixel::Region(5, 2, 19, 13)};
    for (const std::optional<Pixel::Region>& region : regions) {
        SCOPED_TRACE(region ? "a render region" : "the whole image");
        if (region)
            Globals::GetRenderSettings().SetCurrentRegion(*region);
        const Pixel::Region area = region ? *region : Pixel::Region(0, 0, Width, Height);
        frameBuffer->Clear();
        frameBuffer->SetImageSize(Width, Height);
        frameBuffer->StartRandomProgressive();
        frameBuffer->samplesPerThread = 3;
        const Context context;
        std::vector<Colour> before = frameBuffer->colours.data;
        // A sample on the flat plane may show what the fill already showed there, so how many
        // passes change the picture follows the positions, and those the team's size: the passes
        // go on until two have.
        int changed = 0;
        for (int pass = 0; changed < 2 && frameBuffer->GenerateRandomProgressiveRays(context, true);
             ++pass) {
            frameBuffer->Update(0.25, 1.0);
            changed += std::memcmp(before.data(), frameBuffer->colours.data.data(),
                                   before.size() * sizeof(Colour)) != 0;
            before = frameBuffer->colours.data;
            expectSaved(area, "pass " + std::to_string(pass));
        }
        EXPECT_GE(changed, 2) << "the updates must change the picture";
        frameBuffer->ClearCanvas();
        frameBuffer->Update(0.25, 1.0);
        expectSaved(area, "an update after a cleared canvas");
        // A refresh without drawing changes the colours and not the saved image; the update
        // after it takes nothing new, and must still hand on what it shows.
        auto* sample = new BeautyFrameBufferSample(10.5f / Width, 1.0f - 7.5f / Height, nullptr);
        sample->cachedColour = Colour(1, 0, 1, 1);
        frameBuffer->AddSample(sample);
        frameBuffer->UpdatePixelsNoDraw(area);
        frameBuffer->Update(0.25, 1.0);
        expectSaved(area, "an update with nothing new after a refresh without drawing");
    }
}

// With a canvas the writer takes each row as it is packed for the canvas. Through new image sizes
// (wider, then narrower and higher, then back) and a render region, the first update at a size
// and every one after it must show that update's colours on the canvas, packed as the colour
// manager packs them, and a save must hold them too.
TEST_F(SavedImages, WithACanvasEachUpdateShowsAndSavesItsColoursAtEverySize) {
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    AddPlane(-100, 100, Colour(0.1f, 0.9f, 0.3f, 1));
    AddQuad(0.3f, 100, Colour(0.8f, 0.2f, 0.6f, 1));
    SetSamples(1, 8);
    Globals::randomSeed = 11;
    GlobalResetRandomSeeds(11u);
    auto canvas = std::make_shared<RecordingCanvas>();
    Globals::SetCanvas(canvas);
    struct Case {
        const char* name;
        std::uint64_t width, height;
        std::optional<Pixel::Region> region;
    };
    const Case cases[] = {{"the first size", 24, 16, std::nullopt},
                          {"wider", 40, 12, std::nullopt},
                          {"narrower and higher", 9, 30, std::nullopt},
                          {"the first size again", 24, 16, std::nullopt},
                          {"a render region", 24, 16, Pixel::Region(5, 2, 19, 13)}};
    // The region stays set: it comes last.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.region)
            Globals::GetRenderSettings().SetCurrentRegion(*c.region);
        const Pixel::Region area = c.region ? *c.region : Pixel::Region(0, 0, c.width, c.height);
        const std::uint64_t areaWidth = area.max.x - area.min.x;
        const auto expectShownAndSaved = [&](const std::string& step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(canvas->lastFull, Pixel::Region(0, 0, c.width, c.height));
            ASSERT_EQ(canvas->lastImage.size(), areaWidth * (area.max.y - area.min.y));
            {
                const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
                const ColourCorrection::ColourCorrectionManager& manager =
                    Globals::GetColourManager(lock);
                for (std::uint64_t y = area.min.y; y < area.max.y; ++y)
                    for (std::uint64_t x = area.min.x; x < area.max.x; ++x)
                        ASSERT_EQ(canvas->lastImage[(y - area.min.y) * areaWidth + x - area.min.x],
                                  DisplayByteTable::PackThrough(manager,
                                                                frameBuffer->colours(x, y)))
                            << At(x, y);
            }
            ExpectSavedHoldsTheColours(area, c.width, c.height);
        };
        frameBuffer->Clear();
        frameBuffer->SetImageSize(c.width, c.height);
        frameBuffer->StartRandomProgressive();
        frameBuffer->samplesPerThread = 3;
        const Context context;
        std::vector<std::uint32_t> before;
        // As in the save's test: passes go on until two have changed what the canvas shows.
        int changed = 0;
        for (int pass = 0; changed < 2 && frameBuffer->GenerateRandomProgressiveRays(context, true);
             ++pass) {
            frameBuffer->Update(0.25, 1.0);
            changed += canvas->lastImage != before;
            before = canvas->lastImage;
            expectShownAndSaved("pass " + std::to_string(pass));
        }
        EXPECT_GE(changed, 2) << "the updates must change what the canvas shows";
    }
}

TEST_F(SavedImages, MetadataAndUnweightedPixels) {
    Globals::GetMeltHistory()->Reset();
    frameBuffer->Update(0.25, 1.0);  // nothing sampled: every pixel unweighted
    ASSERT_TRUE(frameBuffer->SaveToImageFile(Path("empty.exr")));
    const Image empty(Path("empty.exr"), nullptr);
    EXPECT_EQ(empty(0, 0).a, 0.0f) << "the unweighted marker never reaches a file";
    EXPECT_EQ(empty(0, 0).r, 0.0f);

    AddPlane(-100, 100, Flat);
    Globals::GetMeltHistory()->Add(ReToneMap);
    Globals::GetRenderSettings().SetRegion(Pixel::Region(1, 2, 20, 10));
    Render();
    const std::uint64_t traced = frameBuffer->diagFrameBufferSampleCount;
    ASSERT_GT(traced, 0u);
    for (int save = 0; save < 2; ++save) {
        ASSERT_TRUE(frameBuffer->SaveToImageFile(Path("m.tif")));
        const MetaData metadata = frameBuffer->GetImageWriter().GetMetaData();
        std::vector<int> values;
        ASSERT_TRUE(metadata.GetProperty("fbsamples", values));
        EXPECT_EQ(values.back(), int(traced)) << "saves read the count without resetting it";
        values.clear();
        ASSERT_TRUE(metadata.GetProperty("History", values));
        EXPECT_EQ(values.back(), int(ReToneMap));
        values.clear();
        ASSERT_TRUE(metadata.GetProperty("Region", values));
        EXPECT_EQ(values, (std::vector<int>{1, 2, 20, 10}));
    }
    frameBuffer->ResetSaveCounters();
    Globals::GetRenderSettings() = RenderSettings();
    ASSERT_TRUE(frameBuffer->SaveToImageFile(Path("n.tif")));
    const MetaData metadata = frameBuffer->GetImageWriter().GetMetaData();
    std::vector<int> values;
    ASSERT_TRUE(metadata.GetProperty("fbsamples", values));
    EXPECT_EQ(values.back(), 0);
    EXPECT_FALSE(metadata.HasProperty("Region")) << "no render region, no Region";
}

TEST_F(SavedImages, SavingFromAnotherThreadDuringUpdates) {
    AddPlane(-100, 100, Flat);
    frameBuffer->StartRandomProgressive();
    std::atomic<bool> done{false};
    std::thread saver([&] {
        int saves = 0;
        while (!done || saves == 0) {
            EXPECT_TRUE(frameBuffer->SaveToImageFile(Path("during.tif")));
            ++saves;
        }
    });
    const Context context;
    for (int pass = 0; pass < 30 && frameBuffer->GenerateRandomProgressiveRays(context, true);
         ++pass) {
        frameBuffer->Update(0.25, 1.0);
        frameBuffer->SetFilter(std::make_shared<BoxFilter>(1.0f + pass % 2, 1.0f + pass % 2));
    }
    done = true;
    saver.join();
}

// The window saves and takes snapshots on the main thread while a render start may change the
// size. Each size change waits until the saver has read the grids again since the one before,
// so every change has a save after it with no other ordering between the two.
TEST_F(SavedImages, SavesAndSnapshotsWhileTheSizeChanges) {
    AddPlane(-100, 100, Flat);
    Render();
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread saver([&] {
        while (!done) {
            EXPECT_TRUE(frameBuffer->SaveToImageFile(Path("during.exr")));
            std::uint64_t width = 0, height = 0;
            const std::vector<std::uint32_t> snapshot =
                frameBuffer->MakeSnapshotImage(width, height);
            EXPECT_EQ(snapshot.size(), width * height);
            ++rounds;
        }
    });
    for (int change = 0; change < 20; ++change) {
        const int seen = rounds;
        while (rounds < seen + 2)
            std::this_thread::yield();
        frameBuffer->SetImageSize(change % 2 ? Width : Width / 2, change % 2 ? Height : Height / 2);
    }
    done = true;
    saver.join();
}

// A render that starts a new image clears the canvas on the render thread while the window
// may take a snapshot: clearing writes the same grids, so it takes the same lock.
TEST_F(SavedImages, SnapshotsWhileTheCanvasIsCleared) {
    AddPlane(-100, 100, Flat);
    Render();
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread snapshots([&] {
        while (!done) {
            std::uint64_t width = 0, height = 0;
            const std::vector<std::uint32_t> image = frameBuffer->MakeSnapshotImage(width, height);
            EXPECT_EQ(image.size(), width * height);
            ++rounds;
        }
    });
    for (int clear = 0; clear < 20; ++clear) {
        const int seen = rounds;
        while (rounds < seen + 2)
            std::this_thread::yield();
        frameBuffer->ClearCanvas();
    }
    done = true;
    snapshots.join();
    for (const Colour& c : frameBuffer->colours.data)
        ExpectColour(c, Colour(0, 0, 0, 1), "after clearing");
}

} // namespace
