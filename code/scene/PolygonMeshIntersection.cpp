// The ray-triangle tests of the mesh's records and the walk that feeds them: the mesh's own
// kd-tree, or every record when there is none. Kept in one file so the tree's calls inline.

#include "scene/PolygonMesh.h"

#include "core/Transform.h"
#include "scene/ProbeRays.h"
#include "scene/Ray.h"
#include "scene/RayQuad.h"
#include "scene/kdtree/ExhaustiveSweepSplitter.h"

#include <algorithm>
#include <cmath>

namespace Vorel {

namespace {

constexpr int NextAxis[3] = {1, 2, 0};
constexpr int PreviousAxis[3] = {2, 0, 1};

} // namespace

PolygonMesh::TriangleAccel::TriangleAccel(const Triangle& source) : triangle(&source) {
    const int k = source.dominantAxis;
    const int u = NextAxis[k];
    const int v = PreviousAxis[k];
    const Vector& n = source.faceNormal;
    const Point& p0 = source.Corner(0);
    normalU = n[u] / n[k];
    normalV = n[v] / n[k];
    vertexU = p0[u];
    vertexV = p0[v];
    edge1U = source.edge1[u] / n[k];
    edge1V = source.edge1[v] / n[k];
    edge2U = source.edge2[u] / n[k];
    edge2V = source.edge2[v] / n[k];
    planeOffset = normalU * p0[u] + normalV * p0[v] + p0[k];
    flags = static_cast<std::uint8_t>(k);
    if (n[u] == 0.0f && n[v] == 0.0f)
        flags |= AxisAligned;
    if (static_cast<const PolygonMesh*>(source.GetIntersectable())->IsTwoSided())
        flags |= TwoSided;
    if (1.0f / n[k] < 0.0f)
        flags |= NegativeNormal;
}

// Projected onto the plane of the two axes other than k, with every term pre-divided by n[k]:
// beta' and gamma' are the barycentric weights times dn, so the inside test compares signs and
// needs no division. A zero weight counts as either sign: judged by its sign bit, a hit exactly
// on an edge that two triangles share was refused by both (x - x is +0 on one side, and the
// other side's weight came out +0 against negative partners), leaving a crack in the mesh.
bool PolygonMesh::TriangleAccel::Intersect(Ray& ray) const {
    if (ray.originPrimitive == triangle)
        return false;
    const int k = flags & 3;
    const int u = NextAxis[k];
    const int v = PreviousAxis[k];
    // Indexed as arrays: Point and Vector are three packed floats, and per-component ternaries
    // would branch on the triangle's axis in the innermost test.
    const float* o = &ray.origin.x;
    const float* d = &ray.direction.x;
    const bool axisAligned = (flags & AxisAligned) != 0;
    const float dn = axisAligned ? d[k] : (d[u] * normalU + d[v] * normalV) + d[k];
    if (std::fabs(dn) < RayEpsilon)
        return false;
    const float on = axisAligned ? o[k] : (o[u] * normalU + o[v] * normalV) + o[k];
    const float tNum = planeOffset - on;
    const float ku = d[u] * tNum - (vertexU - o[u]) * dn;
    const float kv = d[v] * tNum - (vertexV - o[v]) * dn;
    const float beta = edge2V * ku - edge2U * kv;
    const float gamma = edge1U * kv - edge1V * ku;
    const float rest = dn - beta - gamma;
    if (!(beta >= 0.0f && gamma >= 0.0f && rest >= 0.0f) &&
        !(beta <= 0.0f && gamma <= 0.0f && rest <= 0.0f))
        return false;
    if (!(flags & TwoSided)) {
        const float facing = (flags & NegativeNormal) ? -dn : dn;
        if (!ray.IsShadowRay()) {
            if (facing > 0.0f)
                return false;
        } else if (facing < 0.0f && !static_cast<const ShadowRay&>(ray).hitsBothSides) {
            return false;
        }
    }
    const float inverse = 1.0f / dn;
    const float t = tNum * inverse;
    if (ray.hitPrimitive && t >= ray.hitDistance)
        return false;
    if (t < ray.nearDistance || t > ray.farDistance)
        return false;
    ray.SetIntersection(triangle, t, Point2(beta * inverse, gamma * inverse));
    if ((flags & Opaque) && ray.IsProbeRay() && !static_cast<const ProbeRay&>(ray).lightBehind)
        static_cast<ProbeRay&>(ray).blocked = true;
    return true;
}

Float4 PolygonMesh::TriangleAccel::Intersect(RayQuad& packet) const {
    const int k = flags & 3;
    const int u = NextAxis[k];
    const int v = PreviousAxis[k];
    const float* origins[3] = {packet.originX, packet.originY, packet.originZ};
    const float* directions[3] = {packet.directionX, packet.directionY, packet.directionZ};
    const Float4 ou = Float4::Load(origins[u]), ov = Float4::Load(origins[v]);
    const Float4 du = Float4::Load(directions[u]), dv = Float4::Load(directions[v]);
    const Float4 nu(normalU), nv(normalV);
    const Float4 dn = (du * nu + dv * nv) + Float4::Load(directions[k]);
    const Float4 on = (ou * nu + ov * nv) + Float4::Load(origins[k]);
    const Float4 tNum = Float4(planeOffset) - on;
    const Float4 ku = du * tNum - (Float4(vertexU) - ou) * dn;
    const Float4 kv = dv * tNum - (Float4(vertexV) - ov) * dn;
    const Float4 beta = Float4(edge2V) * ku - Float4(edge2U) * kv;
    const Float4 gamma = Float4(edge1U) * kv - Float4(edge1V) * ku;
    const Float4 rest = dn - beta - gamma;
    const Float4 zero;
    const Float4 inside = ((beta >= zero) & (gamma >= zero) & (rest >= zero)) |
                          ((beta <= zero) & (gamma <= zero) & (rest <= zero));
    const Float4 notParallel = AndNot(dn, Float4(-0.0f)) >= Float4(RayEpsilon);
    const Float4 crossing = notParallel & inside;
    if (!AnyLane(crossing))
        return Float4();
    const Float4 candidates = AndNot(crossing, packet.AreOriginatedFrom(triangle));
    if (!AnyLane(candidates))
        return Float4();

    Float4 r = ReciprocalEstimate(dn);
    r = r * (Float4(2.0f) - dn * r);
    const Float4 t = tNum * r;
    Float4 keep = candidates & (Float4::Load(packet.nearDistance) <= t) &
                  (t < Float4::Load(packet.hitDistance)) & (t <= Float4::Load(packet.farDistance));
    if (!(flags & TwoSided)) {
        const Float4 side((flags & NegativeNormal) ? -1.0f : 1.0f);
        const Float4 facing = (side * Float4::Load(packet.facingSign) * dn) < Float4();
        keep = keep & (facing | Float4::LoadMask(packet.bothSidesMask));
    }
    if (AnyLane(keep)) {
        packet.UpdateIntersections(triangle, t, beta * r, gamma * r, keep);
        if (flags & Opaque)
            (Float4::LoadMask(packet.stoppedMask) | (keep & Float4::LoadMask(packet.mayStopMask)))
                .StoreMask(packet.stoppedMask);
    }
    return keep;
}

// The lone corner is the one alone on its side of the plane; the two edges leaving it cross
// the plane, and each side's box spans its corners and the two crossings.
std::pair<BoundingBox, BoundingBox>
PolygonMesh::TriangleAccel::Clip(const BoundingBox& box, char axis, float position) const {
    const int a = axis;
    const Point* corners[3] = {&triangle->Corner(0), &triangle->Corner(1), &triangle->Corner(2)};
    // Three exchanges of neighbours, a bubble sort: stable, as the insertion sort that std::sort
    // runs on three elements, so tied corners keep their order. Clipping runs for every
    // straddling object at every split of a build.
    const auto order = [a](const Point*& x, const Point*& y) {
        if ((*y)[a] < (*x)[a])
            std::swap(x, y);
    };
    order(corners[0], corners[1]);
    order(corners[1], corners[2]);
    order(corners[0], corners[1]);
    const bool loneIsLow = (*corners[1])[a] >= position;
    const Point& lone = loneIsLow ? *corners[0] : *corners[2];
    const Point& middle = *corners[1];
    const Point& other = loneIsLow ? *corners[2] : *corners[0];
    const float fMiddle = (position - lone[a]) / (middle[a] - lone[a]);
    const float fOther = (position - lone[a]) / (other[a] - lone[a]);

    BoundingBox loneSide, otherSide;
    for (int b = 0; b < 3; ++b) {
        if (b == a)
            continue;
        const float crossMiddle = lone[b] + (middle[b] - lone[b]) * fMiddle;
        const float crossOther = lone[b] + (other[b] - lone[b]) * fOther;
        const float lows[2] = {std::min(crossMiddle, crossOther),
                               std::max(crossMiddle, crossOther)};
        loneSide.min[b] = std::min(lone[b], lows[0]);
        loneSide.max[b] = std::max(lone[b], lows[1]);
        otherSide.min[b] = std::min(std::min(middle[b], other[b]), lows[0]);
        otherSide.max[b] = std::max(std::max(middle[b], other[b]), lows[1]);
    }
    BoundingBox& lower = loneIsLow ? loneSide : otherSide;
    BoundingBox& upper = loneIsLow ? otherSide : loneSide;
    lower.min[a] = box.min[a];
    lower.max[a] = position;
    upper.min[a] = position;
    upper.max[a] = box.max[a];
    return {box.Clip(lower), box.Clip(upper)};
}

bool PolygonMesh::Intersect(Ray& ray) const {
    const Point origin = ray.origin;
    const Vector direction = ray.direction;
    // Not through the virtual operator: only origin and direction are put back below, so a
    // kind that moved more would be left moved.
    ray.BasicRay::operator/=(GetWorldTransform());
    const bool hit = IntersectInLocalSpace(ray);
    ray.origin = origin;
    ray.direction = direction;
    return hit;
}

bool PolygonMesh::IntersectInLocalSpace(Ray& ray) const {
    if (IsHidden())
        return false;
    if (kdTree)
        return kdTree->Intersect(ray);
    if (triangleRecords.empty())
        return false;
    const float savedMin = ray.tMin;
    const float savedMax = ray.tMax;
    localBounds.Intersect(ray);
    bool hit = false;
    if (ray.tMin <= ray.tMax) {
        for (std::size_t i = 0; i < triangleRecords.size(); ++i) {
            if (i + 1 < triangleRecords.size())
                KDTreeObjects<PolygonMesh>::Prefetch(*this, static_cast<std::uint32_t>(i + 1));
            hit |= triangleRecords[i].Intersect(ray);
        }
    }
    ray.tMin = savedMin;
    ray.tMax = savedMax;
    return hit;
}

// The inverse directions are restored with the rest: they were computed from these directions
// by the packet's own rule, so the copies are what recomputing would give.
Float4 PolygonMesh::Intersect(RayQuad& packet) const {
    // Four blocked probes take no hit here: the transform both ways would be for nothing.
    if (SignMask(Float4::LoadMask(packet.stoppedMask)) == 0xF)
        return Float4();
    float* rows[9] = {packet.originX,           packet.originY,           packet.originZ,
                      packet.directionX,        packet.directionY,        packet.directionZ,
                      packet.inverseDirectionX, packet.inverseDirectionY, packet.inverseDirectionZ};
    Float4 saved[9];
    for (int i = 0; i < 9; ++i)
        saved[i] = Float4::Load(rows[i]);
    packet /= GetWorldTransform();
    const Float4 hits = IntersectInLocalSpace(packet);
    for (int i = 0; i < 9; ++i)
        saved[i].Store(rows[i]);
    return hits;
}

Float4 PolygonMesh::IntersectInLocalSpace(RayQuad& packet) const {
    if (IsHidden())
        return Float4();
    if (kdTree)
        return kdTree->Intersect(packet);
    if (triangleRecords.empty())
        return Float4();
    const Float4 savedMin = Float4::Load(packet.tMin);
    const Float4 savedMax = Float4::Load(packet.tMax);
    localBounds.Intersect(packet);
    Float4 hits;
    if (packet.GetNoActiveRays() > 0)
        for (const TriangleAccel& record : triangleRecords)
            hits = hits | record.Intersect(packet);
    savedMin.Store(packet.tMin);
    savedMax.Store(packet.tMax);
    return hits;
}

void PolygonMesh::BuildAccelerationStructure() {
    if (kdTree || triangleRecords.empty())
        return;
    SceneNode::ForgetDroppedStructures();
    auto tree = std::make_unique<KDTree<PolygonMesh>>(this);
    tree->Build(ExhaustiveSweepSplitter());
    kdTree = std::move(tree);
}

} // namespace Vorel
