#include "scene/PolygonMesh.h"

#include "core/Logstream.h"
#include "core/Parallel.h"
#include "core/Transform.h"
#include "interface/PolygonMesh.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

namespace Vorel {

namespace {

using ItemFace = Interface::PolygonMesh::Face;

// Why an item cannot be built as sent, or an empty string. Every index the construction reads
// is checked here, so that a bad item never reaches adjacency or triangle construction.
std::string FindItemProblem(const Interface::PolygonMesh& item) {
    const std::size_t faceCount = item.faces.size();
    const auto badIndex = [](const ItemFace& face, std::size_t size) {
        for (std::uint32_t index : face.indices)
            if (index > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
                index >= size)
                return true;
        return false;
    };
    const auto at = [](const char* list, std::size_t i) {
        return std::string(list) + " entry " + std::to_string(i);
    };
    for (std::size_t i = 0; i < faceCount; ++i)
        if (badIndex(item.faces[i], item.points.size()))
            return at("faces", i) + " indexes beyond " + std::to_string(item.points.size()) +
                   " points";
    if (item.normalFaces.size() < faceCount)
        return std::to_string(item.normalFaces.size()) + " normal faces for " +
               std::to_string(faceCount) + " faces";
    // Without normals the normal faces are never read.
    if (!item.normals.empty())
        for (std::size_t i = 0; i < faceCount; ++i)
            if (badIndex(item.normalFaces[i], item.normals.size()))
                return at("normalFaces", i) + " indexes beyond " +
                       std::to_string(item.normals.size()) + " normals";
    bool anyTextureFaces = false;
    for (std::size_t c = 0; c < item.uvFaces.size(); ++c) {
        const PlainArray<ItemFace>& uvFaces = item.uvFaces[c];
        if (uvFaces.empty())
            continue;
        anyTextureFaces = true;
        const std::string channel = "texture channel " + std::to_string(c);
        if (c >= item.uvChannels.size())
            return channel + " has faces but no coordinates";
        if (uvFaces.size() < faceCount)
            return channel + " has " + std::to_string(uvFaces.size()) + " faces for " +
                   std::to_string(faceCount);
        for (std::size_t i = 0; i < faceCount; ++i)
            if (badIndex(uvFaces[i], item.uvChannels[c].size()))
                return channel + " face " + std::to_string(i) + " indexes beyond " +
                       std::to_string(item.uvChannels[c].size()) + " coordinates";
    }
    if (anyTextureFaces && item.smoothingGroups.size() < faceCount)
        return std::to_string(item.smoothingGroups.size()) + " smoothing groups for " +
               std::to_string(faceCount) + " faces";
    for (std::size_t s = 0; s < item.subMeshes.size(); ++s)
        for (const SizeType& face : item.subMeshes[s].faceIndices)
            if (face.value >= faceCount)
                return "sub-mesh " + std::to_string(s) + " lists face " +
                       std::to_string(face.value) + " of " + std::to_string(faceCount);
    return std::string();
}

FaceIndices ToFaceIndices(const ItemFace& face) {
    return FaceIndices(static_cast<std::int32_t>(face.indices[0]),
                       static_cast<std::int32_t>(face.indices[1]),
                       static_cast<std::int32_t>(face.indices[2]));
}

// v scaled to unit length, 1 / sqrt of the squared length taken in double precision.
Normal Normalised(const Vector& v) {
    const double lengthSquared = double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
    const float scale = static_cast<float>(1.0 / std::sqrt(lengthSquared));
    return Normal(v.x * scale, v.y * scale, v.z * scale);
}

// The faces around each vertex, in face order, a face that uses a vertex twice listed twice.
struct VertexAdjacency {
    VertexAdjacency(const PlainArray<ItemFace>& faces, std::size_t vertexCount)
        : start(vertexCount + 1, 0), faceOf(faces.size() * 3) {
        for (const ItemFace& face : faces)
            for (std::uint32_t v : face.indices)
                ++start[v + 1];
        for (std::size_t v = 0; v < vertexCount; ++v)
            start[v + 1] += start[v];
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t f = 0; f < faces.size(); ++f)
            for (std::uint32_t v : faces[f].indices)
                faceOf[fill[v]++] = static_cast<std::uint32_t>(f);
    }
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> faceOf;
};

// Corner tangents of one texture channel: the face tangents of the faces around each corner that
// share a smoothing group with the face, summed and normalised; 3 per face.
std::vector<Normal> ChannelTangents(const Interface::PolygonMesh& item, std::size_t channel,
                                    const VertexAdjacency& adjacency) {
    const std::size_t faceCount = item.faces.size();
    const PlainArray<Coord>& uvs = item.uvChannels[channel];
    const PlainArray<ItemFace>& uvFaces = item.uvFaces[channel];
    std::vector<Vector> faceTangents(faceCount);
    ParallelFor(0, faceCount, [&](unsigned long f) {
        const ItemFace& face = item.faces[f];
        const ItemFace& uvFace = uvFaces[f];
        const Point& p0 = item.points[face.indices[0]];
        const Coord& c0 = uvs[uvFace.indices[0]];
        const Coord& c1 = uvs[uvFace.indices[1]];
        const Coord& c2 = uvs[uvFace.indices[2]];
        const float dU1 = c1.u - c0.u, dV1 = c1.v - c0.v;
        const float dU2 = c2.u - c0.u, dV2 = c2.v - c0.v;
        const float r = 1.0f / (dU1 * dV2 - dU2 * dV1);
        const Vector tangent = ((item.points[face.indices[1]] - p0) * dV2 -
                                (item.points[face.indices[2]] - p0) * dV1) *
                               r;
        const Normal unit = Normalised(tangent);
        // Degenerate texture coordinates give no direction; such a face must not spoil the
        // corners it shares with its smoothing neighbours.
        faceTangents[f] = isfinite(unit) ? AsVector(unit) : Vector();
    });
    std::vector<Normal> tangents(3 * faceCount);
    ParallelFor(0, faceCount, [&](unsigned long f) {
        const std::uint32_t mask = item.smoothingGroups[f];
        for (int corner = 0; corner < 3; ++corner) {
            Vector sum;
            if (mask == 0) {
                sum = faceTangents[f];
            } else {
                const std::uint32_t v = item.faces[f].indices[corner];
                for (std::uint32_t k = adjacency.start[v]; k < adjacency.start[v + 1]; ++k) {
                    const std::uint32_t g = adjacency.faceOf[k];
                    if (mask & item.smoothingGroups[g])
                        sum += faceTangents[g];
                }
            }
            tangents[3 * f + corner] = Normalised(sum);
        }
    });
    return tangents;
}

} // namespace

