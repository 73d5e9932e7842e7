/*
 * Tests the part that 2D maps share: choosing a coordinate source, transforming and binding the
 * coordinates, noise, bump normals and replacement by another node. A stub context answers each
 * coordinate source with its own numbers, so a result shows which one was read. Most tests build a
 * protocol, make a small map from it and call one step directly; the transform writes its result
 * back into the caller's coordinates. The replacement tests work on reference-held nodes instead,
 * since there two maps exchange their contents.
 */
#include "maps/ColourMap2D.h"

#include "TestMaps.h"
#include "maps/ConstantMap.h"
#include "scene/RefusedSceneEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace Vorel;
using KorvaneTest::MonoUMap;
using KorvaneTest::ProtocolMap;
using KorvaneTest::Record;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// Every source gives a record of its own, told apart by u.
class SourcesContext final : public ShadingContext {
public:
    explicit SourcesContext(bool environment = false) : environment_(environment) {}
    UVWParameter GetUVWParameter(int channel) const override {
        // The channel is readable from u, channel 2 giving 12, and v, w and the three widths all
        // differ, so a swapped axis shows up in the result.
        UVWParameter p = Record(10.0f + float(channel), 0.5f, 0.25f);
        p.widthU = 0.1f;
        p.widthV = 0.2f;
        p.widthW = 0.3f;
        p.zeroFootprint = true;
        return p;
    }
    UVWParameter GetObjectSpaceUVWParameter() const override { return Record(2, 0, 0); }
    UVWParameter GetWorldSpaceUVWParameter() const override { return Record(3, 0, 0); }
    UVWParameter GetProjectiveUVWParameter(int channel) const override {
        return Record(40.0f + float(channel), 0, 0);
    }
    bool IsEnvironment() const override { return environment_; }
    // Only channel 3 counts as rear projected, which the rear projection checks further down
    // depend on.
    bool IsRearProjectedUVW(int channel) const override { return channel == 3; }
    Point GetObjectSpacePosition() const override { return Point(); }
    Point GetWorldSpacePosition() const override { return Point(); }

private:
    bool environment_;
};

