/*
 * Checks how a camera is built from the plug-in's item, how it turns image positions into eye rays
 * and points back into image positions, and when moving, replacing or removing it calls for a full
 * retrace. Most tests start from one item with a 3 x 2 image plane at distance 1, alter a field or
 * two, and compare the camera with values worked out by hand. Pixel size, active camera and abort
 * flag are global state, so the fixture sets the pixel size before each test and clears the rest
 * afterwards. Tests that make a camera active rely on that cleanup.
 */
#include "scene/Camera.h"

#include "WireRoundTrip.h"
#include "core/Rotation.h"
#include "core/Translation.h"
#include "scene/PixelSampleStatics.h"
#include "scene/RefusedSceneEdit.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include "../interface/BackgroundScene.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;
using KorvaneTest::ThroughTheWire;

// At namespace scope these constants need no capture, so the lambdas that use them below still
// convert to plain function pointers.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr double Pi = 3.14159265358979323846;

// The plug-in's camera: 90 degrees vertically at aspect 1.5, looking along -z with y up.
I::Camera PlugInItem(std::uint32_t id = 7) {
    return KorvaneTest::CameraDownZ(id, 3, 2);
}

// Works in double throughout, so that the 1e-4 degree tolerance of the callers measures the
// camera's float error and not the helper's own. Neither vector may have length zero, as the
// quotient would be NaN.
double AngleDegrees(const Vector& a, const Vector& b) {
    const double dot = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
    const double lengths = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z) *
                           std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z);
    // Rounding can push the quotient for parallel vectors just above 1, where acos returns NaN;
    // the clamp turns that into an angle of 0.
    return std::acos(std::fmin(1.0, dot / lengths)) * 180.0 / Pi;
}

// The tolerance is absolute and applies to each component by itself. A failure is reported at
// these lines and not at the caller's, so callers that loop add a SCOPED_TRACE to tell the cases
// apart.
void ExpectNear(const Vector& actual, const Vector& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pixel size as a fraction of the image, from which the ray differentials are derived. The
        // two values differ so that a mix-up of the axes shows: on the 3 x 2 plane a pixel is 0.03
        // wide and 0.04 high.
        PixelSampleStatics::width = 1.0f / 100.0f;
        PixelSampleStatics::height = 1.0f / 50.0f;
    }
    void TearDown() override {
        // These globals outlive the test. A camera left active or an abort flag left set would
        // change what the next test sees.
        Globals::ClearActiveCamera();
        Globals::GetScene()->Reset();
        Globals::isAborted = false;
        Globals::invalidated = NoChanges;
    }

    // Passed to the constructor of each camera; it stays empty except in the test about removal,
    // which fills it with nodes by ID.
    SceneNodeMap map_;
};

// Looks at the raw bytes as well as the rebuilt camera. If writer and reader both swapped
// direction and up, the round trip alone would still succeed, while the plug-in's layout would no
// longer match.
TEST_F(CameraTest, TheWireCarriesTheDirectionBeforeTheUpVector) {
    I::Camera item = PlugInItem();
    item.direction = Vector(1, 0, 0);
    item.up = Vector(0, 0, 1);
    MemoryOutput out;
    std::shared_ptr<I::Subclassable> sent = std::make_shared<I::Camera>(item);
    I::Subclassable_Detail::serialize(out, sent);
    // Named after the offset within the item: 4 bytes of ID and 12 of position come before the
    // direction. The type code in front adds another 4, so the copy starts at byte 20.
    float atSixteen[3];
    // The type code, then 16 bytes of item id and position.
    std::memcpy(atSixteen, out.Bytes().data() + 4 + 16, sizeof atSixteen);
    EXPECT_EQ(Vector(atSixteen[0], atSixteen[1], atSixteen[2]), Vector(1, 0, 0));

    const Camera camera(ThroughTheWire(item), map_);
    EXPECT_EQ(camera.GetWorldDirection(), Vector(1, 0, 0));
    EXPECT_EQ(camera.GetWorldUp(), Vector(0, 0, 1));
    EXPECT_EQ(camera.GetWorldRight(), Cross(Vector(1, 0, 0), Vector(0, 0, 1)));
    EXPECT_EQ(camera.GetID(), 7u);
}

