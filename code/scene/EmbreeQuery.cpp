// Our ray queries on Embree 3, the shape of Cycles' src/bvh/embree.cpp: a hit filter keeps the
// rules Embree does not know (a ray never hits the triangle it leaves, one-sided faces are seen
// from the side the ray kind allows, nearly parallel rays miss), and probe rays ask an any-hit
// query for opaque surfaces before anyone looks for a nearest hit. The filter comes through the
// query's context, and a nearest-hit query runs it only where the ray leaves a triangle or a
// mesh is one-sided; elsewhere the nearest hit alone is held to the slope rule (RayQueryBench:
// nearest hits from 0.75 to about 0.85 of bare Embree's rate, 2x2 packets from 0.70). A held
// hit is beaten only by a strictly nearer one: the query ends just short of it. Hidden meshes
// never meet a query: their instances are disabled.

#include "scene/EmbreeQuery.h"

#include "core/Transform.h"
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

// D . n over n's largest component, taken positive: the ray's slope against the triangle's
// plane, as the triangle test this replaced measured it. Embree's geometric normal points the way
// of our face normal.
float Slope(float dx, float dy, float dz, float nx, float ny, float nz) {
    const float largest = std::max(std::max(std::fabs(nx), std::fabs(ny)), std::fabs(nz));
    return (dx * nx + dy * ny + dz * nz) / largest;
}

// Nearly parallel rays miss (a NaN slope too).
bool IsSteepEnough(float slope) {
    return std::fabs(slope) >= RayEpsilon;
}

bool Accepts(const QueryContext& context, const PolygonMesh& mesh, unsigned lane,
             unsigned primitive, float slope) {
    if (&mesh.GetTriangles()[primitive] == context.originPrimitive[lane] || !IsSteepEnough(slope))
        return false;
    if (context.opaqueOnly && mesh.HasTranslucentTriangle() &&
        !(mesh.GetHitTests()[primitive].flags & PolygonMesh::HitTest::Opaque))
        return false;
    if (mesh.IsTwoSided())
        return true;
    return !context.isShadow[lane] ? !(slope > 0.0f)
                                   : !(slope < 0.0f) || context.hitsBothSides[lane];
}

