/*
 * Tests the sources from which texture maps read their coordinates: a point on a surface, a
 * direction into the environment, and a fixed record. For surfaces, a small fake object and a fake
 * flat face supply positions and derivatives that can be worked out by hand, and the context turns
 * pixel steps into footprint widths. For environments, a direction is first mapped to u and v, and
 * the widths come from the differences to the neighbouring directions. The expected numbers follow
 * from the geometry of each case.
 */
#include "maps/EnvironmentShadingContext.h"
#include "maps/MaterialShadingContext.h"
#include "maps/SimpleShadingContext.h"
#include "maps/TextureCoordFromDirection.h"

#include "core/Scaling.h"
#include "core/Transform.h"
#include "core/Translation.h"
#include "scene/BoundingBox.h"
#include "scene/Intersectable.h"
#include "scene/Primitive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace Vorel;

constexpr float Inf = std::numeric_limits<float>::infinity();

// Stands in for a scene object and supplies nothing but its transform. It is never hit by a ray
// and reports a default-constructed box, so boxes used by the tests come from the face instead.
class PlacedObject final : public Intersectable {
public:
    explicit PlacedObject(const Transform& toWorld) : toWorld_(toWorld) {}
    bool Intersect(Ray&) const override { return false; }
    Float4 Intersect(RayQuad&) const override { return Float4(); }
    BoundingBox GetBoundingBox() const override { return BoundingBox(); }
    const Transform& TransformToWorldSpace() const override { return toWorld_; }

private:
    Transform toWorld_;
};

// A flat face p = origin + s * edgeS + t * edgeT whose UVs change by dUVWdS and dUVWdT per unit of
// s and t, and whose channel 1 holds projected coordinates twice the UVs.
class UVFace final : public Primitive {
public:
    // Keeps a plain pointer to the owner, which has to outlive the face.
    UVFace(const Intersectable* owner, Coord dS, Coord dT) : owner_(owner), dS_(dS), dT_(dT) {}
    Material* PrivateGetMaterial() const override { return nullptr; }
    const Intersectable* GetIntersectable() const override { return owner_; }
    Point GetPosition(const Point2& st) const override {
        return Point(origin.x + st.x * edgeS.x + st.y * edgeT.x,
                     origin.y + st.x * edgeS.y + st.y * edgeT.y,
                     origin.z + st.x * edgeS.z + st.y * edgeT.z);
    }
    Normal GetNormal(const Point2&) const override { return {0, 0, 1}; }
    Normal GetGeometricNormal() const override { return {0, 0, 1}; }
    Coord GetUV(const Point2& st, unsigned) const override {
        return {st.x * dS_.u + st.y * dT_.u, st.x * dS_.v + st.y * dT_.v, 0};
    }
    // Doubled values and w = 1 make the projected coordinates distinguishable from the plain ones,
    // while the derivatives below stay those of the plain UVs.
    Coord GetProjectedUVW(const Point2& st, unsigned channel) const override {
        const Coord uv = GetUV(st, channel);
        return {2 * uv.u, 2 * uv.v, 1};
    }
    Vector GetTangentU(const Point2&, unsigned) const override { return edgeS; }
    Vector GetTangent(const Point2&, unsigned) const override { return edgeS; }
    Coord GetdUVWdS(int) const override { return dS_; }
    Coord GetdUVWdT(int) const override { return dT_; }
    Vector GetdPdS() const override { return edgeS; }
    Vector GetdPdT() const override { return edgeT; }
    Vector GetdNdS() const override { return Vector(); }
    Vector GetdNdT() const override { return Vector(); }
    // Index 0 is edgeS and every other index gives edgeT.
    const Vector& GetEdge(int i) const override { return i == 0 ? edgeS : edgeT; }
    BoundingBox GetParentBoundingBox() const override { return box; }
    Point2 IntersectDifferential(const BasicRay&) const override { return Point2(); }

    // Public so that a test can move the face or change its box after construction. The default
    // edges are unit steps along x and y, which makes s and t lengths in object space and agrees
    // with the fixed +z normal.
    Point origin;
    Vector edgeS{1, 0, 0};
    Vector edgeT{0, 1, 0};
    BoundingBox box{Point(0, 0, 0), Point(1, 1, 1)};

private:
    const Intersectable* owner_;
    Coord dS_, dT_;
};

// Lives for the whole run, so faces can point at it from any test.
const PlacedObject Unmoved{Transform()};