TEST(ColourMap2D, CoordinateSourceAndPlane) {
    struct Case {
        const char* name;
        int uvwSource;
        int uvwPlane;
        bool environment;
        Coord uvw;
        float widthU;
        bool zeroFootprint;
    };
    // Sources 0 and 1 both read the map channel, and a source outside 0 to 4 gives a zero record.
    // An environment context overrides the source: source 2 would give u 2, but the mapping
    // channel 3 gives 13. Planes 1 and 2 move the widths along with their axes, so widthU becomes
    // v's 0.2 or w's 0.3, and they drop the zero-footprint flag.
    const Case cases[] = {
        {"explicit channel 0", 0, 0, false, {12, 0.5f, 0.25f}, 0.1f, true},
        {"explicit channel 1", 1, 0, false, {12, 0.5f, 0.25f}, 0.1f, true},
        {"object space", 2, 0, false, {2, 0, 0}, 0, false},
        {"world space", 3, 0, false, {3, 0, 0}, 0, false},
        {"projective", 4, 0, false, {42, 0, 0}, 0, false},
        {"unknown source 5", 5, 0, false, {0, 0, 0}, 0, false},
        {"negative source", -1, 0, false, {0, 0, 0}, 0, false},
        {"environment reads its mapping", 2, 0, true, {13, 0.5f, 0.25f}, 0.1f, true},
        {"plane 1 is (v, w, u)", 0, 1, false, {0.5f, 0.25f, 12}, 0.2f, false},
        {"plane 2 is (w, u, v)", 0, 2, false, {0.25f, 12, 0.5f}, 0.3f, false},
        {"other planes keep it", 0, 7, false, {12, 0.5f, 0.25f}, 0.1f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolMap protocol;
        protocol.coordinates.uvwSource = c.uvwSource;
        protocol.coordinates.uvwPlane = c.uvwPlane;
        // The channel and the environment mapping differ so that 12, 42 and 13 can't be mistaken
        // for one another.
        protocol.coordinates.mapChannel = 2;
        protocol.coordinates.environmentMapping = 3;
        const MonoUMap map(protocol);
        const UVWParameter p = map.GetUVWParameter(SourcesContext(c.environment));
        EXPECT_EQ(p.uvw.u, c.uvw.u);
        EXPECT_EQ(p.uvw.v, c.uvw.v);
        EXPECT_EQ(p.uvw.w, c.uvw.w);
        EXPECT_FLOAT_EQ(p.widthU, c.widthU);
        EXPECT_EQ(p.zeroFootprint, c.zeroFootprint);
    }
}

TEST(ColourMap2D, RangeBinding) {
    enum Mode { Plain, Mirror, Tile };
    struct Case {
        Mode mode;
        float u;
        bool onMap;
        float boundU;
    };
    // Tiling keeps the fractional part, so -0.25 becomes 0.75. Mirroring folds it to 1 - |2 * f -
    // 1|: 0.75 gives 0.5, and 0.5 gives the peak of 1. Without either, both 0 and 1 are still on
    // the map and anything beyond is off. A coordinate that isn't finite is off in all modes,
    // since it has no fractional part to keep.
    const Case cases[] = {
        {Mirror, 0.25f, true, 0.5f}, {Mirror, 0.5f, true, 1.0f}, {Mirror, 0.75f, true, 0.5f},
        {Mirror, 1.25f, true, 0.5f}, {Tile, 1.25f, true, 0.25f}, {Tile, -0.25f, true, 0.75f},
        {Plain, 1.0f, true, 1.0f},   {Plain, 1.0001f, false, 0}, {Plain, -0.0001f, false, 0},
        {Plain, NaN, false, 0},      {Mirror, NaN, false, 0},    {Tile, NaN, false, 0},
        {Tile, Inf, false, 0},       {Mirror, -Inf, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", u " << c.u);
        ProtocolMap protocol;
        protocol.coordinates.mirrorU = c.mode == Mirror;
        protocol.coordinates.tileU = c.mode == Tile;
        const MonoUMap map(protocol);
        UVWParameter p = Record(c.u, 0.5f);
        EXPECT_EQ(map.TransformCoordinates(p, true), c.onMap);
        // Off the map the bound value is left open, so the zeros in those rows are not compared.
        if (c.onMap) {
            EXPECT_FLOAT_EQ(p.uvw.u, c.boundU);
        }
    }

    // V is bound on its own, after U.
    ProtocolMap protocol;
    protocol.coordinates.tileV = true;
    const MonoUMap map(protocol);
    // 2.75 tiles to 0.75, while u has to lie within 0 to 1 already because only V tiles.
    float u = 0.5f, v = 2.75f;
    EXPECT_TRUE(map.BindCoordinatesToRange(u, v, true));
    EXPECT_FLOAT_EQ(v, 0.75f);
    // V is still fine here; the untiled U alone makes the call fail.
    u = 1.5f;
    EXPECT_FALSE(map.BindCoordinatesToRange(u, v, true));
}

TEST(ColourMap2D, TransformAboutThePivotAndFootprint) {
    struct Case {
        const char* name;
        void (*set)(Interface::CoordinateParams&);
        float u, v;
        float expectU, expectV;
    };
    // Offsets are subtracted: 0.35 - 0.1 = 0.25 and 0.5 + 0.2 = 0.7. Scaling works on the distance
    // from the pivot, which is 0.5 unless rotateAboutOrigin is set: (0.75 - 0.5) * 2 + 0.5 = 1
    // about the centre, but 0.25 * 2 = 0.5 about the origin.
    const Case cases[] = {
        {"no rotation, unit scale", [](Interface::CoordinateParams&) {}, 0.3f, 0.7f, 0.3f, 0.7f},
        {"offset only",
         [](Interface::CoordinateParams& c) {
             c.offsetU = 0.1f;
             c.offsetV = -0.2f;
         },
         0.35f, 0.5f, 0.25f, 0.7f},
        {"scale about the centre", [](Interface::CoordinateParams& c) { c.scaleU = 2; }, 0.75f,
         0.5f, 1.0f, 0.5f},
        {"scale about the origin",
         [](Interface::CoordinateParams& c) {
             c.scaleU = 2;
             c.rotateAboutOrigin = true;
         },
         0.25f, 0.5f, 0.5f, 0.5f},
        // Row vectors: (1, 0) turns to (0, 1) about w; d = (0.5, 0, -0.5) from the centre.
        {"quarter turn about w",
         [](Interface::CoordinateParams& c) { c.rotationW = float(M_PI / 2); }, 1.0f, 0.5f, 0.5f,
         1.0f},
        // The w offset reaches u through a turn about v (w turns into u): w enters as
        // -offsetW - pivot.
        {"w offset through a turn about v",
         [](Interface::CoordinateParams& c) {
             c.rotationV = float(M_PI / 2);
             c.offsetW = 0.25f;
             c.rotateAboutOrigin = true;
         },
         0.0f, 0.0f, -0.25f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolMap protocol;
        c.set(protocol.coordinates);
        const MonoUMap map(protocol);
        float u = c.u, v = c.v;
        // Both coordinates are changed in place, and also when they end up off the map: the last
        // row leaves u at -0.25.
        map.TransformCoordinates(u, v, true);
        EXPECT_NEAR(u, c.expectU, 1e-6f);
        EXPECT_NEAR(v, c.expectV, 1e-6f);
    }

    ProtocolMap protocol;
    protocol.coordinates.scaleU = 2;
    protocol.coordinates.scaleV = 3;
    protocol.coordinates.scaleW = 4;
    protocol.coordinates.blur = 1.5f;
    protocol.coordinates.blurOffset = 0.01f;
    const MonoUMap map(protocol);
    // One width of 0.1 goes in for all three axes, so the different results come from the scales
    // alone: 0.31, 0.46 and 0.61. Blur multiplies the scaled width and the blur offset is added
    // last. U ends at (5 - 0.5) * 2 + 0.5 = 9.5, far off the map.
    UVWParameter p = Record(5, 0.5f, 0.75f, 0.1f);
    EXPECT_FALSE(map.TransformCoordinates(p, true)) << "off the map: widths are set all the same";
    EXPECT_FLOAT_EQ(p.widthU, 0.1f * 2 * 1.5f + 0.01f);
    EXPECT_FLOAT_EQ(p.widthV, 0.1f * 3 * 1.5f + 0.01f);
    EXPECT_FLOAT_EQ(p.widthW, 0.1f * 4 * 1.5f + 0.01f);
    EXPECT_EQ(p.uvw.w, 0.75f) << "w is left as it was";
}

TEST(ColourMap2D, NoiseDisplacement) {
    struct Case {
        const char* name;
        bool enabled;
        float amount;
        float size;
        bool moves;
    };
    // Any one of the switch, the amount and the size is enough to turn the noise off.
    const Case cases[] = {
        {"off", false, 1, 0.3f, false},
        {"amount 0", true, 0, 0.3f, false},
        {"size 0", true, 1, 0, false},
        {"on", true, 1, 0.3f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolMap protocol;
        protocol.noiseEnabled = c.enabled;
        protocol.noiseAmount = c.amount;
        protocol.noiseSize = c.size;
        protocol.noiseLevels = 3;
        const MonoUMap map(protocol);
        float u = 0.37f, v = 0.61f;
        map.TransformCoordinates(u, v, true);
        EXPECT_TRUE(std::isfinite(u) && std::isfinite(v));
        // The comparison is exact, so with the noise off a default transform must hand back the
        // very same floats.
        EXPECT_EQ(u != 0.37f || v != 0.61f, c.moves);
    }

    // Without animation the phase is ignored.
    ProtocolMap still, stillOtherPhase, animated;
    for (ProtocolMap* p : {&still, &stillOtherPhase, &animated}) {
        p->noiseEnabled = true;
        p->noiseAmount = 1;
        p->noiseSize = 0.3f;
        p->noiseLevels = 3;
    }
    // The first two maps differ in phase alone, and the last two in the animation flag alone, so
    // each comparison below isolates one setting.
    stillOtherPhase.noisePhase = 5.5f;
    animated.noisePhase = 5.5f;
    animated.noiseAnimated = true;
    float u[3], v[3];
    const ProtocolMap* maps[3] = {&still, &stillOtherPhase, &animated};
    for (int i = 0; i < 3; ++i) {
        u[i] = 0.37f;
        v[i] = 0.61f;
        MonoUMap(*maps[i]).TransformCoordinates(u[i], v[i], true);
    }
    EXPECT_EQ(u[0], u[1]);
    EXPECT_EQ(v[0], v[1]);
    EXPECT_TRUE(u[0] != u[2] || v[0] != v[2]) << "an animated phase moves the noise";
}

TEST(ColourMap2D, MonoChannelAndRearProjection) {
    const MonoUMap map;
    // Both values fit the mean of the three colours times alpha: 1 * 0.5 here, and 0.6 * 1 in the
    // next line.
    EXPECT_FLOAT_EQ(map.MakeMonoChannel(Colour(1, 1, 1, 0.5f)), 0.5f);
    EXPECT_FLOAT_EQ(map.MakeMonoChannel(Colour(0.3f, 0.6f, 0.9f, 1)), 0.6f);

    ProtocolMap protocol;
    protocol.coordinates.mapChannel = 3;
    EXPECT_FALSE(MonoUMap(protocol).IsRearProjectedUVW(SourcesContext()))
        << "only asked when the map checks";
    // With the check on, the context's answer for the map's own channel decides: channel 3 is rear
    // projected, channel 1 isn't.
    protocol.coordinates.checkRearProjection = true;
    EXPECT_TRUE(MonoUMap(protocol).IsRearProjectedUVW(SourcesContext()));
    protocol.coordinates.mapChannel = 1;
    EXPECT_FALSE(MonoUMap(protocol).IsRearProjectedUVW(SourcesContext()));
}

TEST(ColourMap2D, BumpSample) {
    struct Case {
        const char* name;
        float width;
        float amount;
        Vector expected;
    };
    // The normal is (-s, 0, 1) scaled to length 1, with s = 0.01 * amount for this map. Amount 1
    // gives x = -0.01 / sqrt(1.0001), about -0.0099995; amount 100 gives s = 1 and so -1 /
    // sqrt(2).
    const Case cases[] = {
        {"width 0 steps 0.01", 0, 1, {-0.0099995f, 0, 0.99995f}},
        {"width not finite steps 0.01", NaN, 1, {-0.0099995f, 0, 0.99995f}},
        // The slope is per unit of u whatever the step, so a wider step gives the same answer.
        {"width 0.5", 0.5f, 1, {-0.0099995f, 0, 0.99995f}},
        {"amount scales the slope", 0, 100, {-0.70710678f, 0, 0.70710678f}},
    };
    const MonoUMap map;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector n =
            map.BumpSample(SimpleShadingContext(Record(0.3f, 0.2f, 0, c.width)), c.amount);
        EXPECT_NEAR(n.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(n.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(n.z, c.expected.z, 1e-6f);
    }
    // A constant has no slope, so even an amount of 3 must leave the normal exactly upright.
    const Vector flat =
        ConstantMap(Colour(0.4f, 0.5f, 0.6f, 1)).BumpSample(SimpleShadingContext(Record(0, 0)), 3);
    EXPECT_EQ(flat.x, 0.0f);
    EXPECT_EQ(flat.y, 0.0f);
    EXPECT_EQ(flat.z, 1.0f);
}

// The base part's comparison, through a kind that adds nothing of its own.
TEST(ColourMap2D, ReplacementByTheSameKindComparesTheSharedParameters) {
    struct Case {
        const char* name;
        void (*set)(ProtocolMap&);
        bool changes;
    };
    // A difference in any one of these fields asks for a full retrace, the spare field included.
    // NaN differs from itself, so a map with a NaN parameter counts as changed.
    const Case cases[] = {
        {"equal", [](ProtocolMap&) {}, false},
        {"blur only", [](ProtocolMap& m) { m.coordinates.blur = 2; }, true},
        {"a spare field", [](ProtocolMap& m) { m.coordinates.mappingValue2 = 1; }, true},
        {"noise phase", [](ProtocolMap& m) { m.noisePhase = 0.5f; }, true},
        {"rotation", [](ProtocolMap& m) { m.coordinates.rotationU = 0.5f; }, true},
        {"NaN offset never compares equal", [](ProtocolMap& m) { m.coordinates.offsetU = NaN; },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolMap sent;
        c.set(sent);
        SceneNodeRef<ColourMap2D> map(new MonoUMap(ProtocolMap()));
        SceneNodeRef<ColourMap2D> replacement(new MonoUMap(sent));
        // The two nodes trade parameters and the map itself stays in place, which is why the
        // replacement can be checked for the old values afterwards.
        EXPECT_EQ(map->ReplaceNodeWith(replacement.get()).RequiresFullRetrace(), c.changes);
        // Either way the replacement is left with the values the map had.
        EXPECT_TRUE(replacement->GetCoordinateParams() == ProtocolMap().coordinates);
        EXPECT_TRUE(replacement->GetNoiseParams() == MonoUMap(ProtocolMap()).GetNoiseParams());
    }

    // The transform follows the rotation it was built from.
    ProtocolMap turned;
    // A transform left behind while the parameters moved would still return (1, 0.5); the quarter
    // turn about the centre gives (0.5, 1).
    turned.coordinates.rotationW = float(M_PI / 2);
    SceneNodeRef<ColourMap2D> map(new MonoUMap(ProtocolMap()));
    SceneNodeRef<ColourMap2D> replacement(new MonoUMap(turned));
    map->ReplaceNodeWith(replacement.get());
    float u = 1.0f, v = 0.5f;
    map->TransformCoordinates(u, v, true);
    EXPECT_NEAR(u, 0.5f, 1e-6f);
    EXPECT_NEAR(v, 1.0f, 1e-6f);
    // The replacement must now hold the unrotated transform, whose first entry is 1; for a quarter
    // turn it would be about 0.
    EXPECT_FLOAT_EQ(replacement->GetUVWTransform().GetMatrix()(0, 0), 1.0f);
}

TEST(ColourMap2D, ANodeThatIsNotAMapIsRefusedUnchanged) {
    SceneNodeRef<ColourMap2D> map(new ConstantMap(Colour(1, 0, 0, 1)));
    // A bare scene node has no map parameters to trade, so the call must throw before it touches
    // anything.
    SceneNodeRef<SceneNode> plain(new SceneNode(7));
    const SceneNodeRef<SceneNode> other(map.get());
    EXPECT_THROW(map->ReplaceNodeWith(plain.get()), RefusedSceneEdit);
    EXPECT_EQ(other.get(), map.get()) << "no reference moved";
    // Replacing a map with itself is accepted and reports no change.
    EXPECT_TRUE(map->ReplaceNodeWith(map.get()).HasNoChanges());
}

} // namespace
