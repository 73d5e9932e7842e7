// Our ray queries on Embree 3, the shape of Cycles' src/bvh/embree.cpp: one filter on every mesh
// geometry keeps the rules Embree does not know (a ray never hits the triangle it leaves, one-
// sided faces seen from the side the ray kind allows, nearly parallel rays miss, a held hit is
// beaten only by a strictly nearer one), and probe rays ask an any-hit query for opaque surfaces
// before anyone looks for a nearest hit.

#include "scene/EmbreeQuery.h"

#include "scene/EmbreeDevice.h"
#include "scene/PolygonMesh.h"
#include "scene/ProbeRays.h"
#include "scene/Ray.h"
#include "scene/RayQuad.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vorel {

namespace {

constexpr float Infinity = std::numeric_limits<float>::infinity();

// Embree hands the filter the context we passed, so ours extends its own; lanes are found
// through the ray id, which holds the packet lane (0 for a single ray).
struct QueryContext {
    RTCIntersectContext embree;
    const Primitive* originPrimitive[4];
    float heldDistance[4];
    bool isShadow[4];
    bool hitsBothSides[4];
    bool opaqueOnly = false;
    // What stopped each lane in an any-hit query; Embree itself keeps no hit there.
    mutable const Primitive* blocker[4];
    mutable float blockerDistance[4];
    mutable float blockerS[4];
    mutable float blockerT[4];
};
static_assert(offsetof(QueryContext, embree) == 0, "Embree's context must lead ours");

bool Accepts(const QueryContext& context, const PolygonMesh& mesh, unsigned lane,
             unsigned primitive, float dx, float dy, float dz, float t) {
    const PolygonMesh::HitTest& test = mesh.GetHitTests()[primitive];
    if (!(test.flags & PolygonMesh::HitTest::Valid))
        return false;
    const PolygonMesh::Triangle* triangle = &mesh.GetTriangles()[primitive];
    if (triangle == context.originPrimitive[lane])
        return false;
    // D . n over n's largest component: the ray's slope against the plane, as the triangle test
    // this filter replaced measured it.
    const float dn =
        dx * test.normalOverAxis[0] + dy * test.normalOverAxis[1] + dz * test.normalOverAxis[2];
    if (std::fabs(dn) < RayEpsilon)
        return false;
    if (!mesh.IsTwoSided()) {
        const float facing = (test.flags & PolygonMesh::HitTest::NegativeNormal) ? -dn : dn;
        if (!context.isShadow[lane] ? facing > 0.0f : facing < 0.0f && !context.hitsBothSides[lane])
            return false;
    }
    if (t >= context.heldDistance[lane])
        return false;
    return !context.opaqueOnly || (test.flags & PolygonMesh::HitTest::Opaque);
}

void HitFilter(const RTCFilterFunctionNArguments* args) {
    const auto& context = *reinterpret_cast<const QueryContext*>(args->context);
    const auto& mesh = *static_cast<const PolygonMesh*>(args->geometryUserPtr);
    const unsigned n = args->N;
    for (unsigned i = 0; i < n; ++i) {
        if (args->valid[i] == 0)
            continue;
        if (mesh.IsHidden()) {
            args->valid[i] = 0;
            continue;
        }
        const unsigned lane = RTCRayN_id(args->ray, n, i);
        const unsigned primitive = RTCHitN_primID(args->hit, n, i);
        const float t = RTCRayN_tfar(args->ray, n, i);
        if (!Accepts(context, mesh, lane, primitive, RTCRayN_dir_x(args->ray, n, i),
                     RTCRayN_dir_y(args->ray, n, i), RTCRayN_dir_z(args->ray, n, i), t)) {
            args->valid[i] = 0;
            continue;
        }
        if (context.opaqueOnly) {
            context.blocker[lane] = &mesh.GetTriangles()[primitive];
            context.blockerDistance[lane] = t;
            context.blockerS[lane] = RTCHitN_u(args->hit, n, i);
            context.blockerT[lane] = RTCHitN_v(args->hit, n, i);
        }
    }
}

// Embree asserts on a ray it cannot trace (a component beyond about 1.8e18, or NaN), and a debug
// build of it aborts there: such a ray meets nothing, as our own slab tests had it.
constexpr float LargestTraceable = 1.844e18f;

bool IsTraceable(float ox, float oy, float oz, float dx, float dy, float dz, float tNear,
                 float tFar) {
    const auto within = [](float v) { return std::fabs(v) <= LargestTraceable; };
    return within(ox) && within(oy) && within(oz) && within(dx) && within(dy) && within(dz) &&
           !std::isnan(tNear) && !std::isnan(tFar);
}

const PolygonMesh& HitMesh(const EmbreeTarget& target, unsigned instance) {
    return *target.meshes[instance == RTC_INVALID_GEOMETRY_ID ? 0 : instance];
}

void StartContext(QueryContext& context) {
    rtcInitIntersectContext(&context.embree);
    std::fill(std::begin(context.blocker), std::end(context.blocker), nullptr);
}

void SetLane(QueryContext& context, int lane, const Ray& ray) {
    context.originPrimitive[lane] = ray.originPrimitive;
    context.heldDistance[lane] = ray.hitPrimitive ? ray.hitDistance : Infinity;
    context.isShadow[lane] = ray.IsShadowRay();
    context.hitsBothSides[lane] =
        context.isShadow[lane] && static_cast<const ShadowRay&>(ray).hitsBothSides;
}

} // namespace