TEST(MaterialShadingContext, FootprintFollowsThePixelSteps) {
    const UVFace face(&Unmoved, Coord(1, 0, 0), Coord(0, 1, 0));
    // The arguments are the position in (s, t), the step to the next pixel in x and the step in y.
    // With du/ds = dv/dt = 1, the steps 0.01 and 0.02 become the widths directly.
    const MaterialShadingContext context({0.25f, 0.5f}, {0.01f, 0}, {0, 0.02f}, &face);
    // The projected coordinates are twice as large, yet the widths are the same, because they
    // follow from the derivatives and not from the coordinates.
    for (const UVWParameter& r : {context.GetUVWParameter(0), context.GetProjectiveUVWParameter(1)}) {
        EXPECT_FLOAT_EQ(r.widthU, 0.01f);
        EXPECT_FLOAT_EQ(r.widthV, 0.02f);
        EXPECT_EQ(r.widthW, 0.0f);
        EXPECT_FALSE(r.zeroFootprint);
    }
    EXPECT_FLOAT_EQ(context.GetUVWParameter(0).uvw.u, 0.25f);
    EXPECT_FLOAT_EQ(context.GetUVWParameter(0).uvw.v, 0.5f);
    EXPECT_FLOAT_EQ(context.GetProjectiveUVWParameter(0).uvw.u, 0.5f);
    EXPECT_FLOAT_EQ(context.GetProjectiveUVWParameter(0).uvw.w, 1.0f);
    EXPECT_FALSE(context.IsEnvironment());

    // Steps along both axes at once: u changes by 3 per s, the x step moves (0.01, 0.01).
    const UVFace skewed(&Unmoved, Coord(3, 0, 0), Coord(0, 4, 0));
    const MaterialShadingContext diagonal({0, 0}, {0.01f, 0.01f}, {0.02f, 0}, &skewed);
    const UVWParameter r = diagonal.GetUVWParameter(0);
    // The two pixel steps are combined as the root of the sum of squares. For u: 3 * 0.01 = 0.03
    // and 3 * 0.02 = 0.06, giving about 0.067. For v: 4 * 0.01 = 0.04, and the y step has no t
    // part.
    EXPECT_NEAR(r.widthU, std::hypot(0.03, 0.06), 1e-7);
    EXPECT_NEAR(r.widthV, std::hypot(0.04, 0.0), 1e-7);
}

