#include "plugin/PreviewSceneGeometry.h"

#include "core/Pi.h"
#include "core/Vector.h"
#include "interface/PolygonMesh.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace KorvaneRubyExtension {

namespace {

using Vorel::Interface::PolygonMesh;
using Face = PolygonMesh::Face;

// Floor. The grid's 18 edge coordinates on each axis: intervals between them alternate between
// lines and cells (see LineKind).
constexpr int LatticeEdges = 18;
constexpr std::array<float, LatticeEdges> LatticeX = {
    -369.3875f, -354.2442f, -277.3927f, -265.8663f, -189.0128f, -175.9684f,
    -99.1149f,  -87.5914f,  -6.9874f,   8.1560f,    85.0075f,   96.5339f,
    173.3874f,  186.4317f,  263.2853f,  274.8088f,  355.4128f,  370.5562f};
constexpr std::array<float, LatticeEdges> LatticeZ = {
    -372.0770f, -356.9337f, -280.0822f, -268.5557f, -191.7023f, -178.6579f,
    -101.8044f, -90.2808f,  -9.6768f,   5.4665f,    82.3181f,   93.8445f,
    170.6980f,  183.7423f,  260.5958f,  272.1194f,  352.7234f,  367.8667f};
// The centre lines are interval 8 on both axes; they continue to the outline as the black cross.
constexpr int CentreInterval = 8;
constexpr int OutlineSides = 68;
constexpr double OutlineRadius = 1000;
constexpr int FloorPointCount = LatticeEdges * LatticeEdges + OutlineSides;
constexpr int GridQuads = (LatticeEdges - 1) * (LatticeEdges - 1);
constexpr int FloorQuadCount = GridQuads + OutlineSides;

enum class FloorColour : std::uint32_t { Black = 0, White = 1, Grey = 2 };

// Interval k of the lattice: black lines at 0, 4, 8, 12, 16, grey lines at 2, 6, 10, 14, cells
// at odd k.
bool IsBlackLine(int k) {
    return k % 4 == 0;
}
bool IsGreyLine(int k) {
    return k % 4 == 2;
}

FloorColour GridQuadColour(int xInterval, int zInterval) {
    if (IsBlackLine(xInterval) || IsBlackLine(zInterval))
        return FloorColour::Black;
    if (IsGreyLine(xInterval) || IsGreyLine(zInterval))
        return FloorColour::Grey;
    return FloorColour::White;
}

int LatticeIndex(int ix, int iz) {
    return iz * LatticeEdges + ix;
}

// The grid square's border points, counter-clockwise seen from +y (from +x towards +z), starting
// at the lower end of the centre line on the +x side, so that border segment i pairs with outline
// segment i.
std::vector<int> BorderRing() {
    constexpr int last = LatticeEdges - 1;
    std::vector<int> ring;
    ring.reserve(OutlineSides);
    for (int iz = CentreInterval; iz < last; ++iz)
        ring.push_back(LatticeIndex(last, iz));
    for (int ix = last; ix > 0; --ix)
        ring.push_back(LatticeIndex(ix, last));
    for (int iz = last; iz > 0; --iz)
        ring.push_back(LatticeIndex(0, iz));
    for (int ix = 0; ix < last; ++ix)
        ring.push_back(LatticeIndex(ix, 0));
    for (int iz = 0; iz < CentreInterval; ++iz)
        ring.push_back(LatticeIndex(last, iz));
    return ring;
}

// The outline in the same order: the 68-gon's vertices at (k + 1/2) * 360 / 68 degrees, except
// that the two next to each axis give way to the two points where the black strip along that
// axis meets the polygon's edge across the axis.
std::vector<Vorel::Point> OutlinePoints() {
    const double edgeDistance = OutlineRadius * std::cos(Vorel::PiDouble / OutlineSides);
    const auto e = static_cast<float>(edgeDistance);
    const float x8 = LatticeX[CentreInterval], x9 = LatticeX[CentreInterval + 1];
    const float z8 = LatticeZ[CentreInterval], z9 = LatticeZ[CentreInterval + 1];
    const std::array<std::array<Vorel::Point, 2>, 4> corners = {{{{{e, 0, z8}, {e, 0, z9}}},
                                                                 {{{x9, 0, e}, {x8, 0, e}}},
                                                                 {{{-e, 0, z9}, {-e, 0, z8}}},
                                                                 {{{x8, 0, -e}, {x9, 0, -e}}}}};
    constexpr int quarter = OutlineSides / 4;
    std::vector<Vorel::Point> outline;
    outline.reserve(OutlineSides);
    for (int side = 0; side < 4; ++side) {
        outline.push_back(corners[side][0]);
        outline.push_back(corners[side][1]);
        for (int k = side * quarter + 1; k < (side + 1) * quarter - 1; ++k) {
            const double angle = (k + 0.5) * 2 * Vorel::PiDouble / OutlineSides;
            outline.emplace_back(static_cast<float>(OutlineRadius * std::cos(angle)), 0.0f,
                                 static_cast<float>(OutlineRadius * std::sin(angle)));
        }
    }
    return outline;
}

class FloorBuilder {
public:
    FloorBuilder() {
        points_.reserve(FloorPointCount);
        uvs_.reserve(FloorPointCount);
        normals_.reserve(4 * FloorQuadCount);
        faces_.reserve(2 * FloorQuadCount);
        normalFaces_.reserve(2 * FloorQuadCount);
        smoothingGroups_.reserve(2 * FloorQuadCount);
        const std::array<std::size_t, 3> sizes = {298, 256, 160};
        for (std::size_t i = 0; i < sizes.size(); ++i)
            subMeshFaces_[i].reserve(sizes[i]);
    }