void SetEmbreeHitFilter(RTCGeometryTy* geometry, const PolygonMesh& mesh) {
    rtcSetGeometryUserData(geometry, const_cast<PolygonMesh*>(&mesh));
    rtcSetGeometryIntersectFilterFunction(geometry, HitFilter);
    rtcSetGeometryOccludedFilterFunction(geometry, HitFilter);
}

bool IntersectEmbree(const EmbreeTarget& target, Ray& ray) {
    auto* probe = ray.IsProbeRay() ? static_cast<ProbeRay*>(&ray) : nullptr;
    if (probe && probe->blocked)
        return false;
    if (!IsTraceable(ray.origin.x, ray.origin.y, ray.origin.z, ray.direction.x, ray.direction.y,
                     ray.direction.z, ray.nearDistance, ray.farDistance))
        return false;
    QueryContext context;
    StartContext(context);
    SetLane(context, 0, ray);

    RTCRayHit query;
    query.ray.org_x = ray.origin.x;
    query.ray.org_y = ray.origin.y;
    query.ray.org_z = ray.origin.z;
    query.ray.dir_x = ray.direction.x;
    query.ray.dir_y = ray.direction.y;
    query.ray.dir_z = ray.direction.z;
    query.ray.tnear = ray.nearDistance;
    const float tFar = std::min(ray.farDistance, context.heldDistance[0]);
    query.ray.time = 0.0f;
    query.ray.mask = 0xFFFFFFFFu;
    query.ray.id = 0;
    query.ray.flags = 0;

    if (probe && !probe->lightBehind) {
        context.opaqueOnly = true;
        query.ray.tfar = tFar;
        rtcOccluded1(target.scene, &context.embree, &query.ray);
        if (context.blocker[0] && query.ray.tfar < 0.0f) {
            ray.SetIntersection(context.blocker[0], context.blockerDistance[0],
                                Point2(context.blockerS[0], context.blockerT[0]));
            probe->blocked = true;
            return true;
        }
        if (target.allOpaque)
            return false;
        context.opaqueOnly = false;
    }
    query.ray.tfar = tFar;
    query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(target.scene, &context.embree, &query);
    if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return false;
    const PolygonMesh& mesh = HitMesh(target, query.hit.instID[0]);
    ray.SetIntersection(&mesh.GetTriangles()[query.hit.primID], query.ray.tfar,
                        Point2(query.hit.u, query.hit.v));
    return true;
}

