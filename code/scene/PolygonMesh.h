#pragma once

#include "core/Float4.h"
#include "core/Vector.h"
#include "core/Vector2.h"
#include "interface/PlainArray.h"
#include "scene/BoundingBox.h"
#include "scene/FaceIndices.h"
#include "scene/Group.h"
#include "scene/Intersectable.h"
#include "scene/Primitive.h"
#include "scene/SceneNodeRef.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct RTCSceneTy;

namespace Vorel {

namespace Interface {
class PolygonMesh;
}

class Ray;
struct RayQuad;

// A triangle mesh node. Vertex data stays in the mesh's local space; the mesh is an Embree scene
// of one triangle geometry over its own vertices, which the scene's top level instances with the
// mesh's world transform, so a move rebuilds nothing here. Texture tangents are computed once,
// at construction, averaging neighbours that share a smoothing group. The per-triangle arrays
// are filled on the worker team and hold no heap object per triangle: a million-triangle mesh
// is built in bulk (SceneEditBench's Load row).
class PolygonMesh : public Group, public Intersectable {
public:
    class Triangle;
    struct HitTest;

    // Builds the whole mesh from a protocol item. An item whose indices or list lengths do not
    // fit its data is refused with one log line and gives an empty mesh.
    PolygonMesh(const Interface::PolygonMesh& item, SceneNodeMap& nodes);
    // A mesh with these vertices and nothing else; faces come with AddTriangleFan.
    explicit PolygonMesh(const std::vector<Point>& positions);
    ~PolygonMesh() override;

    void SetVertices(const std::vector<Point>& positions, const std::vector<Normal>& vertexNormals,
                     const std::vector<std::vector<Coord>>& textureChannels,
                     const std::vector<std::vector<Normal>>& tangentSets);
    // Throws std::out_of_range for a position index outside the vertices.
    virtual void AddTriangle(const FaceIndices& positionIndices, const FaceIndices& normalIndices,
                             const std::vector<FaceIndices>& uvIndices,
                             const std::vector<FaceIndices>& tangentIndices);
    // Triangles (i0, i(k-1), ik) for k = 2 to count - 1, from count int arguments.
    void AddTriangleFan(int count, ...);

    bool Commit() override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* newNode) override;
    void InvalidateAccelerationStructure() override;
    SceneChangeInvalidation OnTransform() override;

    bool Intersect(Ray& ray) const override;
    Float4 Intersect(RayQuad& packet) const override;
    const Transform& TransformToWorldSpace() const override;
    void BuildAccelerationStructure() override;
    BoundingBox GetBoundingBox() const override;

    bool IntersectInLocalSpace(Ray& ray) const;
    Float4 IntersectInLocalSpace(RayQuad& packet) const;

    const BoundingBox& GetLocalBounds() const { return localBounds; }
    // Null until built, and again once the geometry changes.
    RTCSceneTy* GetEmbreeScene() const { return embreeScene_.load(std::memory_order_acquire); }
    // One per triangle, in face order, from the last commit that changed the geometry.
    const PlainArray<HitTest>& GetHitTests() const { return hitTests; }
    std::size_t GetValidTriangleCount() const { return validTriangleCount_; }
    // Some triangle's material lets probe rays through (as of the last commit).
    bool HasTranslucentTriangle() const { return hasTranslucentTriangle_; }
    const std::vector<Triangle>& GetTriangles() const { return triangles; }
    const std::vector<Point>& GetVertices() const { return vertices; }
    const std::vector<Normal>& GetNormals() const { return normals; }
    const std::vector<std::vector<Coord>>& GetUVChannels() const { return uvChannels; }
    const std::vector<std::vector<Normal>>& GetTangentChannels() const { return tangentChannels; }

private:
    void Build(const Interface::PolygonMesh& item);
    // Hit tests and Embree's corner indices for the triangles as they are now.
    void CommitGeometry();
    // The hit tests' opacity flags, from the materials as they are now.
    void CommitOpacity();
    void ReleaseEmbreeScene();
    // The Embree scene, made now if there is none; null without triangles to hit.
    RTCSceneTy* EmbreeScene() const;