// Image positions run from 0 to 1 with (0.5, 0.5) on the view axis. The expected angle is the arc
// tangent of the offset on the plane over the plane's distance of 1: the right edge lies 1.5 out,
// giving about 56.3 degrees, and the corner sqrt(1.5² + 1) = 1.803 out, giving about 61.
TEST_F(CameraTest, PerspectiveRaysMatchTheImagePlane) {
    const Camera camera(ThroughTheWire(PlugInItem()), map_);
    const Vector view(0, 0, -1);
    struct Case {
        float x, y;
        double degreesToView;
    };
    const Case cases[] = {{0.5f, 0.5f, 0},
                          {0.5f, 1, 45},
                          {0.5f, 0, 45},
                          {1, 0.5f, std::atan(1.5) * 180 / Pi},
                          {0, 0.5f, std::atan(1.5) * 180 / Pi},
                          {1, 1, std::atan(std::sqrt(1.5 * 1.5 + 1)) * 180 / Pi}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        const PrimaryEyeRay ray = camera.GenerateRay(c.x, c.y);
        EXPECT_NEAR(AngleDegrees(ray.direction, view), c.degreesToView, 1e-4);
        EXPECT_NEAR(Length(ray.direction), 1, 1e-6);
        EXPECT_EQ(ray.origin, Point(0, 0, 0));
    }
    // Right is +x and the top of the image +y.
    EXPECT_GT(camera.GenerateRay(1, 0.5f).direction.x, 0);
    EXPECT_GT(camera.GenerateRay(0.5f, 1).direction.y, 0);
    EXPECT_TRUE(camera.HasCommonOrigin());
    // A step of 0.01 across the image covers 0.01 * 3 = 0.03 on the plane.
    EXPECT_FLOAT_EQ(camera.GetWorldXDelta(0.01f), 0.03f);
}

// Sets only direction and up, so everything else, the depth range included, comes from the item's
// defaults.
TEST_F(CameraTest, ThePreviewCameraLooksDownMinusZ) {
    I::Camera preview;
    preview.direction = Vector(0, 0, -1);
    preview.up = Vector(0, 1, 0);
    const Camera camera(ThroughTheWire(preview), map_);
    const PrimaryEyeRay ray = camera.GenerateRay(0.5f, 0.5f);
    EXPECT_EQ(ray.direction, Vector(0, 0, -1));
    EXPECT_EQ(ray.nearDistance, 0);
    EXPECT_EQ(ray.farDistance, FLT_MAX);
    // 100 / FLT_MAX is far below float precision, so 1 minus it is exactly 1.
    EXPECT_EQ(camera.CalculateZDepth(100.0f), 1.0f) << "the default far distance is the largest";
}

// Near and far are planes across the view axis, while a ray's limits are measured along the ray.
// The camera therefore divides both by the cosine of the ray's angle: near 1 becomes sqrt(3.25) =
// 1.803 at the right edge and stays 1 in the centre.
TEST_F(CameraTest, ClippingPlanesStayAcrossTheViewAxis) {
    I::Camera item = PlugInItem();
    item.depthRange.nearDistance = 1;
    item.depthRange.farDistance = 10;
    const Camera camera(item, map_);
    // Ray (1, 0.5) leaves at atan 1.5 to the view axis: c = cos(atan 1.5) = 1 / sqrt(3.25).
    const PrimaryEyeRay ray = camera.GenerateRay(1, 0.5f);
    EXPECT_NEAR(ray.nearDistance, std::sqrt(3.25), 1e-5);
    EXPECT_NEAR(ray.farDistance, 10 * std::sqrt(3.25), 1e-4);
    const PrimaryEyeRay centre = camera.GenerateRay(0.5f, 0.5f);
    EXPECT_EQ(centre.nearDistance, 1);
    EXPECT_EQ(centre.farDistance, 10);

    struct Case {
        float distance, depth;
    };
    // Depth falls linearly from 1 at near to 0 at far: 5.5 gives 1 - 4.5 / 9 = 0.5. Distances
    // outside the range are clamped, so 0 gives 1 and 20 gives 0.
    const Case depths[] = {{1, 1}, {5.5f, 0.5f}, {10, 0}, {0, 1}, {20, 0}};
    for (const Case& c : depths)
        EXPECT_FLOAT_EQ(camera.CalculateZDepth(c.distance), c.depth) << c.distance;
    // 5 from the camera: 1 - (5 - 1) / 9.
    EXPECT_FLOAT_EQ(camera.CalculateZDepth(Point(0, 3, -4)), 5.0f / 9.0f);
}

