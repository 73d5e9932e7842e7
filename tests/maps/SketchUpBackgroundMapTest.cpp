/*
 * Checks a background that fades from ground colour to sky colour across a horizon, whose height
 * in the image depends on the active camera. The fixture builds a camera from eye height, pitch
 * and projection and makes it the global active one; the map is then looked up at chosen heights
 * v, with 0 at the bottom edge and 1 at the top. A camera has to be active before a lookup,
 * otherwise only the plain background colour comes back. As the camera is global state, the
 * fixture clears it when each test ends.
 */
#include "maps/SketchUpBackgroundMap.h"

#include "TestMaps.h"
#include "interface/Camera.h"
#include "interface/Maps.h"
#include "scene/Camera.h"
#include "scene/SceneGlobals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using namespace Vorel;
using KorvaneTest::Record;
using Projection = Interface::Camera::ProjectionMode;

const Colour Background(0.1f, 0.2f, 0.3f, 0.9f);
const Colour Sky(0.2f, 0.4f, 0.6f, 0.8f);
const Colour Ground(0.4f, 0.2f, 0.0f, 0.7f);
// The fade changes only the colour channels and keeps the alpha. Ground red is 0.5 * 0.4 + 0.5 =
// 0.7, and sky red is 0.24 * 0.2 + 0.745 = 0.793.
const Colour GroundAtHorizon(0.7f, 0.6f, 0.5f, 0.7f);    // 0.5 ground + 0.5
const Colour SkyAtHorizon(0.793f, 0.841f, 0.889f, 0.8f); // 0.24 sky + 0.745

void ExpectColour(const Colour& c, const Colour& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(c.r, expected.r, tolerance);
    EXPECT_NEAR(c.g, expected.g, tolerance);
    EXPECT_NEAR(c.b, expected.b, tolerance);
    EXPECT_NEAR(c.a, expected.a, tolerance);
}

class SketchUpBackgroundMapTest : public testing::Test {
protected:
    // The body runs before camera_ is destroyed, so the global camera is cleared while the fixture
    // still holds its reference, and the next test starts with none active.
    ~SketchUpBackgroundMapTest() override { Globals::ClearActiveCamera(); }

    // Eye at the height, looking along +y pitched up by the angle; image plane one unit high at
    // distance 1.
    void Look(float eyeHeight, float pitchRadians, Projection projection = Projection::Perspective,
              float scale = 1, float verticalOffset = 0) {
        Interface::Camera item;
        item.position = Point(0, 0, eyeHeight);
        item.direction = Vector(0, std::cos(pitchRadians), std::sin(pitchRadians));
        // The direction turned by a quarter circle in the y-z plane, so the two stay perpendicular
        // unit vectors at every pitch.
        item.up = Vector(0, -std::sin(pitchRadians), std::cos(pitchRadians));
        item.planeHeight = 1;
        item.planeDistance = 1;
        item.scale = scale;
        item.imageOffset = Vector2(0, verticalOffset);
        item.projection = projection;
        Activate(item);
    }

    // An empty optional means that the colour was not given, which differs from giving black: that
    // side then shows the background colour.
    static SketchUpBackgroundMap Map(std::optional<Colour> sky, std::optional<Colour> ground) {
        Interface::Maps::SketchUpBackground protocol(Background, sky, ground);
        return SketchUpBackgroundMap(protocol, SceneNodeMap());
    }

    // Only v varies, because the expected colours change with height alone; u is an arbitrary
    // fixed value.
    static Colour At(const SketchUpBackgroundMap& map, float v) {
        return map(SimpleShadingContext(Record(0.3f, v)));
    }

    // The render state holds the active camera by a strong reference, as the scene does.
    void Activate(const Interface::Camera& item) {
        SceneNodeMap nodes;
        // The new camera gets its owner here first, and only then is its raw pointer passed to the
        // globals.
        camera_ = SceneNodeRef<Camera>(new Camera(item, nodes));
        Globals::SetActiveCamera(camera_.get());
    }

    SceneNodeRef<Camera> camera_;
};

// With the horizon at 0.5, v = 0.25 is halfway through the ground, so red is (0.4 + 0.7) / 2 =
// 0.55. The horizon itself counts as ground, and the sky begins just above it.
TEST_F(SketchUpBackgroundMapTest, LevelCameraFadesToTheHorizonAtHalfHeight) {
    Look(1.5f, 0);
    const SketchUpBackgroundMap map = Map(Sky, Ground);
    struct Case {
        float v;
        Colour expected;
    };
    const Case cases[] = {
        {0.0f, Ground},
        {0.25f, Colour(0.55f, 0.4f, 0.25f, 0.7f)},
        {0.5f, GroundAtHorizon},
        {0.5001f, SkyAtHorizon},
        {0.75f, Colour(0.4965f, 0.6205f, 0.7445f, 0.8f)},
        {1.0f, Sky},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        // At 0.5001 the sky has already faded by 0.0002 of its way, which moves red by about
        // 0.00012, so the default tolerance would be too tight.
        ExpectColour(At(map, c.v), c.expected, 2e-4f);
    }
}