PolygonMesh::PolygonMesh(const Interface::PolygonMesh& item, SceneNodeMap&)
    : Group(item.id, false) {
    const std::string problem = FindItemProblem(item);
    if (!problem.empty()) {
        Logstream::Out().TimeStamp("Mesh " + std::to_string(item.id) + " refused: " + problem);
        return;
    }
    Build(item);
}

PolygonMesh::PolygonMesh(const std::vector<Point>& positions) {
    SetVertices(positions, {}, {}, {});
}

PolygonMesh::~PolygonMesh() {
    ReleaseEmbreeScene();
}

void PolygonMesh::Build(const Interface::PolygonMesh& item) {
    const std::size_t faceCount = item.faces.size();
    const std::size_t channelCount = item.uvChannels.size();
    const auto hasFaces = [&](std::size_t c) {
        return c < item.uvFaces.size() && !item.uvFaces[c].empty();
    };

    std::vector<std::vector<Normal>> tangentSets(channelCount);
    bool anyTextureFaces = false;
    for (std::size_t c = 0; c < channelCount; ++c)
        anyTextureFaces = anyTextureFaces || hasFaces(c);
    if (anyTextureFaces) {
        const VertexAdjacency adjacency(item.faces, item.points.size());
        for (std::size_t c = 0; c < channelCount; ++c)
            if (hasFaces(c))
                tangentSets[c] = ChannelTangents(item, c, adjacency);
    }
    // The item's arrays carry the protocol's allocator: copied into the mesh's own, once.
    vertices.assign(item.points.begin(), item.points.end());
    normals.assign(item.normals.begin(), item.normals.end());
    for (const PlainArray<Coord>& channel : item.uvChannels)
        uvChannels.emplace_back(channel.begin(), channel.end());
    tangentChannels.insert(tangentChannels.end(), std::make_move_iterator(tangentSets.begin()),
                           std::make_move_iterator(tangentSets.end()));

    triangles.reserve(faceCount);
    std::vector<FaceIndices> uvIndices(channelCount);
    std::vector<FaceIndices> tangentIndices(channelCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
        for (std::size_t c = 0; c < channelCount; ++c) {
            if (hasFaces(c)) {
                uvIndices[c] = ToFaceIndices(item.uvFaces[c][f]);
                const std::int32_t first = static_cast<std::int32_t>(3 * f);
                tangentIndices[c] = FaceIndices(first, first + 1, first + 2);
            } else {
                uvIndices[c] = FaceIndices();
                tangentIndices[c] = FaceIndices();
            }
        }
        AddTriangle(ToFaceIndices(item.faces[f]), ToFaceIndices(item.normalFaces[f]), uvIndices,
                    tangentIndices);
    }
    for (const Interface::PolygonMesh::SubMesh& subMesh : item.subMeshes)
        for (const SizeType& face : subMesh.faceIndices) {
            Triangle& triangle = triangles[face.value];
            triangle.subMaterialIndex = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(subMesh.subMaterialIndex.value));
            triangle.hasSubMaterial = true;
        }
}