Float4 IntersectEmbree(const EmbreeTarget& target, RayQuad& packet) {
    QueryContext context;
    StartContext(context);
    alignas(16) int live[4];
    alignas(16) int stopping[4];
    bool anyLive = false, anyStopping = false;
    alignas(16) RTCRayHit4 query;
    for (int lane = 0; lane < 4; ++lane) {
        context.originPrimitive[lane] = packet.originPrimitives[lane];
        context.heldDistance[lane] =
            packet.hitPrimitives[lane] ? packet.hitDistance[lane] : Infinity;
        context.isShadow[lane] = packet.facingSign[lane] < 0.0f;
        context.hitsBothSides[lane] = packet.bothSidesMask[lane] != 0;
        const bool isLive =
            packet.tMin[lane] <= packet.tMax[lane] && !packet.stoppedMask[lane] &&
            IsTraceable(packet.originX[lane], packet.originY[lane], packet.originZ[lane],
                        packet.directionX[lane], packet.directionY[lane], packet.directionZ[lane],
                        packet.nearDistance[lane], packet.farDistance[lane]);
        live[lane] = isLive ? -1 : 0;
        stopping[lane] = isLive && packet.mayStopMask[lane] ? -1 : 0;
        anyLive = anyLive || isLive;
        anyStopping = anyStopping || stopping[lane];
        query.ray.org_x[lane] = packet.originX[lane];
        query.ray.org_y[lane] = packet.originY[lane];
        query.ray.org_z[lane] = packet.originZ[lane];
        query.ray.dir_x[lane] = packet.directionX[lane];
        query.ray.dir_y[lane] = packet.directionY[lane];
        query.ray.dir_z[lane] = packet.directionZ[lane];
        query.ray.tnear[lane] = packet.nearDistance[lane];
        query.ray.tfar[lane] = std::min(packet.farDistance[lane], context.heldDistance[lane]);
        query.ray.time[lane] = 0.0f;
        query.ray.mask[lane] = 0xFFFFFFFFu;
        query.ray.id[lane] = static_cast<unsigned>(lane);
        query.ray.flags[lane] = 0;
        query.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
        query.hit.instID[0][lane] = RTC_INVALID_GEOMETRY_ID;
    }
    alignas(16) std::uint32_t hits[4] = {};
    if (!anyLive)
        return Float4();

    if (anyStopping) {
        alignas(16) float tFar[4];
        std::copy(query.ray.tfar, query.ray.tfar + 4, tFar);
        context.opaqueOnly = true;
        rtcOccluded4(stopping, target.scene, &context.embree, &query.ray);
        for (int lane = 0; lane < 4; ++lane) {
            query.ray.tfar[lane] = tFar[lane];
            if (!stopping[lane])
                continue;
            if (context.blocker[lane]) {
                packet.hitPrimitives[lane] = context.blocker[lane];
                packet.hitDistance[lane] = context.blockerDistance[lane];
                packet.hitS[lane] = context.blockerS[lane];
                packet.hitT[lane] = context.blockerT[lane];
                packet.stoppedMask[lane] = 0xFFFFFFFFu;
                hits[lane] = 0xFFFFFFFFu;
                live[lane] = 0;
            } else if (target.allOpaque) {
                live[lane] = 0;
            }
        }
        context.opaqueOnly = false;
        if (!std::any_of(live, live + 4, [](int v) { return v != 0; }))
            return Float4::LoadMask(hits);
    }
    rtcIntersect4(live, target.scene, &context.embree, &query);
    for (int lane = 0; lane < 4; ++lane) {
        if (!live[lane] || query.hit.geomID[lane] == RTC_INVALID_GEOMETRY_ID)
            continue;
        const PolygonMesh& mesh = HitMesh(target, query.hit.instID[0][lane]);
        packet.hitPrimitives[lane] = &mesh.GetTriangles()[query.hit.primID[lane]];
        packet.hitDistance[lane] = query.ray.tfar[lane];
        packet.hitS[lane] = query.hit.u[lane];
        packet.hitT[lane] = query.hit.v[lane];
        hits[lane] = 0xFFFFFFFFu;
    }
    return Float4::LoadMask(hits);
}

} // namespace Vorel
