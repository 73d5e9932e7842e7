#pragma once

#include "core/AlignedAllocator.h"
#include "core/Float4.h"
#include "core/Vector.h"
#include "core/Vector2.h"
#include "scene/BoundingBox.h"
#include "scene/FaceIndices.h"
#include "scene/Group.h"
#include "scene/Intersectable.h"
#include "scene/Primitive.h"
#include "scene/SceneNodeRef.h"
#include "scene/kdtree/KDTree.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Vorel {

namespace Interface {
class PolygonMesh;
}

class Ray;
struct RayQuad;

// A triangle mesh node. Vertex data stays in the mesh's local space; rays are moved there and
// tested against compact per-triangle records through the mesh's own kd-tree. Texture tangents
// are computed once, at construction, averaging neighbours that share a smoothing group.
class PolygonMesh : public Group, public Intersectable {
public:
    class Triangle;
    class TriangleAccel;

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
    const KDTree<PolygonMesh>* GetKDTree() const { return kdTree.get(); }
    const std::vector<TriangleAccel, AlignedAllocator<TriangleAccel, 64>>&
    GetTriangleRecords() const {
        return triangleRecords;
    }
    const std::vector<Triangle>& GetTriangles() const { return triangles; }
    const std::vector<Point>& GetVertices() const { return vertices; }
    const std::vector<Normal>& GetNormals() const { return normals; }
    const std::vector<std::vector<Coord>>& GetUVChannels() const { return uvChannels; }
    const std::vector<std::vector<Normal>>& GetTangentChannels() const { return tangentChannels; }

private:
    void Build(const Interface::PolygonMesh& item);

    BoundingBox localBounds;
    std::unique_ptr<KDTree<PolygonMesh>> kdTree;
    std::vector<TriangleAccel, AlignedAllocator<TriangleAccel, 64>> triangleRecords;
    std::vector<Triangle> triangles;
    std::vector<Point> vertices;
    std::vector<Normal> normals;
    std::vector<std::vector<Coord>> uvChannels;
    std::vector<std::vector<Normal>> tangentChannels;
};

// One face of a mesh: what a ray hit reports and what shading asks about the surface.
class PolygonMesh::Triangle final : public Primitive {
public:
    Triangle(PolygonMesh* owner, const FaceIndices& positions, const FaceIndices& normalFaces,
             std::vector<FaceIndices> textureFaces, std::vector<FaceIndices> tangentFaces);
    Triangle(const Triangle&) = default;
    Triangle& operator=(const Triangle&) = default;
    ~Triangle() = default;

    void ComputeTriangleAxis();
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
    FaceIndices positionIndices;
    FaceIndices normalIndices;
    std::vector<FaceIndices> uvIndices;
    std::vector<FaceIndices> tangentIndices;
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

// The ray-triangle test's record for one triangle: the plane and edges projected onto the two
// axes other than the normal's largest, pre-divided by that normal component, so a test needs
// one division and no square root.
class PolygonMesh::TriangleAccel {
public:
    static constexpr std::uint8_t AxisAligned = 1u << 2;
    static constexpr std::uint8_t TwoSided = 1u << 3;
    static constexpr std::uint8_t NegativeNormal = 1u << 4;
    static constexpr std::uint8_t Opaque = 1u << 5;

    explicit TriangleAccel(const Triangle& triangle);

    bool Intersect(Ray& ray) const;
    Float4 Intersect(RayQuad& packet) const;
    std::pair<BoundingBox, BoundingBox> Clip(const BoundingBox& box, char axis,
                                             float position) const;

    float normalU;
    float normalV;
    float vertexU;
    float vertexV;
    float edge1U;
    float edge1V;
    float edge2U;
    float edge2V;
    const Triangle* triangle;
    float planeOffset;
    std::uint8_t flags;
};

static_assert(sizeof(PolygonMesh::TriangleAccel) == 48, "a record spans at most two cache lines");

template <> struct KDTreeObjects<PolygonMesh> {
    static std::size_t Count(const PolygonMesh& mesh) { return mesh.GetTriangleRecords().size(); }
    static BoundingBox Box(const PolygonMesh& mesh, std::uint32_t object) {
        return mesh.GetTriangleRecords()[object].triangle->GetBoundingBox();
    }
    static std::pair<BoundingBox, BoundingBox> Clip(const PolygonMesh& mesh, std::uint32_t object,
                                                    const BoundingBox& box, char axis,
                                                    float position) {
        return mesh.GetTriangleRecords()[object].Clip(box, axis, position);
    }
    static bool Intersect(const PolygonMesh& mesh, std::uint32_t object, Ray& ray) {
        return mesh.GetTriangleRecords()[object].Intersect(ray);
    }
    static Float4 Intersect(const PolygonMesh& mesh, std::uint32_t object, RayQuad& packet) {
        return mesh.GetTriangleRecords()[object].Intersect(packet);
    }
    static void Prefetch(const PolygonMesh& mesh, std::uint32_t object) {
        const char* record = reinterpret_cast<const char*>(&mesh.GetTriangleRecords()[object]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + 32);
    }
};

} // namespace Vorel