    void AddPoint(const Vorel::Point& p) {
        points_.push_back(p);
        const auto span = static_cast<float>(2 * OutlineRadius);
        uvs_.emplace_back((p.x + float(OutlineRadius)) / span, (p.z + float(OutlineRadius)) / span,
                          0.0f);
    }

    // Corners a, b, c, d in turn, counter-clockwise seen from +y, split along a-c: every quad of
    // this floor is convex, so both triangles face up.
    void AddQuad(int a, int b, int c, int d, FloorColour colour) {
        const int q = static_cast<int>(normals_.size() / 4);
        for (int i = 0; i < 4; ++i)
            normals_.emplace_back(0.0f, 1.0f, 0.0f);
        const auto faceIndex = static_cast<unsigned long>(faces_.size());
        faces_.emplace_back(a, b, c);
        faces_.emplace_back(c, d, a);
        normalFaces_.emplace_back(4 * q, 4 * q + 1, 4 * q + 2);
        normalFaces_.emplace_back(4 * q + 2, 4 * q + 3, 4 * q);
        smoothingGroups_.push_back(0);
        smoothingGroups_.push_back(0);
        auto& list = subMeshFaces_[static_cast<std::size_t>(colour)];
        list.emplace_back(faceIndex);
        list.emplace_back(faceIndex + 1);
    }