void HitFilter(const RTCFilterFunctionNArguments* args) {
    const auto& context = *reinterpret_cast<const QueryContext*>(args->context);
    const auto& mesh = *static_cast<const PolygonMesh*>(args->geometryUserPtr);
    const unsigned n = args->N;
    for (unsigned i = 0; i < n; ++i) {
        if (args->valid[i] == 0)
            continue;
        const unsigned lane = RTCRayN_id(args->ray, n, i);
        const unsigned primitive = RTCHitN_primID(args->hit, n, i);
        const float slope = Slope(RTCRayN_dir_x(args->ray, n, i), RTCRayN_dir_y(args->ray, n, i),
                                  RTCRayN_dir_z(args->ray, n, i), RTCHitN_Ng_x(args->hit, n, i),
                                  RTCHitN_Ng_y(args->hit, n, i), RTCHitN_Ng_z(args->hit, n, i));
        if (!Accepts(context, mesh, lane, primitive, slope)) {
            args->valid[i] = 0;
            continue;
        }
        if (context.opaqueOnly) {
            context.blocker[lane] = &mesh.GetTriangles()[primitive];
            context.blockerDistance[lane] = RTCRayN_tfar(args->ray, n, i);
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

// Whether a hit found without the filter passes it: only the slope rule can refuse it there. The
// normal is in the mesh's space, and so must the direction be.
bool IsSteepEnough(const EmbreeTarget& target, unsigned instance, Vector direction, float nx,
                   float ny, float nz) {
    if (instance != RTC_INVALID_GEOMETRY_ID)
        direction /= target.meshes[instance]->GetWorldTransform();
    return IsSteepEnough(Slope(direction.x, direction.y, direction.z, nx, ny, nz));
}

// The far end of a query: short of a held hit by the least step, so that Embree, which takes
// hits up to and at the far end, takes only strictly nearer ones.
float QueryEnd(bool holdsHit, float hitDistance, float farDistance) {
    return holdsHit ? std::min(farDistance, std::nextafter(hitDistance, -Infinity)) : farDistance;
}

void StartContext(QueryContext& context) {
    rtcInitIntersectContext(&context.embree);
    std::fill(std::begin(context.blocker), std::end(context.blocker), nullptr);
}

void SetLane(QueryContext& context, int lane, const Ray& ray) {
    context.originPrimitive[lane] = ray.originPrimitive;
    context.isShadow[lane] = ray.IsShadowRay();
    context.hitsBothSides[lane] =
        context.isShadow[lane] && static_cast<const ShadowRay&>(ray).hitsBothSides;
}

} // namespace

void SetEmbreeMesh(RTCGeometryTy* geometry, const PolygonMesh& mesh) {
    rtcSetGeometryUserData(geometry, const_cast<PolygonMesh*>(&mesh));
}

bool IntersectEmbree(const EmbreeTarget& target, Ray& ray) {
    auto* probe = ray.IsProbeRay() ? static_cast<ProbeRay*>(&ray) : nullptr;
    if (probe && probe->blocked)
        return false;
    if (!IsTraceable(ray.origin.x, ray.origin.y, ray.origin.z, ray.direction.x, ray.direction.y,
                     ray.direction.z, ray.nearDistance, ray.farDistance))
        return false;
    const float tFar = QueryEnd(ray.hitPrimitive != nullptr, ray.hitDistance, ray.farDistance);
    if (!(ray.nearDistance <= tFar))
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
    query.ray.time = 0.0f;
    query.ray.mask = 0xFFFFFFFFu;
    query.ray.id = 0;
    query.ray.flags = 0;

    if (probe && !probe->lightBehind) {
        // The filter names the blocker: Embree's any-hit query keeps none.
        context.embree.filter = HitFilter;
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
    // Without an origin triangle or a one-sided mesh, only the slope rule is left, and it
    // refuses so few hits that the nearest is checked alone and the query run again with the
    // filter where it fails.
    const bool needsFilter = ray.originPrimitive || !target.allTwoSided;
    for (bool filtered = needsFilter;; filtered = true) {
        context.embree.filter = filtered ? HitFilter : nullptr;
        query.ray.tfar = tFar;
        query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(target.scene, &context.embree, &query);
        if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            return false;
        if (filtered || IsSteepEnough(target, query.hit.instID[0], ray.direction, query.hit.Ng_x,
                                      query.hit.Ng_y, query.hit.Ng_z))
            break;
    }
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
    bool anyLive = false, anyStopping = false, anyOrigin = false;
    alignas(16) RTCRayHit4 query;
    for (int lane = 0; lane < 4; ++lane) {
        context.originPrimitive[lane] = packet.originPrimitives[lane];
        context.isShadow[lane] = packet.facingSign[lane] < 0.0f;
        context.hitsBothSides[lane] = packet.bothSidesMask[lane] != 0;
        const float tFar = QueryEnd(packet.hitPrimitives[lane] != nullptr, packet.hitDistance[lane],
                                    packet.farDistance[lane]);
        const bool isLive =
            packet.tMin[lane] <= packet.tMax[lane] && !packet.stoppedMask[lane] &&
            IsTraceable(packet.originX[lane], packet.originY[lane], packet.originZ[lane],
                        packet.directionX[lane], packet.directionY[lane], packet.directionZ[lane],
                        packet.nearDistance[lane], packet.farDistance[lane]) &&
            packet.nearDistance[lane] <= tFar;
        live[lane] = isLive ? -1 : 0;
        stopping[lane] = isLive && packet.mayStopMask[lane] ? -1 : 0;
        anyLive = anyLive || isLive;
        anyStopping = anyStopping || stopping[lane];
        anyOrigin = anyOrigin || (isLive && packet.originPrimitives[lane]);
        query.ray.org_x[lane] = packet.originX[lane];
        query.ray.org_y[lane] = packet.originY[lane];
        query.ray.org_z[lane] = packet.originZ[lane];
        query.ray.dir_x[lane] = packet.directionX[lane];
        query.ray.dir_y[lane] = packet.directionY[lane];
        query.ray.dir_z[lane] = packet.directionZ[lane];
        query.ray.tnear[lane] = packet.nearDistance[lane];
        query.ray.tfar[lane] = tFar;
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
        alignas(16) float ends[4];
        std::copy(query.ray.tfar, query.ray.tfar + 4, ends);
        context.embree.filter = HitFilter;
        context.opaqueOnly = true;
        rtcOccluded4(stopping, target.scene, &context.embree, &query.ray);
        for (int lane = 0; lane < 4; ++lane) {
            query.ray.tfar[lane] = ends[lane];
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
    const bool needsFilter = anyOrigin || !target.allTwoSided;
    context.embree.filter = needsFilter ? HitFilter : nullptr;
    alignas(16) float tFar[4];
    std::copy(query.ray.tfar, query.ray.tfar + 4, tFar);
    rtcIntersect4(live, target.scene, &context.embree, &query);
    if (!needsFilter) {
        // As for one ray: the lanes whose nearest hit is too flat look again with the filter.
        alignas(16) int again[4] = {};
        bool anyAgain = false;
        for (int lane = 0; lane < 4; ++lane) {
            if (!live[lane] || query.hit.geomID[lane] == RTC_INVALID_GEOMETRY_ID ||
                IsSteepEnough(target, query.hit.instID[0][lane],
                              Vector(packet.directionX[lane], packet.directionY[lane],
                                     packet.directionZ[lane]),
                              query.hit.Ng_x[lane], query.hit.Ng_y[lane], query.hit.Ng_z[lane]))
                continue;
            again[lane] = -1;
            anyAgain = true;
            query.ray.tfar[lane] = tFar[lane];
            query.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
            query.hit.instID[0][lane] = RTC_INVALID_GEOMETRY_ID;
        }
        if (anyAgain) {
            context.embree.filter = HitFilter;
            rtcIntersect4(again, target.scene, &context.embree, &query);
        }
    }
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
