// A sphere standing over a shadow-catching ground under a point light, sent as received batches
// in front of a uniform background, and seen by eye rays at a grazing angle that pass under the
// sphere.

#include "render/ApplySceneChange.h"
#include "render/RenderSession.h"

#include "core/Globals.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "maps/Background.h"
#include "render/RendererInterface.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/RenderSettings.h"
#include "scene/SampleAllocator.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneStats.h"

#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;
using Object = SceneChangeQueue::Object;

constexpr std::uint32_t GroundId = 10, SphereId = 11, MatteId = 20, ChalkId = 21, LightId = 30;
// The background and shadow colours differ in every channel, so a blend of the two can be told
// from either.
const Colour B(0.2f, 0.4f, 0.6f, 1);
const Colour C(0.5f, 0.1f, 0.0f, 1);

// Stands in for a renderer where the scene changes need one. Handlers are connected to real
// signals, so callers get working connections, but nothing here emits them.
class QuietRenderer final : public RendererInterface {
public:
    boost::signals2::connection RegisterErrorHandler(const ErrorHandler& h) override {
        return error_.connect(h);
    }
    boost::signals2::connection RegisterStatusChangeHandler(const StatusHandler& h) override {
        return status_.connect(h);
    }
    boost::signals2::connection RegisterRenderCompleteHandler(const Handler& h) override {
        return done_.connect(h);
    }
    boost::signals2::connection RegisterTerminateApplicationHandler(const Handler& h) override {
        // Shares the completion signal, which makes no difference while neither event is raised.
        return done_.connect(h);
    }
    void SetFilter(std::shared_ptr<const Filter>) override {}
    void StopRendering() override {}

private:
    boost::signals2::signal<void(std::exception_ptr)> error_;
    boost::signals2::signal<void(const std::wstring&)> status_;
    boost::signals2::signal<void()> done_;
};

// Copies the value into shared ownership, so temporaries and locals can go into a batch.
template <class T> Object Make(const T& value) {
    return std::make_shared<T>(value);
}

// Radius 1 around (0, 0, 1.5), faces outwards.
I::PolygonMesh Sphere() {
    // A grid of 13 rings of 24 points, 312 in all. The first and last rings each collapse to a
    // pole, where the 24 points coincide up to rounding.
    I::PolygonMesh mesh;
    mesh.id = SphereId;
    constexpr int Rings = 12, Segments = 24;
    const double pi = 3.14159265358979;
    for (int i = 0; i <= Rings; ++i) {
        const double theta = pi * i / Rings;
        for (int j = 0; j < Segments; ++j) {
            const double phi = 2 * pi * j / Segments;
            mesh.points.push_back(Point(float(std::sin(theta) * std::cos(phi)),
                                        float(std::sin(theta) * std::sin(phi)),
                                        float(1.5 + std::cos(theta))));
        }
    }
    for (int i = 0; i < Rings; ++i)
        for (int j = 0; j < Segments; ++j) {
            // The remainder closes each ring: for i = 0 and j = 23 the corners are a = 23, b = 0,
            // c = 47 and d = 24.
            const int a = i * Segments + j, b = i * Segments + (j + 1) % Segments;
            const int c = a + Segments, d = b + Segments;
            // From a, the first edge runs down to the next ring and the second round to the next
            // segment, so their cross product points away from the centre. Swapping two corners
            // would turn the face inwards.
            mesh.faces.push_back({a, c, b});
            mesh.faces.push_back({b, c, d});
        }
    mesh.normalFaces = mesh.faces;
    return mesh;
}

class MatteShadowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { RegisterRoots(map_); }
    // The scene, its statistics, the settings and the background are global, so they go back to a
    // plain state here; otherwise the next test in the process would inherit this sphere and
    // background.
    void TearDown() override {
        map_.clear();
        Globals::GetScene()->Reset();
        Globals::GetSceneStats().ClearStats();
        Globals::renderingEnabled = false;
        Globals::invalidated = NoChanges;
        Globals::GetRenderSettings() = RenderSettings();
        Background& background = GetSceneBackground();
        background.SetColour(Colour(0, 0, 0, 1));
    }

    // Takes one batch all the way to a traceable scene. The objects are applied to the node map
    // and committed before the acceleration structures are built, because Ground traces straight
    // afterwards and needs structures that match the new scene.
    void Send(const std::vector<Object>& objects) {
        SceneChangeQueue queue;
        for (const Object& object : objects)
            queue.Push(object);
        Apply(queue, map_, renderer_, session_);
        Globals::GetScene()->Commit();
        Globals::GetScene()->BuildAccelerationStructures();
    }

    // The scene with the ground's material as given.
    void Load(const I::Materials::MatteShadow& matte, std::uint16_t aoSamples = 0) {
        I::PointLight light;
        light.id = LightId;
        light.shadowing.shadowBias = 0;
        I::OcclusionOptions occlusion;
        // With the default of 0 samples the shadow test sees no occlusion; the occlusion test asks
        // for 256.
        occlusion.aoSamples = aoSamples;
        occlusion.aoMaxDistance = 3;
        occlusion.aoFactor = 1;
        // Works on a copy whose id and shadow colour are overwritten, so whatever the caller put
        // in those two is ignored.
        I::Materials::MatteShadow ground = matte;
        ground.id = MatteId;
        ground.shadowColour = C;
        I::Materials::Chalk chalk;
        chalk.id = ChalkId;
        // Objects come before the links that name them by id, and the commit closes the batch.
        Send({Make(occlusion), Make(I::GlobalBackgroundAttributes(B, 1, false, 0)),
              Make(ground), Make(chalk),
              Make([] {
                  I::Plane plane(Vector(0, 0, 1), 0, Point(-50, -50, 0), Point(50, 50, 0));
                  plane.id = GroundId;
                  return plane;
              }()),
              Make(Sphere()), Make(light), Make(I::SetParent(0, GroundId)),
              Make(I::SetParent(0, SphereId)), Make(I::SetParent(0, LightId)),
              Make(I::SetTransform(LightId, Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5))),
              Make(I::SetAttributes(GroundId, false, false, MatteId)),
              Make(I::SetAttributes(SphereId, false, false, ChalkId)), Make(I::Commit())});
    }

    // What the ground shows at (x, 0, 0), seen from (10, 0, 1), below the sphere.
    static Colour Ground(float x) {
        // Declared before the context, so it outlives the context that allocates from it.
        SampleAllocator allocator;
        Context context;
        context.OverrideSampleAllocator(allocator);
        // The ray to the origin follows z = x / 10 and passes about 1.49 from the sphere's centre,
        // clear of its radius of 1. Nearer targets such as x = 4 are reached before the sphere.
        const Point eye(10, 0, 1);
        const Vector d = Point(x, 0, 0) - eye;
        EyeRay ray(eye, d, nullptr);
        // Both neighbouring rays equal the main one, so the ray has no footprint.
        ray.differentials = DifferentialRays(BasicRay(eye, d), BasicRay(eye, d));
        WorldSpaceSample* seen = nullptr;
        context.Trace(ray, nullptr, seen);
        // A ray that yields no sample gives -1, which matches no expected colour and so fails the
        // test instead of passing as black.
        const Colour colour =
            seen ? seen->EvaluateColours(nullptr).CreateColour(Element(0)) : Colour(-1);
        // The tree is freed only after its colour is read, and with the allocator it came from.
        if (seen)
            seen->DeleteTree(allocator);
        context.ClearSampleAllocatorOverride();
        return colour;
    }

private:
    SceneNodeMap map_;
    QuietRenderer renderer_;
    RenderSession session_;
};

// Straight under the light the sphere hides it (the umbra at the origin); at x = 4 the light is
// seen past it.
TEST_F(MatteShadowEndToEnd, TheGroundShowsTheBackgroundAndTheSphereShadow) {
    // The line from (4, 0, 0) to the light at (0, 0, 5) passes about 2.19 from the sphere's
    // centre, so that point is fully lit. The line from the origin runs through the centre.
    struct Case {
        const char* name;
        bool opaque, receivesShadows;
        float transparency;
        Colour lit, umbra;
    };
    // Half a shadow lies midway between background and shadow colour, (0.35, 0.25, 0.3), with
    // alpha 0.5.
    const Colour mid(0.5f * (B.r + C.r), 0.5f * (B.g + C.g), 0.5f * (B.b + C.b), 0.5f);
    // Lit ground has alpha 0 unless the material is opaque, and full shadow has alpha 1. Ground
    // that receives no shadows looks the same in both places.
    const Case cases[] = {
        {"alpha from shadow", false, true, 0, {B.r, B.g, B.b, 0}, {C.r, C.g, C.b, 1}},
        {"opaque", true, true, 0, {B.r, B.g, B.b, 1}, {C.r, C.g, C.b, 1}},
        {"half transparent shadow", false, true, 0.5f, {B.r, B.g, B.b, 0}, mid},
        {"no shadows received", false, false, 0, {B.r, B.g, B.b, 0}, {B.r, B.g, B.b, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        I::Materials::MatteShadow matte;
        matte.opaqueAlpha = c.opaque;
        matte.receivesShadows = c.receivesShadows;
        matte.shadowAlpha = true;
        matte.shadowBrightness = c.transparency;
        // Sends the whole scene again under the same ids, so each case depends on the new material
        // taking the place of the last.
        Load(matte);
        EXPECT_EQ(Ground(4), c.lit) << "exactly the background";
        const Colour umbra = Ground(0);
        EXPECT_NEAR(umbra.r, c.umbra.r, 1e-6f);
        EXPECT_NEAR(umbra.g, c.umbra.g, 1e-6f);
        EXPECT_NEAR(umbra.b, c.umbra.b, 1e-6f);
        EXPECT_NEAR(umbra.a, c.umbra.a, 1e-6f);
    }
}

// Without shadows only occlusion darkens: under the sphere, not far away.
TEST_F(MatteShadowEndToEnd, WithoutShadowsOnlyOcclusionDarkens) {
    I::Materials::MatteShadow matte;
    matte.opaqueAlpha = false;
    matte.receivesShadows = false;
    matte.shadowAlpha = true;
    Load(matte, 256);
    // From (8, 0, 0) the sphere's surface is about 7.1 away, beyond the occlusion distance of 3,
    // so the result is exact. At the origin it is only 0.5 away.
    EXPECT_EQ(Ground(8), Colour(B.r, B.g, B.b, 0)) << "nothing within reach far away";
    const Colour under = Ground(0);
    EXPECT_GT(under.a, 0.1f) << "the sphere above occludes";
    EXPECT_LT(under.a, 1.0f) << "but not the whole hemisphere";
    // Whatever the amount of occlusion, alpha must be the same fraction that blends the colours:
    // alpha 0.5 would need red 0.35. This ties the two together without fixing the sampled amount.
    EXPECT_NEAR(under.r, B.r * (1 - under.a) + C.r * under.a, 1e-5f);
}

} // namespace