TEST_F(CameraTest, DifferentialsStepOnePixelRightAndDown) {
    const Camera camera(PlugInItem(), map_);
    const PrimaryEyeRay ray = camera.GenerateRay(0.5f, 0.5f);
    // 1/100 of the 3-wide plane to the right; 1/50 of the 2-high plane down.
    const Vector right(0.03f, 0, -1);
    const Vector down(0, -0.04f, -1);
    ExpectNear(ray.differentials.xRay.direction, right / Length(right), 1e-6f);
    ExpectNear(ray.differentials.yRay.direction, down / Length(down), 1e-6f);
    EXPECT_EQ(ray.differentials.xRay.origin, Point(0, 0, 0));
    EXPECT_EQ(ray.differentials.yRay.origin, Point(0, 0, 0));
}

// The scale multiplies the plane but not its distance: 0.1 * 3 * 2 = 0.6 to the left, 0.2 * 2 * 2
// = 0.8 up, and z stays -1.
TEST_F(CameraTest, OffsetsShiftLeftAndUp) {
    I::Camera item = PlugInItem();
    item.imageOffset = Vector2(0.1f, 0.2f);
    item.scale = 2;
    const Camera camera(item, map_);
    const PrimaryEyeRay ray = camera.GenerateRay(0.5f, 0.5f);
    // u = -0.1 and v = +0.2 of the plane, scaled by 2: (-0.6, 0.8) at distance 1.
    const Vector expected(-0.6f, 0.8f, -1);
    ExpectNear(ray.direction, expected / Length(expected), 1e-6f);
}

