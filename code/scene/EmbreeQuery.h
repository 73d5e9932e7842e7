#pragma once

#include "core/Float4.h"

#include <cstddef>

struct RTCGeometryTy;
struct RTCSceneTy;

namespace Vorel {

class PolygonMesh;
class Ray;
struct RayQuad;

// An Embree scene to trace and the meshes its hits name: for the scene's top level, the mesh of
// each instance by instance id; for a mesh's own scene, that mesh alone.
struct EmbreeTarget {
    RTCSceneTy* scene;
    const PolygonMesh* const* meshes;
    std::size_t meshCount;
    // No triangle of the scene lets probe rays through: a probe ray that no opaque triangle
    // stops has no hit at all, and needs no second query.
    bool allOpaque;
    // Every mesh is hit from both sides: a ray that leaves no triangle needs no hit filter.
    bool allTwoSided;
};

// The Intersectable contract over an Embree scene of meshes. Probe rays that opaque surfaces
// stop ask "blocked or not" first (an any-hit query); the nearest hit is looked for only when
// nothing opaque is in the way. Returns what this call recorded.
bool IntersectEmbree(const EmbreeTarget& target, Ray& ray);
Float4 IntersectEmbree(const EmbreeTarget& target, RayQuad& packet);

// Names the mesh a triangle geometry's hits belong to, for the hit filter.
void SetEmbreeMesh(RTCGeometryTy* geometry, const PolygonMesh& mesh);

} // namespace Vorel