    std::shared_ptr<PolygonMesh> Finish() {
        std::vector<PolygonMesh::SubMesh> subMeshes;
        subMeshes.reserve(subMeshFaces_.size());
        for (std::size_t i = 0; i < subMeshFaces_.size(); ++i)
            subMeshes.emplace_back(Vorel::SizeType(i), std::move(subMeshFaces_[i]));
        std::vector<std::vector<Vorel::Coord>> uvChannels(2);
        uvChannels[1] = std::move(uvs_);
        std::vector<std::vector<Face>> uvFaces(2);
        uvFaces[1] = faces_;
        return std::make_shared<PolygonMesh>(
            std::move(points_), std::move(normals_), std::vector<Vorel::Colour>(),
            std::move(uvChannels), std::move(faces_), std::move(normalFaces_), std::vector<Face>(),
            std::move(uvFaces), std::move(subMeshes), std::move(smoothingGroups_));
    }

private:
    std::vector<Vorel::Point> points_;
    std::vector<Vorel::Coord> uvs_;
    std::vector<Vorel::Normal> normals_;
    std::vector<Face> faces_;
    std::vector<Face> normalFaces_;
    std::vector<std::uint32_t> smoothingGroups_;
    std::array<std::vector<Vorel::SizeType>, 3> subMeshFaces_;
};

// Ball. Ring i of the profile: height z and radius r in the ball's local frame, and the texture
// coordinate v (the profile's arc length, scaled into [-0.3, 1]). Rings 11 to 26 lie on the
// sphere of radius 50 about (0, 0, 4.8796); rings 0 to 10 are the pedestal and the neck; ring 26
// is the pole.
struct Ring {
    float z;
    float r;
};
constexpr int BallRings = 27;
constexpr int RingPoints = 33;
constexpr int RingSegments = RingPoints - 1;
constexpr std::array<Ring, BallRings> Profile = {{
    {-54.8796f, 48.2077f}, {-49.1145f, 47.4404f}, {-48.2354f, 47.2004f}, {-47.5805f, 46.7442f},
    {-47.1499f, 46.0717f}, {-46.9435f, 45.1831f}, {-44.4216f, 18.5012f}, {-44.1294f, 16.9723f},
    {-43.6297f, 16.3726f}, {-42.9225f, 16.7021f}, {-42.0078f, 17.9608f}, {-39.2165f, 23.5698f},
    {-33.7709f, 31.7196f}, {-26.8401f, 38.6505f}, {-18.6902f, 44.0961f}, {-9.6346f, 47.8470f},
    {-0.0212f, 49.7592f},  {9.7805f, 49.7592f},   {19.3938f, 47.8470f},  {28.4495f, 44.0961f},
    {36.5993f, 38.6505f},  {43.5301f, 31.7197f},  {48.9757f, 23.5698f},  {52.7266f, 14.5142f},
    {53.9189f, 9.7545f},   {54.6389f, 4.9009f},   {54.8796f, 0.0f},
}};
constexpr int BallPointCount = BallRings * RingPoints;
constexpr int BallFaceCount = 2 * (BallRings - 1) * RingSegments;
constexpr double VBottom = -0.3;
constexpr double VSpan = 1.3;

// v of each ring: -0.3 at the open bottom, 1 at the pole, by arc length along the profile.
std::array<double, BallRings> RingV() {
    std::array<double, BallRings> length{};
    for (int i = 1; i < BallRings; ++i)
        length[i] = length[i - 1] + std::hypot(double(Profile[i].r) - Profile[i - 1].r,
                                               double(Profile[i].z) - Profile[i - 1].z);
    std::array<double, BallRings> v{};
    for (int i = 0; i < BallRings; ++i)
        v[i] = VBottom + VSpan * length[i] / length[BallRings - 1];
    return v;
}

struct Vec3 {
    double x, y, z;
};
Vec3 Minus(const Vorel::Point& a, const Vorel::Point& b) {
    return {double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z};
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Length(const Vec3& a) {
    return std::sqrt(Dot(a, a));
}

// The angle of the triangle at corner p between the edges towards q and r.
double CornerAngle(const Vorel::Point& p, const Vorel::Point& q, const Vorel::Point& r) {
    const Vec3 u = Minus(q, p), w = Minus(r, p);
    return std::atan2(Length(Cross(u, w)), Dot(u, w));
}

// Each point's normal: the sum of the unit normals of the triangles of non-zero area that use
// it, weighted by the triangle's angle at the point, normalised (Thürmer and Wüthrich's
// angle-weighted pseudo-normal). A point in no such triangle gets (1, 0, 0).
std::vector<Vorel::Normal> AngleWeightedNormals(const std::vector<Vorel::Point>& points,
                                                const std::vector<Face>& faces) {
    std::vector<Vec3> sums(points.size(), Vec3{0, 0, 0});
    for (const Face& face : faces) {
        const Vorel::Point& a = points[face.indices[0]];
        const Vorel::Point& b = points[face.indices[1]];
        const Vorel::Point& c = points[face.indices[2]];
        const Vec3 n = Cross(Minus(b, a), Minus(c, a));
        const double length = Length(n);
        if (length == 0)
            continue;
        const double angles[3] = {CornerAngle(a, b, c), CornerAngle(b, c, a), CornerAngle(c, a, b)};
        for (int corner = 0; corner < 3; ++corner) {
            Vec3& sum = sums[face.indices[corner]];
            const double weight = angles[corner] / length;
            sum = {sum.x + n.x * weight, sum.y + n.y * weight, sum.z + n.z * weight};
        }
    }
    std::vector<Vorel::Normal> normals;
    normals.reserve(points.size());
    for (const Vec3& sum : sums) {
        const double length = Length(sum);
        if (length == 0)
            normals.emplace_back(1.0f, 0.0f, 0.0f);
        else
            normals.emplace_back(float(sum.x / length), float(sum.y / length),
                                 float(sum.z / length));
    }
    return normals;
}

} // namespace

std::shared_ptr<PolygonMesh> CreatePreviewFloorMesh() {
    FloorBuilder floor;
    for (int iz = 0; iz < LatticeEdges; ++iz)
        for (int ix = 0; ix < LatticeEdges; ++ix)
            floor.AddPoint(Vorel::Point(LatticeX[ix], 0.0f, LatticeZ[iz]));
    for (const Vorel::Point& p : OutlinePoints())
        floor.AddPoint(p);

    for (int iz = 0; iz + 1 < LatticeEdges; ++iz)
        for (int ix = 0; ix + 1 < LatticeEdges; ++ix)
            floor.AddQuad(LatticeIndex(ix, iz), LatticeIndex(ix, iz + 1),
                          LatticeIndex(ix + 1, iz + 1), LatticeIndex(ix + 1, iz),
                          GridQuadColour(ix, iz));

    // Border segment i and outline segment i make one quad; the four that end the centre lines
    // are the arms of the black cross.
    const std::vector<int> border = BorderRing();
    constexpr int outlineStart = LatticeEdges * LatticeEdges;
    constexpr int armSpacing = OutlineSides / 4;
    for (int i = 0; i < OutlineSides; ++i) {
        const int next = (i + 1) % OutlineSides;
        floor.AddQuad(border[i], border[next], outlineStart + next, outlineStart + i,
                      i % armSpacing == 0 ? FloorColour::Black : FloorColour::White);
    }
    return floor.Finish();
}

std::shared_ptr<PolygonMesh> CreatePreviewBallMesh() {
    const std::array<double, BallRings> v = RingV();
    std::vector<Vorel::Point> points;
    std::vector<Vorel::Coord> uvs;
    points.reserve(BallPointCount);
    uvs.reserve(BallPointCount);
    for (int i = 0; i < BallRings; ++i) {
        for (int j = 0; j < RingPoints; ++j) {
            // Point 32 repeats point 0 exactly: the same angle, not 180 - 360 degrees.
            const double theta = (180.0 - 11.25 * (j % RingSegments)) * Vorel::PiDouble / 180.0;
            const Ring& ring = Profile[i];
            points.emplace_back(float(ring.r * std::cos(theta)), float(ring.r * std::sin(theta)),
                                ring.z);
            uvs.emplace_back(float(RingSegments - j) / RingSegments, float(v[i]), 0.0f);
        }
    }

    std::vector<Face> faces;
    faces.reserve(BallFaceCount);
    for (int i = 0; i + 1 < BallRings; ++i) {
        for (int j = 0; j < RingSegments; ++j) {
            const int a = RingPoints * i + j;
            faces.emplace_back(a, a + RingPoints, a + RingPoints + 1);
            faces.emplace_back(a, a + RingPoints + 1, a + 1);
        }
    }

    std::vector<Vorel::Normal> normals = AngleWeightedNormals(points, faces);
    std::vector<Vorel::SizeType> allFaces;
    allFaces.reserve(BallFaceCount);
    for (unsigned long f = 0; f < BallFaceCount; ++f)
        allFaces.emplace_back(f);
    std::vector<PolygonMesh::SubMesh> subMeshes;
    subMeshes.emplace_back(Vorel::SizeType(0ul), std::move(allFaces));
    std::vector<std::vector<Vorel::Coord>> uvChannels(2);
    uvChannels[1] = std::move(uvs);
    std::vector<std::vector<Face>> uvFaces(2);
    uvFaces[1] = faces;
    std::vector<Face> normalFaces = faces;
    return std::make_shared<PolygonMesh>(
        std::move(points), std::move(normals), std::vector<Vorel::Colour>(), std::move(uvChannels),
        std::move(faces), std::move(normalFaces), std::vector<Face>(), std::move(uvFaces),
        std::move(subMeshes), std::vector<std::uint32_t>(BallFaceCount, 1));
}

} // namespace KorvaneRubyExtension