// Here the image position moves the origin and leaves the direction alone: (1, 0.75) lies 0.5 * 3
// = 1.5 right and 0.25 * 2 = 0.5 up of the camera. The neighbouring rays shift their origins in
// the same way, by 0.03 right and 0.04 down.
TEST_F(CameraTest, OrthographicRaysAreParallel) {
    struct Case {
        const char* name;
        std::int32_t mode;
    };
    // A mode value the enumeration does not name must behave as orthographic, and must survive the
    // wire without being refused.
    const Case cases[] = {{"orthographic", 1}, {"unknown mode 7", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        I::Camera item = PlugInItem();
        item.projection = static_cast<I::Camera::ProjectionMode>(c.mode);
        item.position = Point(0, 0, 5);
        item.depthRange.nearDistance = 1;
        item.depthRange.farDistance = 10;
        const Camera camera(ThroughTheWire(item), map_);
        const PrimaryEyeRay ray = camera.GenerateRay(1, 0.75f);
        EXPECT_EQ(ray.direction, Vector(0, 0, -1));
        ExpectNear(AsVector(ray.origin), Vector(1.5f, 0.5f, 5), 1e-6f);
        EXPECT_EQ(ray.nearDistance, 1) << "not scaled";
        EXPECT_EQ(ray.farDistance, 10);
        ExpectNear(AsVector(ray.differentials.xRay.origin), Vector(1.53f, 0.5f, 5), 1e-6f);
        ExpectNear(AsVector(ray.differentials.yRay.origin), Vector(1.5f, 0.46f, 5), 1e-6f);
        EXPECT_EQ(ray.differentials.yRay.direction, Vector(0, 0, -1));
        EXPECT_FALSE(camera.HasCommonOrigin());
    }
}

// Project has to return the image position a ray was made from, whatever the distance along the
// ray. The node carries both a rotation and a translation, so a missing or wrongly ordered inverse
// shows up.
TEST_F(CameraTest, ProjectInvertsGenerateRayUnderAMovedNode) {
    auto* camera = new Camera(PlugInItem(), map_);
    // Holds a reference to the heap-allocated camera for as long as the test uses the raw pointer.
    SceneNodeRef<SceneNode> held(camera);
    // The left factor applies first. The camera sits at the origin, so the rotation leaves its
    // position alone and the translation alone puts it at (4, -2, 9).
    const Transform moved = Rotation(Normalize(Vector(1, 2, 3)), 0.7f) *
                            Translation(Vector(4, -2, 9));
    camera->SetTransform(moved.GetMatrix());
    ExpectNear(AsVector(camera->GetWorldPosition()), Vector(4, -2, 9), 1e-6f);

    const float positions[][2] = {{0.5f, 0.5f}, {0.1f, 0.9f}, {0.8f, 0.3f}, {0.99f, 0.01f}};
    for (const auto& xy : positions) {
        SCOPED_TRACE(std::to_string(xy[0]) + ", " + std::to_string(xy[1]));
        const PrimaryEyeRay ray = camera->GenerateRay(xy[0], xy[1]);
        // All points on one ray share an image position, so the three distances must give the same
        // x and y.
        for (const float s : {0.5f, 3.0f, 40.0f}) {
            const CameraProjection p = camera->Project(ray.origin + ray.direction * s);
            EXPECT_NEAR(p.x, xy[0], 2e-5f);
            EXPECT_NEAR(p.y, xy[1], 2e-5f);
        }
    }
    // Depth as the camera-space z between near 0 and far: a point 5 in front lies at -5.
    I::Camera ranged = PlugInItem();
    ranged.depthRange.farDistance = 10;
    const Camera rangedCamera(ranged, map_);
    // -5 / (10 - 0) = -0.5. The sign is that of the camera-space z, unlike CalculateZDepth, which
    // yields values from 0 to 1.
    EXPECT_FLOAT_EQ(rangedCamera.Project(Point(0, 0, -5)).depth, -0.5f);
}

// The constructor must throw for each spoiled item. Covered are values that are not finite,
// vectors of length zero, up and direction on one line, which leaves no right vector, and an image
// plane or scale of zero.
TEST_F(CameraTest, UnusableItemsAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(I::Camera&);
    };
    // The factors 2 and -0.5 make sure the parallel check depends neither on length nor on sign. A
    // height of -0.0f compares equal to zero and has to be caught as well.
    const Case cases[] = {
        {"NaN position", [](I::Camera& c) { c.position.x = NaN; }},
        {"zero direction", [](I::Camera& c) { c.direction = Vector(0, 0, 0); }},
        {"zero up", [](I::Camera& c) { c.up = Vector(0, 0, 0); }},
        {"infinite up", [](I::Camera& c) { c.up.y = Inf; }},
        {"NaN plane width", [](I::Camera& c) { c.planeWidth = NaN; }},
        {"infinite offset", [](I::Camera& c) { c.imageOffset.y = -Inf; }},
        {"NaN scale", [](I::Camera& c) { c.scale = NaN; }},
        {"infinite far distance", [](I::Camera& c) { c.depthRange.farDistance = Inf; }},
        {"up along the direction", [](I::Camera& c) { c.up = c.direction * 2.0f; }},
        {"up against the direction", [](I::Camera& c) { c.up = c.direction * -0.5f; }},
        {"a 0 x 0 image plane", [](I::Camera& c) { c.planeWidth = c.planeHeight = 0; }},
        {"an image plane of no width", [](I::Camera& c) { c.planeWidth = 0; }},
        {"an image plane of no height", [](I::Camera& c) { c.planeHeight = -0.0f; }},
        {"perspective scale 0", [](I::Camera& c) { c.scale = 0; }},
        {"orthographic scale 0",
         [](I::Camera& c) {
             c.projection = I::Camera::ProjectionMode::Orthographic;
             c.scale = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        I::Camera item = PlugInItem(12);
        c.spoil(item);
        try {
            Camera camera(ThroughTheWire(item), map_);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            // rfind with start position 0 can match only at the beginning, so this asks whether
            // the message starts with the prefix. The ID in it lets the user find the refused
            // item.
            EXPECT_EQ(std::string(error.what()).rfind("Camera 12 refused: ", 0), 0u)
                << error.what();
        }
    }
}

// ReplaceNodeWith exchanges the values of the two cameras: the node in the scene keeps its
// identity and takes the new state, and the incoming one ends up with the old state.
TEST_F(CameraTest, ReplacementTakesTheNewValues) {
    struct Case {
        const char* name;
        void (*change)(I::Camera&);
        // Whether the change calls for a full retrace while the camera is active. An inactive
        // camera takes the new values too, but reports no changes.
        bool isRetraceWhenActive;
    };
    const Case cases[] = {
        {"leading scalar only", [](I::Camera& c) { c.focalLength = 2; }, false},
        {"position", [](I::Camera& c) { c.position = Point(1, 2, 3); }, true},
        {"up", [](I::Camera& c) { c.up = Vector(1, 1, 0); }, true},
        {"direction", [](I::Camera& c) { c.direction = Vector(0, -1, -1); }, true},
        {"plane width", [](I::Camera& c) { c.planeWidth = 4; }, true},
        {"offset", [](I::Camera& c) { c.imageOffset.y = 0.5f; }, true},
        {"projection", [](I::Camera& c) { c.projection = I::Camera::ProjectionMode::Orthographic; },
         true},
        {"far distance", [](I::Camera& c) { c.depthRange.farDistance = 5; }, true},
        {"nothing", [](I::Camera&) {}, false},
    };
    for (const bool isActive : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (isActive ? ", active" : ", not active"));
            auto* camera = new Camera(PlugInItem(), map_);
            SceneNodeRef<SceneNode> held(camera);
            if (isActive)
                Globals::SetActiveCamera(camera);
            I::Camera changed = PlugInItem();
            c.change(changed);
            Camera incoming(changed, map_);
            // The expected cameras are built separately because the call alters both cameras that
            // take part in it.
            const Camera expectedNew(changed, map_);
            const Camera expectedOld(PlugInItem(), map_);

            const SceneChangeInvalidation result = camera->ReplaceNodeWith(&incoming);
            EXPECT_EQ(result.RequiresFullRetrace(), isActive && c.isRetraceWhenActive);
            EXPECT_EQ(result.HasNoChanges(), !(isActive && c.isRetraceWhenActive));
            EXPECT_TRUE(*camera == expectedNew) << "takes the new values";
            EXPECT_TRUE(incoming == expectedOld) << "hands over the old ones";
            EXPECT_EQ(camera->GetWorldPosition(), expectedNew.GetWorldPosition());
            EXPECT_EQ(camera->GetWorldDirection(), expectedNew.GetWorldDirection());
            // Ends each round without an active camera, so that the inactive rounds really start
            // with none.
            Globals::ClearActiveCamera();
        }
    }
}

