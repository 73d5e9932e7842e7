/*
 * Answers shading's questions about one mesh face: position, normals, texture coordinates,
 * tangents and their derivatives at a hit. A face stores indices and a pointer to its mesh, and
 * reads vertices, normals and texture data from the mesh's arrays, so results are in the mesh's
 * local space. A hit is given as (s, t), which weight corners 1 and 2, with 1 - s - t left for
 * corner 0. ComputeShape must run before ComputeTriangleAxis, which reads its edges and normal;
 * GetTangentU and IntersectDifferential rely on what the two leave behind.
 */
#include "scene/PolygonMesh.h"

#include "scene/Material.h"
#include "scene/Ray.h"

#include <cfloat>
#include <cmath>

namespace Vorel {

namespace {

float DotInDouble(const Vector& a, const Vector& b) {
    return static_cast<float>(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z);
}

Vector Mix(float w0, const Vector& a, float w1, const Vector& b, float w2, const Vector& c) {
    return Vector(w0 * a.x + w1 * b.x + w2 * c.x, w0 * a.y + w1 * b.y + w2 * c.y,
                  w0 * a.z + w1 * b.z + w2 * c.z);
}

// A zero vector divides 0 by 0 and gives NaN components, so a degenerate face has no usable unit
// normal.
Vector UnitInDouble(const Vector& v) {
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    return Vector(static_cast<float>(v.x / length), static_cast<float>(v.y / length),
                  static_cast<float>(v.z / length));
}

// NaN becomes 0 and an infinity the largest float of its sign, so callers can keep calculating
// with the result.
float Finite(float value) {
    if (std::isnan(value))
        return 0.0f;
    if (std::isinf(value))
        return value > 0.0f ? FLT_MAX : -FLT_MAX;
    return value;
}

} // namespace

PolygonMesh::Triangle::Triangle(PolygonMesh* owner, std::uint32_t index,
                                const FaceIndices& positions, const FaceIndices& normalFaces)
    : mesh(owner), faceIndex(index), positionIndices(positions), normalIndices(normalFaces) {}

void PolygonMesh::Triangle::ComputeShape() {
    const Point& p0 = Corner(0);
    edge1 = Corner(1) - p0;
    edge2 = Corner(2) - p0;
    // The product of two floats is exact in double, so the cross product of a thin triangle does
    // not lose its small differences to rounded products.
    const double e1[3] = {edge1.x, edge1.y, edge1.z};
    const double e2[3] = {edge2.x, edge2.y, edge2.z};
    faceNormal = Vector(static_cast<float>(e1[1] * e2[2] - e1[2] * e2[1]),
                        static_cast<float>(e1[2] * e2[0] - e1[0] * e2[2]),
                        static_cast<float>(e1[0] * e2[1] - e1[1] * e2[0]));
    unitNormal = UnitInDouble(faceNormal);
    planeOffset = DotInDouble(unitNormal, AsVector(p0));
    // Uses the axis as it stands, 0 on a new face; ComputeTriangleAxis repeats this once it has
    // chosen the axis.
    ComputeProjectedDeterminant();
}

FaceIndices PolygonMesh::Triangle::UVFace(unsigned channel) const {
    const std::vector<std::vector<FaceIndices>>& faces = mesh->uvFaces_;
    return channel < faces.size() && faceIndex < faces[channel].size() ? faces[channel][faceIndex]
                                                                       : FaceIndices();
}

FaceIndices PolygonMesh::Triangle::TangentFace(unsigned channel) const {
    const std::vector<std::vector<FaceIndices>>& faces = mesh->tangentFaces_;
    return channel < faces.size() && faceIndex < faces[channel].size() ? faces[channel][faceIndex]
                                                                       : FaceIndices();
}

// Equals faceNormal's component along dominantAxis, apart from rounding. The cyclic order of u and
// v keeps the sign right: axis 1 gives u = 2 and v = 0.
void PolygonMesh::Triangle::ComputeProjectedDeterminant() {
    const int u = (dominantAxis + 1) % 3;
    const int v = (dominantAxis + 2) % 3;
    projectedDeterminant = edge1[u] * edge2[v] - edge2[u] * edge1[v];
}

void PolygonMesh::Triangle::ComputeTriangleAxis() {
    dotE1E1 = DotInDouble(edge1, edge1);
    dotE2E2 = DotInDouble(edge2, edge2);
    dotE1E2 = DotInDouble(edge1, edge2);
    // This is minus the squared length of edge1 x edge2, so it is negative for a proper triangle;
    // GetTangentU's terms are signed to match. Edges (2,0,0) and (0,1,0) give 1 / (0 - 4 * 1) =
    // -0.25.
    inverseDenominator = 1.0f / (dotE1E2 * dotE1E2 - dotE1E1 * dotE2E2);
    // The largest normal component marks the projection in which the triangle keeps the most area,
    // so the determinant divided by later is as far from zero as it can be. A normal (0.1, -3, 2)
    // picks axis 1; on a tie the lower axis stays.
    float best = std::fabs(faceNormal.x);
    dominantAxis = 0;
    if (std::fabs(faceNormal.y) > best) {
        dominantAxis = 1;
        best = std::fabs(faceNormal.y);
    }
    if (std::fabs(faceNormal.z) > best)
        dominantAxis = 2;
    ComputeProjectedDeterminant();
}

// The squared length is narrowed to float, so a normal so short that its square underflows to 0
// also makes the face invalid, even if its corners are not colinear.
bool PolygonMesh::Triangle::IsTriangleValid() const {
    return !AreColinear(Corner(0), Corner(1), Corner(2)) &&
           DotInDouble(faceNormal, faceNormal) > 0.0f;
}

BoundingBox PolygonMesh::Triangle::GetBoundingBox() const {
    BoundingBox box;
    box += Corner(0);
    box += Corner(1);
    box += Corner(2);
    return box;
}

Material* PolygonMesh::Triangle::PrivateGetMaterial() const {
    Material* material = mesh->GetMaterial();
    // Widened with its sign, so a negative index becomes a huge one. The same index is used at
    // each level of nested materials.
    const std::size_t index = static_cast<std::size_t>(static_cast<std::int64_t>(subMaterialIndex));
    // Bounded, so that a material that contains itself cannot hang a worker.
    for (int depth = 0; hasSubMaterial && material && material->SubMaterialCount() != 0 &&
                        depth < MaxSubMaterialDepth;
         ++depth)
        material = material->GetSubMaterial(index);
    return material;
}

const Intersectable* PolygonMesh::Triangle::GetIntersectable() const {
    return mesh;
}

Point PolygonMesh::Triangle::GetPosition(const Point2& st) const {
    return AsPoint(Mix(1.0f - st.x - st.y, AsVector(Corner(0)), st.x, AsVector(Corner(1)), st.y,
                       AsVector(Corner(2))));
}

// The blend is not made unit again: halfway between two perpendicular unit normals its length is
// about 0.71. Unlike texture indices, normal indices are not checked here, so they must fit the
// mesh's normals whenever it has some.
Normal PolygonMesh::Triangle::GetNormal(const Point2& st) const {
    const std::vector<Normal>& n = mesh->normals;
    if (n.empty())
        return GetGeometricNormal();
    const Vector mixed = Mix(1.0f - st.x - st.y, AsVector(n[normalIndices[0]]), st.x,
                             AsVector(n[normalIndices[1]]), st.y, AsVector(n[normalIndices[2]]));
    return Normal(mixed.x, mixed.y, mixed.z);
}

Normal PolygonMesh::Triangle::GetGeometricNormal() const {
    return Normal(unitNormal.x, unitNormal.y, unitNormal.z);
}

bool PolygonMesh::Triangle::HasUVChannel(unsigned channel) const {
    return channel < mesh->uvChannels.size() && !mesh->uvChannels[channel].empty();
}

Coord PolygonMesh::Triangle::CornerUV(unsigned channel, int corner) const {
    if (channel >= mesh->uvChannels.size())
        return Coord(0, 0, 0);
    const std::vector<Coord>& coords = mesh->uvChannels[channel];
    const std::int32_t index = UVFace(channel)[corner];
    if (index < 0 || static_cast<std::size_t>(index) >= coords.size())
        return Coord(0, 0, 0);
    return coords[index];
}

// Without the channel, (s, t) itself serves as the coordinate. If the channel exists but a corner
// has no valid index, that corner counts as (0, 0, 0).
Coord PolygonMesh::Triangle::GetUV(const Point2& st, unsigned channel) const {
    if (!HasUVChannel(channel))
        return Coord(st.x, st.y, 0);
    const float w[3] = {1.0f - st.x - st.y, st.x, st.y};
    Coord result(0, 0, 0);
    for (int j = 0; j < 3; ++j) {
        const Coord c = CornerUV(channel, j);
        result.u += w[j] * c.u;
        result.v += w[j] * c.v;
        result.w += w[j] * c.w;
    }
    return result;
}

// Each corner's weight is scaled by its w, and the sums are divided by the total. With u = 0, w =
// 1 at corner 0 and u = 1, w = 3 at corner 1, the midpoint gives 1.5 / 2 = 0.75, where GetUV gives
// 0.5.
Coord PolygonMesh::Triangle::GetProjectedUVW(const Point2& st, unsigned channel) const {
    if (!HasUVChannel(channel))
        return Coord(st.x, st.y, 0);
    const float barycentric[3] = {1.0f - st.x - st.y, st.x, st.y};
    float sumW = 0.0f, sumU = 0.0f, sumV = 0.0f;
    for (int j = 0; j < 3; ++j) {
        const Coord c = CornerUV(channel, j);
        const float w = barycentric[j] * c.w;
        sumW += w;
        sumU += w * c.u;
        sumV += w * c.v;
    }
    return Coord(sumU / sumW, sumV / sumW, 1.0f);
}

// The gradient of u over the triangle's plane, from the edges' Gram matrix.
Vector PolygonMesh::Triangle::GetTangentU(const Point2&, unsigned channel) const {
    // These defaults describe u = s, matching what GetUV returns without a channel.
    float u0 = 0.0f, u1 = 1.0f, u2 = 0.0f;
    if (HasUVChannel(channel)) {
        u0 = CornerUV(channel, 0).u;
        u1 = CornerUV(channel, 1).u;
        u2 = CornerUV(channel, 2).u;
    }
    const float du1 = u1 - u0;
    const float du2 = u2 - u0;
    // With edges (2,0,0) and (0,1,0) and the default u, this is (-2,0,0) * -0.25 = (0.5,0,0): u
    // grows by 1 over the 2 units of edge1. The length is the rate of change, not 1.
    return ((edge2 * dotE1E2 - edge1 * dotE2E2) * du1 + (edge1 * dotE1E2 - edge2 * dotE1E1) * du2) *
           inverseDenominator;
}

Vector PolygonMesh::Triangle::GetTangent(const Point2& st, unsigned channel) const {
    if (channel >= mesh->tangentChannels.size() || mesh->tangentChannels[channel].empty())
        return GetTangentU(st, channel);
    const std::vector<Normal>& tangents = mesh->tangentChannels[channel];
    const FaceIndices face = TangentFace(channel);
    Vector corner[3];
    for (int j = 0; j < 3; ++j) {
        const std::int32_t index = face[j];
        const bool stored = index >= 0 && static_cast<std::size_t>(index) < tangents.size() &&
                            isfinite(tangents[index]);
        // A corner with a missing or non-finite tangent takes the direction of edge1, so one bad
        // entry does not spoil the blend for the whole face.
        corner[j] = stored ? AsVector(tangents[index]) : UnitInDouble(edge1);
    }
    return Mix(1.0f - st.x - st.y, corner[0], st.x, corner[1], st.y, corner[2]);
}

Coord PolygonMesh::Triangle::GetdUVWdS(int channel) const {
    // A negative channel becomes the largest unsigned value, which CornerUV finds out of range;
    // both corners are then zero, and so is the derivative.
    const unsigned c = channel < 0 ? ~0u : static_cast<unsigned>(channel);
    const Coord a = CornerUV(c, 0), b = CornerUV(c, 1);
    return Coord(b.u - a.u, b.v - a.v, b.w - a.w);
}

Coord PolygonMesh::Triangle::GetdUVWdT(int channel) const {
    const unsigned c = channel < 0 ? ~0u : static_cast<unsigned>(channel);
    const Coord a = CornerUV(c, 0), b = CornerUV(c, 2);
    return Coord(b.u - a.u, b.v - a.v, b.w - a.w);
}

Vector PolygonMesh::Triangle::GetdPdS() const {
    return Corner(1) - Corner(0);
}

Vector PolygonMesh::Triangle::GetdPdT() const {
    return Corner(2) - Corner(0);
}

// A mesh without normals has a flat shading normal.
Vector PolygonMesh::Triangle::GetdNdS() const {
    const std::vector<Normal>& n = mesh->normals;
    if (n.empty())
        return Vector();
    return AsVector(n[normalIndices[1]] - n[normalIndices[0]]);
}

Vector PolygonMesh::Triangle::GetdNdT() const {
    const std::vector<Normal>& n = mesh->normals;
    if (n.empty())
        return Vector();
    return AsVector(n[normalIndices[2]] - n[normalIndices[0]]);
}

const Vector& PolygonMesh::Triangle::GetEdge(int i) const {
    return i == 0 ? edge1 : edge2;
}

BoundingBox PolygonMesh::Triangle::GetParentBoundingBox() const {
    return mesh->localBounds;
}

// Where the line meets the plane, as (s, t); no range test, and never a NaN or infinity. The
// plane's offset and the projected determinant are the triangle's own: the hit that calls this
// already paid for everything else (IntersectDifferential was 3 % of the point-lit CornellBench).
Point2 PolygonMesh::Triangle::IntersectDifferential(const BasicRay& ray) const {
    const Vector& n = unitNormal;
    // Distance along the line in units of the direction's length, negative behind the origin. A
    // ray parallel to the plane divides by zero here, which Finite absorbs at the end.
    const float t = (planeOffset - DotInDouble(n, AsVector(ray.origin))) /
                    DotInDouble(n, ray.direction);
    const Vector h = (ray.origin + ray.direction * t) - Corner(0);
    const int k = dominantAxis;
    const int u = (k + 1) % 3;
    const int v = (k + 2) % 3;
    // Cramer's rule for h = s * edge1 + t * edge2 on the two projected axes. Edges (2,0,0) and
    // (0,1,0) project along axis 2 with determinant 2; h = (1, 0.5, 0) gives s = 1 / 2 and t = 2 *
    // 0.5 / 2, both 0.5.
    const float s = (edge2[v] * h[u] - edge2[u] * h[v]) / projectedDeterminant;
    const float tc = (edge1[u] * h[v] - edge1[v] * h[u]) / projectedDeterminant;
    return Point2(Finite(s), Finite(tc));
}

} // namespace Vorel