TEST(MaterialShadingContext, DegenerateAndMirroredFaces) {
    struct Case {
        const char* name;
        Coord dS, dT;
        bool zeroFootprint;
        bool rearProjected;
    };
    // The sign of dS.u * dT.v - dS.v * dT.u decides the facing: mirroring gives -1 * 1 = -1 and
    // swapping gives 0 - 1 * 1 = -1, both rear. On a line it is 1 * 2 - 1 * 2 = 0, which is
    // degenerate and not rear. Just above the limit, half the product is 2e-11.
    const Case cases[] = {
        {"unit square", {1, 0, 0}, {0, 1, 0}, false, false},
        {"mirrored in u", {-1, 0, 0}, {0, 1, 0}, false, true},
        {"u and v swapped", {0, 1, 0}, {1, 0, 0}, false, true},
        {"all UVs on one point", {0, 0, 0}, {0, 0, 0}, true, false},
        {"UVs on a line", {1, 1, 0}, {2, 2, 0}, true, false},
        // Half the cross product's length is 0.5e-11, below the 1e-11 limit.
        {"just below the area limit", {1e-5f, 0, 0}, {0, 1e-6f, 0}, true, false},
        {"just above the area limit", {1e-5f, 0, 0}, {0, 4e-6f, 0}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UVFace face(&Unmoved, c.dS, c.dT);
        const MaterialShadingContext context({0.5f, 0.5f}, {0.01f, 0}, {0, 0.01f}, &face);
        // The pixel steps are the same nonzero ones in each case, so the flag depends on the UV
        // area alone.
        EXPECT_EQ(context.GetUVWParameter(0).zeroFootprint, c.zeroFootprint);
        EXPECT_EQ(context.IsRearProjectedUVW(0), c.rearProjected);
    }
}

TEST(MaterialShadingContext, ObjectAndWorldPositions) {
    // The object is scaled by (2, 3, 4) and then moved by (10, 0, 0).
    const PlacedObject placed{Scaling(2, 3, 4) * Translation(Vector(10, 0, 0))};
    UVFace face(&placed, Coord(1, 0, 0), Coord(0, 1, 0));
    face.origin = Point(1, 2, 3);
    // Relative to this box the point (1.5, 2.25, 3) lies at 1.5 / 2 = 0.75, 2.25 / 4 = 0.5625 and
    // (3 - 2) / 2 = 0.5.
    face.box = BoundingBox(Point(0, 0, 2), Point(2, 4, 4));
    const MaterialShadingContext context({0.5f, 0.25f}, {0, 0}, {0, 0}, &face);

    // Origin plus s and t along the unit edges: (1 + 0.5, 2 + 0.25, 3). The object's transform
    // plays no part here.
    const Point object = context.GetObjectSpacePosition();
    EXPECT_FLOAT_EQ(object.x, 1.5f);
    EXPECT_FLOAT_EQ(object.y, 2.25f);
    EXPECT_FLOAT_EQ(object.z, 3.0f);

    const UVWParameter inBox = context.GetObjectSpaceUVWParameter();
    EXPECT_FLOAT_EQ(inBox.uvw.u, 0.75f);
    EXPECT_FLOAT_EQ(inBox.uvw.v, 0.5625f);
    EXPECT_FLOAT_EQ(inBox.uvw.w, 0.5f);
    // Both pixel steps are zero, so this 0.01 is a fixed width and not a measured one. The world
    // record below has it too.
    EXPECT_FLOAT_EQ(inBox.widthU, 0.01f);
    EXPECT_FALSE(inBox.zeroFootprint);

    // Scaled first and moved afterwards: 1.5 * 2 + 10 = 13. The opposite order would give (1.5 +
    // 10) * 2 = 23.
    const Point world = context.GetWorldSpacePosition();
    EXPECT_FLOAT_EQ(world.x, 13.0f);
    EXPECT_FLOAT_EQ(world.y, 6.75f);
    EXPECT_FLOAT_EQ(world.z, 12.0f);
    const UVWParameter worldRecord = context.GetWorldSpaceUVWParameter();
    // World coordinates are used as they are, without dividing by any box.
    EXPECT_EQ(worldRecord.uvw.u, world.x);
    EXPECT_FLOAT_EQ(worldRecord.widthV, 0.01f);
}

TEST(MaterialShadingContext, FlatOrUnboundedBoxAxesGiveZero) {
    UVFace face(&Unmoved, Coord(1, 0, 0), Coord(0, 1, 0));
    // With s = t = 0 the shaded point is this origin.
    face.origin = Point(0.5f, 0.5f, 0);
    struct Case {
        const char* name;
        BoundingBox box;
        Coord expect;
    };
    // An axis without a usable extent gives 0 instead of a division by zero or infinity, and the
    // other axes are computed normally: 0.5 / 2 = 0.25 for x in the flat box, and (0 + 1) / 2 =
    // 0.5 for z in the infinite one.
    const Case cases[] = {
        {"flat in z", BoundingBox(Point(0, 0, 0), Point(2, 1, 0)), {0.25f, 0.5f, 0}},
        {"infinite in x", BoundingBox(Point(-Inf, 0, -1), Point(Inf, 2, 1)), {0, 0.25f, 0.5f}},
        {"empty box", BoundingBox(), {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        face.box = c.box;
        const Coord uvw =
            MaterialShadingContext({0, 0}, {0, 0}, {0, 0}, &face).GetObjectSpaceUVWParameter().uvw;
        EXPECT_FLOAT_EQ(uvw.u, c.expect.u);
        EXPECT_FLOAT_EQ(uvw.v, c.expect.v);
        EXPECT_FLOAT_EQ(uvw.w, c.expect.w);
    }
}

// Unit direction at the given angle above the horizon. (azimuthX, azimuthY) must itself have
// length 1, or the result does not. For example, 60 degrees along +x is about (0.5, 0, 0.866).
Vector FromElevation(float degrees, float azimuthX = 1, float azimuthY = 0) {
    const double e = degrees * M_PI / 180.0;
    return Vector(float(std::cos(e) * azimuthX), float(std::cos(e) * azimuthY),
                  float(std::sin(e)));
}

TEST(TextureCoordFromDirection, MappingTable) {
    using namespace Interface::Mapping;
    struct Case {
        const char* name;
        Type type;
        Vector d;
        float u, v;
    };
    // At the poles the azimuth is atan2(0, -0) = pi, so u is 1; only v matters there.
    const float anyU = std::numeric_limits<float>::quiet_NaN();
    const float rim = 0.5f;
    // On the cylinder's side v = (tan e + 2) / 4 for elevation e, and beyond 45 degrees the caps
    // take over. At 45 degrees down the side gives (-1 + 2) / 4 = 0.25, and the cap gives cos / (4
    // * sin) = 0.25 as well, so the two parts meet without a jump.
    const Case cases[] = {
        {"spherical, -y is the middle", Spherical, {0, -1, 0}, 0.5f, 0.5f},
        {"spherical, +x is three quarters", Spherical, {1, 0, 0}, 0.75f, 0.5f},
        {"spherical, -x is one quarter", Spherical, {-1, 0, 0}, 0.25f, 0.5f},
        {"spherical, up", Spherical, {0, 0, 1}, anyU, 1.0f},
        {"spherical, down", Spherical, {0, 0, -1}, anyU, 0.0f},
        {"spherical, z just above 1 after rounding", Spherical, {0, 0, 1.0000001f}, anyU, 1.0f},
        {"cylindrical, horizontal", Cylindrical, {0, -1, 0}, 0.5f, 0.5f},
        {"cylindrical, up", Cylindrical, {0, 0, 1}, anyU, 1.0f},
        {"cylindrical, down", Cylindrical, {0, 0, -1}, anyU, 0.0f},
        // tan 30 / 4 below the top: 1 - 0.5 / (4 * 0.8660254).
        {"cylindrical, 60 degrees up is on the cap", Cylindrical, FromElevation(60), 0.75f,
         0.85566243f},
        {"cylindrical, 30 degrees up is on the side", Cylindrical, FromElevation(30), 0.75f,
         (0.57735027f + 2) / 4},
        {"cylindrical, 45 degrees down is the cap's edge", Cylindrical, FromElevation(-45), 0.75f,
         0.25f},
        {"shrink-wrap, zenith", ShrinkWrap, {0, 0, 1}, 0.5f, 0.5f},
        {"shrink-wrap, horizon along -y", ShrinkWrap, {0, -1, 0}, 0.5f + rim / 2, 0.5f},
        {"shrink-wrap, nadir along +x", ShrinkWrap, FromElevation(-89.999f), 0.5f, 0.5f + rim},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen coordinate is deliberately out of range, so a mapping that wrongly returned
        // it would fail.
        const Coord uvw = TextureCoordFromDirection(c.type, c.d, Coord(9, 9, 9));
        // NaN in the table means that u is not checked for this direction.
        if (!std::isnan(c.u)) {
            EXPECT_NEAR(uvw.u, c.u, 2e-5);
        }
        EXPECT_NEAR(uvw.v, c.v, 2e-5);
        EXPECT_EQ(uvw.w, 0.0f);
    }

    const Coord screen(0.25f, 0.75f, 0);
    // These types hand back the screen coordinate whatever the direction is.
    for (Type type : {Screen, ScreenFitted}) {
        const Coord uvw = TextureCoordFromDirection(type, Vector(0, 0, 1), screen);
        EXPECT_EQ(uvw.u, 0.25f);
        EXPECT_EQ(uvw.v, 0.75f);
    }
    // Numbers that match no mapping give zero, not the screen coordinate.
    for (int type : {0, 6, -1}) {
        const Coord uvw = TextureCoordFromDirection(Type(type), Vector(0, 0, 1), screen);
        EXPECT_EQ(uvw.u, 0.0f);
        EXPECT_EQ(uvw.v, 0.0f);
    }
}

TEST(TextureCoordFromDirection, ShrinkWrapNadirLiesOnTheRim) {
    for (float azimuth = 0; azimuth < 6.28f; azimuth += 0.5f) {
        // Almost straight down, from 13 sides. In this mapping the distance from the centre (0.5,
        // 0.5) is 0 at the zenith, 0.25 at the horizon and 0.5 at the nadir, so the single
        // downward direction is spread over a whole circle and the azimuth picks the point on it.
        const Vector d(0.001f * std::cos(azimuth), 0.001f * std::sin(azimuth), -1);
        const Coord uvw = ShrinkCoordsFromDirection(d);
        EXPECT_NEAR(std::hypot(uvw.u - 0.5f, uvw.v - 0.5f), 0.5, 1e-4) << azimuth;
    }
}

TEST(EnvironmentShadingContext, DifferencesFoldAcrossTheSeam) {
    // Either side of the spherical seam, where u = 0 and 1 look along +y.
    const Vector left(0.0627905f, 0.9980267f, 0);   // u = 0.99
    const Vector right(-0.0627905f, 0.9980267f, 0); // u = 0.01
    // Same azimuth as left but 1.8 degrees higher. v covers 180 degrees, so the step is 1.8 / 180
    // = 0.01 and u does not change.
    const Vector up = FromElevation(1.8f, 0.0627905f, 0.9980267f);
    // The first direction is the one looked up; the second and third are its neighbours one pixel
    // along in x and y. Without a screen point, the last two widths are not used for this mapping.
    const EnvironmentShadingContext context(left, right, up, std::nullopt, 0, 0);
    const UVWParameter r = context.GetUVWParameter(Interface::Mapping::Spherical);
    EXPECT_NEAR(r.uvw.u, 0.99f, 1e-5);
    // The x step crosses the seam: 0.02 the short way, not 0.98; the y step raises v by 0.01.
    EXPECT_NEAR(r.widthU, 0.02, 2e-4);
    EXPECT_NEAR(r.widthV, 0.01, 2e-4);
    EXPECT_FALSE(r.zeroFootprint);
    EXPECT_TRUE(context.IsEnvironment());
    EXPECT_FALSE(context.IsRearProjectedUVW(0));
}

TEST(EnvironmentShadingContext, ScreenAndUnknownMappings) {
    const Vector d(0, -1, 0);
    // Three equal directions differ by nothing, so the widths found below can come only from the
    // 0.01 and 0.02 passed in.
    const EnvironmentShadingContext atPixel(d, d, d, Point2(0.25f, 0.75f), 0.01f, 0.02f);
    for (int type : {Interface::Mapping::Screen, Interface::Mapping::ScreenFitted}) {
        const UVWParameter r = atPixel.GetUVWParameter(type);
        EXPECT_EQ(r.uvw.u, 0.25f);
        EXPECT_EQ(r.uvw.v, 0.75f);
        EXPECT_FLOAT_EQ(r.widthU, 0.01f);
        EXPECT_FLOAT_EQ(r.widthV, 0.02f);
        EXPECT_FALSE(r.zeroFootprint);
    }
    // Without a screen point the lookup falls back to the middle of the screen.
    const EnvironmentShadingContext noScreen(d, d, d, std::nullopt, 0.01f, 0.02f);
    const UVWParameter centre = noScreen.GetUVWParameter(Interface::Mapping::Screen);
    EXPECT_EQ(centre.uvw.u, 0.5f);
    EXPECT_EQ(centre.uvw.v, 0.5f);

    // An unknown mapping yields a zero coordinate, and its footprint is flagged as empty rather
    // than merely having zero widths.
    for (int type : {0, 7, -3}) {
        SCOPED_TRACE(type);
        const UVWParameter r = atPixel.GetUVWParameter(type);
        EXPECT_EQ(r.uvw.u, 0.0f);
        EXPECT_EQ(r.uvw.v, 0.0f);
        EXPECT_EQ(r.widthU, 0.0f);
        EXPECT_EQ(r.widthV, 0.0f);
        EXPECT_TRUE(r.zeroFootprint);
    }
    // The other sources hold nothing in an environment.
    EXPECT_EQ(atPixel.GetObjectSpaceUVWParameter().uvw.u, 0.0f);
    // Unlike the unknown mappings above, this record is not flagged, although its coordinates are
    // zero too.
    EXPECT_FALSE(atPixel.GetWorldSpaceUVWParameter().zeroFootprint);
    EXPECT_EQ(atPixel.GetWorldSpacePosition().x, 0.0f);
}

TEST(SimpleShadingContext, GivesItsRecordForEveryChannel) {
    UVWParameter record;
    record.uvw = Coord(0.5f, 0.5f, 0);
    record.widthU = record.widthV = 1;
    // The record is returned unchanged for any channel number, since there is no surface to look
    // channels up on.
    const SimpleShadingContext context(record);
    for (int channel : {0, 1, 7}) {
        EXPECT_EQ(context.GetUVWParameter(channel).uvw.u, 0.5f);
        EXPECT_EQ(context.GetUVWParameter(channel).widthV, 1.0f);
    }
    // Only the plain lookup returns the record; the projected and object-space ones stay at zero.
    EXPECT_EQ(context.GetProjectiveUVWParameter(1).uvw.u, 0.0f);
    EXPECT_EQ(context.GetObjectSpaceUVWParameter().widthU, 0.0f);
    EXPECT_FALSE(context.IsEnvironment());
    EXPECT_FALSE(context.IsRearProjectedUVW(0));
}

} // namespace