    BoundingBox localBounds;
    PlainArray<HitTest> hitTests;
    // Embree's index buffer: three corners per triangle, a degenerate triple for a triangle
    // without a hit test, and one spare triple since Embree reads 16 bytes at a time.
    PlainArray<std::uint32_t> cornerIndices;
    // Tracing threads may make the scene of a mesh nobody built; the render thread drops it
    // between passes.
    mutable std::atomic<RTCSceneTy*> embreeScene_{nullptr};
    mutable std::mutex buildMutex_;
    bool geometryChanged_ = true;
    bool hasTranslucentTriangle_ = false;
    std::size_t validTriangleCount_ = 0;
    // The valid triangles that take a sub-material, as of the last geometry commit: only these
    // need a material lookup of their own when the opacity is brought up to date.
    std::vector<std::uint32_t> subMaterialTriangles_;
    // The opacity of the mesh's own material at the last commit (-1: not taken yet).
    int meshMaterialOpaque_ = -1;
    std::vector<Triangle> triangles;
    std::vector<Point> vertices;
    std::vector<Normal> normals;
    std::vector<std::vector<Coord>> uvChannels;
    std::vector<std::vector<Normal>> tangentChannels;
    // Per texture channel, each triangle's corner indices into the channel's coordinates and
    // tangents, in face order; a list shorter than the triangles has no data (-1) for the rest.
    std::vector<std::vector<FaceIndices>> uvFaces_;
    std::vector<std::vector<FaceIndices>> tangentFaces_;
};

// One face of a mesh: what a ray hit reports and what shading asks about the surface.
class PolygonMesh::Triangle final : public Primitive {
public:
    // Face faceIndex of owner; what the vertices give is computed by ComputeShape.
    Triangle(PolygonMesh* owner, std::uint32_t faceIndex, const FaceIndices& positions,
             const FaceIndices& normalFaces);
    Triangle(const Triangle&) = default;
    Triangle& operator=(const Triangle&) = default;
    ~Triangle() = default;

    // Edges, normals and plane from the corners.
    void ComputeShape();
    void ComputeTriangleAxis();
    // The corners' indices into texture channel c's coordinates and tangents; -1 without data.
    FaceIndices UVFace(unsigned channel) const;
    FaceIndices TangentFace(unsigned channel) const;
    bool IsTriangleValid() const;
    BoundingBox GetBoundingBox() const;

    Material* PrivateGetMaterial() const override;
    const Intersectable* GetIntersectable() const override;
    Point GetPosition(const Point2& st) const override;
    Normal GetNormal(const Point2& st) const override;
    Normal GetGeometricNormal() const override;
    Coord GetUV(const Point2& st, unsigned channel) const override;
    Coord GetProjectedUVW(const Point2& st, unsigned channel) const override;
    Vector GetTangentU(const Point2& st, unsigned channel) const override;
    Vector GetTangent(const Point2& st, unsigned channel) const override;
    Coord GetdUVWdS(int channel) const override;
    Coord GetdUVWdT(int channel) const override;
    Vector GetdPdS() const override;
    Vector GetdPdT() const override;
    Vector GetdNdS() const override;
    Vector GetdNdT() const override;
    const Vector& GetEdge(int i) const override;
    BoundingBox GetParentBoundingBox() const override;
    Point2 IntersectDifferential(const BasicRay& ray) const override;

    const Point& Corner(int corner) const { return mesh->vertices[positionIndices[corner]]; }

    PolygonMesh* mesh;
    std::uint32_t faceIndex;
    FaceIndices positionIndices;
    FaceIndices normalIndices;
    Vector edge1;
    Vector edge2;
    Vector faceNormal;
    // faceNormal made unit in double once: shading asks for it several times per hit, and the
    // square root and divisions in double were 2 % of the point-lit CornellBench.
    Vector unitNormal;
    // The plane as unitNormal . p = planeOffset, and edge1 x edge2 projected on the plane of the
    // two axes other than dominantAxis: what IntersectDifferential asks of every hit.
    float planeOffset = 0.0f;
    float projectedDeterminant = 0.0f;
    float dotE1E1 = 0.0f;
    float dotE2E2 = 0.0f;
    float dotE1E2 = 0.0f;
    float inverseDenominator = 0.0f;
    std::int16_t subMaterialIndex = 0;
    bool hasSubMaterial = false;
    std::uint8_t dominantAxis = 0;

private:
    // Corner j's texture coordinate of channel c, (0, 0, 0) where there is none.
    Coord CornerUV(unsigned channel, int corner) const;
    bool HasUVChannel(unsigned channel) const;
    void ComputeProjectedDeterminant();
};

// What the hit filter asks of a triangle Embree reports beside its geometric normal.
struct PolygonMesh::HitTest {
    static constexpr std::uint32_t Valid = 1u << 0;
    static constexpr std::uint32_t Opaque = 1u << 1;

    std::uint32_t flags = 0;
};

} // namespace Vorel