TEST_F(CameraTest, ReplacementByAnotherKindIsRefused) {
    Camera camera(PlugInItem(), map_);
    // Has the same ID as the camera, so the refusal can only come from the different kind of node.
    SceneNode other(7);
    EXPECT_THROW(camera.ReplaceNodeWith(&other), RefusedSceneEdit);
    // Replacing a camera by itself must be harmless and counts as no change.
    EXPECT_TRUE(camera.ReplaceNodeWith(&camera).HasNoChanges());
}

// When the active camera leaves the scene, the remaining camera with the highest ID takes over.
// With none left there is no active camera and rendering is aborted.
TEST_F(CameraTest, RemovingTheActiveCameraHandsOverToTheHighestID) {
    for (const std::uint32_t id : {3u, 5u, 9u})
        map_[id] = SceneNodeRef<SceneNode>(new Camera(PlugInItem(id), map_));
    // Node 12 has the highest ID but is no camera, so the handover must pass it over and choose 9.
    map_[12] = SceneNodeRef<SceneNode>(new SceneNode(12));
    auto* active = static_cast<Camera*>(map_[5].get());
    Globals::SetActiveCamera(active);

    EXPECT_TRUE(active->RemoveFromScene(map_).RequiresFullRetrace());
    EXPECT_EQ(Globals::GetActiveCamera(), map_[9].get());
    EXPECT_EQ(map_.count(5), 0u);

    auto* last = static_cast<Camera*>(map_[9].get());
    // Leaves 9 as the only camera, so that removing it finds no successor.
    map_.erase(3);
    EXPECT_TRUE(last->RemoveFromScene(map_).RequiresFullRetrace());
    EXPECT_EQ(Globals::GetActiveCamera(), nullptr);
    EXPECT_TRUE(Globals::isAborted);

    // Removing a camera that is not active must report no changes, even when no camera is active
    // at all.
    auto* inactive = new Camera(PlugInItem(20), map_);
    map_[20] = SceneNodeRef<SceneNode>(inactive);
    EXPECT_TRUE(inactive->RemoveFromScene(map_).HasNoChanges());
}