TEST_F(SketchUpBackgroundMapTest, HorizonFollowsThePitch) {
    // Pitched up by a, the horizon lies the chord 2 sin(a / 2) below the centre; pitched down, as
    // far above it.
    for (const float pitch : {0.2f, -0.3f, 0.5f}) {
        SCOPED_TRACE(pitch);
        Look(1, pitch);
        // A pitch of 0.2 gives 0.5 - 2 sin(0.1), about 0.300, and -0.3 gives about 0.799. At 0.5
        // the horizon is only about 0.005 above the bottom edge.
        const float horizon = 0.5f - std::copysign(2 * std::sin(std::abs(pitch) / 2), pitch);
        const SketchUpBackgroundMap map = Map(Sky, Ground);
        // The step away from the horizon is a thousandth of the ground's or sky's own height, so
        // the lookup stays inside the image even where the ground strip is very thin.
        ExpectColour(At(map, horizon * (1 - 1e-3f)), GroundAtHorizon, 2e-3f);
        ExpectColour(At(map, horizon + (1 - horizon) * 1e-3f), SkyAtHorizon, 2e-3f);
    }
}

// A missing colour, or an eye below the ground, leaves the background colour on that side. A
// tilted parallel camera sees no horizon, so one unfaded colour fills the whole image: looking
// down gives ground even at v = 0.9.
TEST_F(SketchUpBackgroundMapTest, WhereTheBackgroundColourShows) {
    struct Case {
        const char* name;
        bool hasSky, hasGround;
        float eyeHeight, pitch;
        Projection projection;
        float v;
        Colour expected;
    };
    const Case cases[] = {
        {"only a background colour, below", false, false, 1, 0, Projection::Perspective, 0.2f,
         Background},
        {"only a background colour, above", false, false, 1, 0, Projection::Perspective, 0.8f,
         Background},
        {"no ground colour", true, false, 1, 0, Projection::Perspective, 0.2f, Background},
        {"no sky colour", false, true, 1, 0, Projection::Perspective, 0.8f, Background},
        {"eye below the ground", true, true, -1, 0, Projection::Perspective, 0.2f, Background},
        {"parallel, looking down", true, true, 5, -0.5f, Projection::Orthographic, 0.9f, Ground},
        {"parallel, looking up", true, true, 5, 0.5f, Projection::Orthographic, 0.1f, Sky},
        {"parallel, down, no ground", true, false, 5, -0.5f, Projection::Orthographic, 0.9f,
         Background},
        {"straight up", true, true, 1, 1.5707964f, Projection::Perspective, 0.1f, Sky},
        {"straight down", true, true, 1, -1.5707964f, Projection::Perspective, 0.9f, Ground},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Look(c.eyeHeight, c.pitch, c.projection);
        // The cosine of the float nearest to a right angle is tiny but not zero, so Look would
        // leave a slight horizontal direction. The camera it made is replaced by one with an exact
        // vertical direction and an up vector that is not parallel to it.
        if (std::abs(c.pitch) > 1.5f) {
            // Exactly vertical: no horizontal direction under the view.
            Interface::Camera item;
            item.position = Point(0, 0, c.eyeHeight);
            item.direction = Vector(0, 0, c.pitch > 0 ? 1.0f : -1.0f);
            item.up = Vector(0, 1, 0);
            Activate(item);
        }
        const SketchUpBackgroundMap map =
            Map(c.hasSky ? std::optional<Colour>(Sky) : std::nullopt,
                c.hasGround ? std::optional<Colour>(Ground) : std::nullopt);
        ExpectColour(At(map, c.v), c.expected);
    }
}

// A parallel camera puts the horizon at 0.5 - eye height / (height factor x scale).
TEST_F(SketchUpBackgroundMapTest, ParallelCameraPlacesTheHorizonByEyeHeight) {
    // Eye height 0.25 with factor and scale 1 puts the horizon at 0.5 - 0.25 = 0.25, so v = 0.125
    // is halfway through the ground.
    Look(0.25f, 0, Projection::Orthographic);
    const SketchUpBackgroundMap map = Map(Sky, Ground);
    ExpectColour(At(map, 0.25f), GroundAtHorizon);
    ExpectColour(At(map, 0.125f), Colour(0.55f, 0.4f, 0.25f, 0.7f));
}

TEST_F(SketchUpBackgroundMapTest, DegenerateHorizonsStayFinite) {
    // Built once, before any camera is set, and used under each of them: the horizon has to follow
    // the camera active at the lookup, not the one at construction.
    const SketchUpBackgroundMap map = Map(Sky, Ground);
    Globals::ClearActiveCamera();
    ExpectColour(At(map, 0.2f), Background); // no camera

    // Eye height 0.5 under a parallel camera: the horizon is the bottom edge, where a lookup is
    // the horizon's tone rather than 0 / 0.
    Look(0.5f, 0, Projection::Orthographic);
    ExpectColour(At(map, 0.0f), GroundAtHorizon);
    ExpectColour(At(map, 0.5f), Colour(0.4965f, 0.6205f, 0.7445f, 0.8f));

    // The top edge as the horizon: lookups beyond it (an untiled map) are the horizon's tone.
    Look(-0.5f, 0, Projection::Orthographic);
    // The sky has no height left here, so the lookup's distance of 0.5 above the horizon would be
    // divided by 0; the check asks only for finite colour channels.
    const Colour beyond = At(map, 1.5f);
    EXPECT_TRUE(std::isfinite(beyond.r) && std::isfinite(beyond.g) && std::isfinite(beyond.b));
}

} // namespace
