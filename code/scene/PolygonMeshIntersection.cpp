// The mesh's Embree scene: one triangle geometry over the mesh's own vertices, named for the hit
// filter that keeps our rules, and the queries that move rays into the mesh's space for it.

#include "scene/PolygonMesh.h"

#include "core/Transform.h"
#include "scene/EmbreeDevice.h"
#include "scene/EmbreeQuery.h"
#include "scene/Ray.h"
#include "scene/RayQuad.h"

#include <embree3/rtcore.h>

#include <string>

namespace Vorel {

static_assert(sizeof(Point) == 3 * sizeof(float), "Embree reads the vertices as packed floats");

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
    RTCSceneTy* const scene = EmbreeScene();
    if (!scene)
        return false;
    const PolygonMesh* const self = this;
    return IntersectEmbree({scene, &self, 1, !hasTranslucentTriangle_, IsTwoSided()}, ray);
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
    RTCSceneTy* const scene = EmbreeScene();
    if (!scene)
        return Float4();
    const PolygonMesh* const self = this;
    return IntersectEmbree({scene, &self, 1, !hasTranslucentTriangle_, IsTwoSided()}, packet);
}

void PolygonMesh::BuildAccelerationStructure() {
    if (GetEmbreeScene() || validTriangleCount_ == 0)
        return;
    SceneNode::ForgetDroppedStructures();
    EmbreeScene();
}

RTCSceneTy* PolygonMesh::EmbreeScene() const {
    if (RTCSceneTy* built = GetEmbreeScene())
        return built;
    if (validTriangleCount_ == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(buildMutex_);
    if (RTCSceneTy* built = GetEmbreeScene())
        return built;
    RTCDevice device = GetEmbreeDevice();
    RTCScene scene = rtcNewScene(device);
    // Watertight: an edge two triangles share is hit on one side or the other, never on neither.
    // Our hit filter comes with the query that needs it.
    rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Shared, not copied: the vertices never change after construction, and Commit leaves
    // room for the float that Embree's 16-byte loads read past the last one.
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               vertices.data(), 0, sizeof(Point), vertices.size());
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                               cornerIndices.data(), 0, 3 * sizeof(std::uint32_t),
                               triangles.size());
    SetEmbreeMesh(geometry, *this);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    try {
        CheckEmbree(("mesh " + std::to_string(GetID()) + ": building " +
                     std::to_string(triangles.size()) + " triangles")
                        .c_str());
    } catch (...) {
        rtcReleaseScene(scene);
        throw;
    }
    embreeScene_.store(scene, std::memory_order_release);
    return scene;
}

void PolygonMesh::ReleaseEmbreeScene() {
    if (RTCSceneTy* scene = embreeScene_.exchange(nullptr))
        rtcReleaseScene(scene);
}

} // namespace Vorel