// The cached frame has to follow the node's transform: direction, side vector and generated rays
// must all agree after the turn.
TEST_F(CameraTest, MovingTheActiveCameraRetracesAndTurnsItsFrame) {
    auto* camera = new Camera(PlugInItem(), map_);
    SceneNodeRef<SceneNode> held(camera);
    EXPECT_TRUE(camera->SetTransform(Translation(Vector(1, 0, 0)).GetMatrix()).HasNoChanges())
        << "not active";
    Globals::SetActiveCamera(camera);
    const Transform turn = Rotation(Vector(0, 1, 0), float(Pi / 2));
    EXPECT_TRUE(camera->SetTransform(turn.GetMatrix()).RequiresFullRetrace());
    // Uses the same transform for the expected value, so the test does not depend on which way a
    // positive angle turns. The y axis is unchanged by this rotation and can serve as up below.
    const Vector turned = Vector(0, 0, -1) * turn;
    ExpectNear(camera->GetWorldDirection(), turned, 1e-6f);
    ExpectNear(camera->GetCameraFrame().viewDirection, turned, 1e-6f);
    ExpectNear(camera->GetCameraFrame().sideVector, Cross(turned, Vector(0, 1, 0)), 1e-6f);
    ExpectNear(camera->GenerateRay(0.5f, 0.5f).direction, turned, 1e-6f);
}

TEST_F(CameraTest, ExplicitValuesTakeTheDefaults) {
    // This constructor takes up before direction, the reverse of the wire order. Both are passed
    // unnormalised on purpose, with lengths 2 and 4.
    const Camera camera(Point(1, 2, 3), Vector(0, 2, 0), Vector(0, 0, -4), 1, 3, 2, 1,
                        Camera::ProjectionMode::Perspective);
    // Shows that the comparison notices a difference, which gives the equality below its meaning.
    EXPECT_FALSE(camera == Camera(PlugInItem(), map_)) << "the position differs";
    I::Camera same = PlugInItem();
    same.position = Point(1, 2, 3);
    EXPECT_TRUE(camera == Camera(same, map_)) << "vectors normalised, offset 0, scale 1, range";
    EXPECT_EQ(camera.GenerateRay(0.5f, 0.5f).direction, Vector(0, 0, -1));
}

} // namespace