void PolygonMesh::SetVertices(const std::vector<Point>& positions,
                              const std::vector<Normal>& vertexNormals,
                              const std::vector<std::vector<Coord>>& textureChannels,
                              const std::vector<std::vector<Normal>>& tangentSets) {
    vertices = positions;
    normals = vertexNormals;
    uvChannels.insert(uvChannels.end(), textureChannels.begin(), textureChannels.end());
    tangentChannels.insert(tangentChannels.end(), tangentSets.begin(), tangentSets.end());
}

void PolygonMesh::AddTriangle(const FaceIndices& positionIndices, const FaceIndices& normalIndices,
                              const std::vector<FaceIndices>& uvIndices,
                              const std::vector<FaceIndices>& tangentIndices) {
    for (std::int32_t index : positionIndices.index)
        if (index < 0 || static_cast<std::size_t>(index) >= vertices.size())
            throw std::out_of_range("mesh " + std::to_string(GetID()) + ": position index " +
                                    std::to_string(index) + " outside " +
                                    std::to_string(vertices.size()) + " vertices");
    triangles.emplace_back(this, positionIndices, normalIndices, uvIndices, tangentIndices);
    geometryChanged_ = true;
    Invalidate();
    InvalidateAccelerationStructure();
}

void PolygonMesh::AddTriangleFan(int count, ...) {
    std::vector<std::int32_t> indices;
    va_list arguments;
    va_start(arguments, count);
    for (int i = 0; i < count; ++i)
        indices.push_back(va_arg(arguments, int));
    va_end(arguments);
    for (int k = 2; k < count; ++k) {
        const FaceIndices face(indices[0], indices[k - 1], indices[k]);
        AddTriangle(face, face, {face}, {face});
    }
}

bool PolygonMesh::Commit() {
    const bool changed = SceneNode::Commit();
    // A move changes the node but not the shape: the scene's top level carries the transform,
    // and this mesh's Embree scene stays as it is.
    if (changed && geometryChanged_) {
        geometryChanged_ = false;
        InvalidateAccelerationStructure();
        triangles.shrink_to_fit();
        // Embree reads its vertices 16 bytes at a time, one float past the last.
        vertices.reserve(vertices.size() + 1);
        hitTests.assign(triangles.size(), HitTest());
        cornerIndices.assign(3 * triangles.size() + 3, 0);
        validTriangleCount_ = 0;
        for (std::size_t i = 0; i < triangles.size(); ++i) {
            Triangle& triangle = triangles[i];
            const FaceIndices& corners = triangle.positionIndices;
            if (!triangle.IsTriangleValid()) {
                // All three corners one vertex: Embree never hits a triangle without area.
                for (int c = 0; c < 3; ++c)
                    cornerIndices[3 * i + c] = static_cast<std::uint32_t>(corners[0]);
                continue;
            }
            triangle.ComputeTriangleAxis();
            for (int c = 0; c < 3; ++c)
                cornerIndices[3 * i + c] = static_cast<std::uint32_t>(corners[c]);
            HitTest& test = hitTests[i];
            const Vector& n = triangle.faceNormal;
            const float axisComponent = n[triangle.dominantAxis];
            for (int a = 0; a < 3; ++a)
                test.normalOverAxis[a] = n[a] / axisComponent;
            test.flags = HitTest::Valid;
            if (1.0f / axisComponent < 0.0f)
                test.flags |= HitTest::NegativeNormal;
            ++validTriangleCount_;
        }
        localBounds.Reset();
        for (const Point& p : vertices)
            localBounds += p;
    }
    // Materials change without touching the geometry, so this follows them on every commit.
    hasTranslucentTriangle_ = false;
    for (std::size_t i = 0; i < hitTests.size(); ++i) {
        HitTest& test = hitTests[i];
        if (!(test.flags & HitTest::Valid))
            continue;
        const Material* material = triangles[i].GetMaterial();
        if (material && material->IsOpaqueToShadows()) {
            test.flags |= HitTest::Opaque;
        } else {
            test.flags &= ~HitTest::Opaque;
            hasTranslucentTriangle_ = true;
        }
    }
    return changed;
}

// A mesh sent again is a new shape: it is never updated in place, whatever the new node is.
SceneChangeInvalidation PolygonMesh::ReplaceNodeWith(SceneNode* newNode) {
    if (newNode == this)
        return NoChanges;
    return ReplaceEverywhere(newNode);
}

void PolygonMesh::InvalidateAccelerationStructure() {
    SceneNode::InvalidateAccelerationStructure();
    ReleaseEmbreeScene();
}

SceneChangeInvalidation PolygonMesh::OnTransform() {
    // The scene node's forwarding, not this mesh's: the local-space structure stays valid.
    SceneNode::InvalidateAccelerationStructure();
    SceneChangeInvalidation result = SceneNode::OnTransform();
    result += FullRetrace;
    return result;
}

const Transform& PolygonMesh::TransformToWorldSpace() const {
    return GetWorldTransform();
}

BoundingBox PolygonMesh::GetBoundingBox() const {
    BoundingBox box = localBounds * GetLocalTransform();
    if (const SceneNode* parent = GetParent())
        box = box * parent->GetWorldTransform();
    return box;
}

} // namespace Vorel
