#include "scene/PolygonMesh.h"

#include "core/HugePages.h"
#include "core/Logstream.h"
#include "core/Parallel.h"
#include "core/Transform.h"
#include "interface/PolygonMesh.h"
#include "scene/Material.h"

#include <algorithm>
#include <atomic>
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

// Calls fn(begin, end, job) over [0, count) cut into jobs on the worker team; a small count, or a
// caller already inside a loop, runs as one job here. Each job writes only its own elements, so
// the results do not depend on which worker ran it. Chunked because a call per element through
// the loop's std::function would cost as much as the work.
template <class Fn> void ForEachRange(std::size_t count, std::size_t jobCount, const Fn& fn) {
    constexpr std::size_t SerialBelow = 1u << 14;
    if (count < SerialBelow || InParallel() || jobCount <= 1) {
        fn(std::size_t(0), count, std::size_t(0));
        return;
    }
    ParallelForDynamic(0, jobCount, 1, [&](unsigned long job) {
        fn(count * job / jobCount, count * (job + 1) / jobCount, std::size_t(job));
    });
}

// Several jobs a worker, so that a worker the machine's load slows down holds up little.
std::size_t JobCount(std::size_t count) {
    return std::min<std::size_t>(4 * GetMaxThreads(), std::max<std::size_t>(count, 1));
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
    // The item's arrays carry the protocol's allocator: copied into the mesh's own, once, with
    // room for the float past the last vertex that Embree reads.
    vertices.reserve(item.points.size() + 1);
    PopulateFreshPages(vertices.data(), vertices.capacity() * sizeof(Point));
    vertices.assign(item.points.begin(), item.points.end());
    normals.assign(item.normals.begin(), item.normals.end());
    for (const PlainArray<Coord>& channel : item.uvChannels)
        uvChannels.emplace_back(channel.begin(), channel.end());
    tangentChannels.insert(tangentChannels.end(), std::make_move_iterator(tangentSets.begin()),
                           std::make_move_iterator(tangentSets.end()));

    // In bulk: the item's indices were all checked above, and one invalidation covers them all.
    triangles.reserve(faceCount);
    PopulateFreshPages(triangles.data(), faceCount * sizeof(Triangle));
    for (std::size_t f = 0; f < faceCount; ++f)
        triangles.emplace_back(this, static_cast<std::uint32_t>(f), ToFaceIndices(item.faces[f]),
                               ToFaceIndices(item.normalFaces[f]));
    uvFaces_.resize(channelCount);
    tangentFaces_.resize(channelCount);
    for (std::size_t c = 0; c < channelCount; ++c)
        if (hasFaces(c)) {
            uvFaces_[c].resize(faceCount);
            tangentFaces_[c].resize(faceCount);
        }
    ForEachRange(faceCount, JobCount(faceCount), [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t f = begin; f < end; ++f) {
            triangles[f].ComputeShape();
            for (std::size_t c = 0; c < channelCount; ++c)
                if (hasFaces(c)) {
                    uvFaces_[c][f] = ToFaceIndices(item.uvFaces[c][f]);
                    const std::int32_t first = static_cast<std::int32_t>(3 * f);
                    tangentFaces_[c][f] = FaceIndices(first, first + 1, first + 2);
                }
        }
    });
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
    const std::size_t index = triangles.size();
    const auto append = [index](std::vector<std::vector<FaceIndices>>& lists,
                                const std::vector<FaceIndices>& faces) {
        if (lists.size() < faces.size())
            lists.resize(faces.size());
        for (std::size_t c = 0; c < faces.size(); ++c) {
            lists[c].resize(index);
            lists[c].push_back(faces[c]);
        }
    };
    append(uvFaces_, uvIndices);
    append(tangentFaces_, tangentIndices);
    triangles.emplace_back(this, static_cast<std::uint32_t>(index), positionIndices,
                           normalIndices);
    triangles.back().ComputeShape();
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
        CommitGeometry();
    }
    // Materials change without touching the geometry, so this follows them on every commit.
    CommitOpacity();
    return changed;
}

void PolygonMesh::CommitGeometry() {
    triangles.shrink_to_fit();
    // Embree reads its vertices 16 bytes at a time, one float past the last.
    vertices.reserve(vertices.size() + 1);
    const std::size_t count = triangles.size();
    // Left unset on growth, and written whole below on the team.
    hitTests.reserve(count);
    PopulateFreshPages(hitTests.data(), count * sizeof(HitTest));
    hitTests.resize(count);
    cornerIndices.reserve(3 * count + 3);
    PopulateFreshPages(cornerIndices.data(), (3 * count + 3) * sizeof(std::uint32_t));
    cornerIndices.resize(3 * count + 3);
    for (int c = 0; c < 3; ++c)
        cornerIndices[3 * count + c] = 0;
    const std::size_t jobCount = JobCount(count);
    std::vector<std::vector<std::uint32_t>> subMaterialTriangles(jobCount);
    std::atomic<std::size_t> validCount{0};
    ForEachRange(count, jobCount, [&](std::size_t begin, std::size_t end, std::size_t job) {
        std::size_t valid = 0;
        for (std::size_t i = begin; i < end; ++i) {
            Triangle& triangle = triangles[i];
            const FaceIndices& corners = triangle.positionIndices;
            HitTest& test = hitTests[i];
            test = HitTest();
            if (!triangle.IsTriangleValid()) {
                // All three corners one vertex: Embree never hits a triangle without area.
                for (int c = 0; c < 3; ++c)
                    cornerIndices[3 * i + c] = static_cast<std::uint32_t>(corners[0]);
                continue;
            }
            triangle.ComputeTriangleAxis();
            for (int c = 0; c < 3; ++c)
                cornerIndices[3 * i + c] = static_cast<std::uint32_t>(corners[c]);
            test.flags = HitTest::Valid;
            if (triangle.hasSubMaterial)
                subMaterialTriangles[job].push_back(static_cast<std::uint32_t>(i));
            ++valid;
        }
        validCount.fetch_add(valid, std::memory_order_relaxed);
    });
    validTriangleCount_ = validCount.load(std::memory_order_relaxed);
    subMaterialTriangles_.clear();
    for (const std::vector<std::uint32_t>& part : subMaterialTriangles)
        subMaterialTriangles_.insert(subMaterialTriangles_.end(), part.begin(), part.end());
    localBounds.Reset();
    for (const Point& p : vertices)
        localBounds += p;
    meshMaterialOpaque_ = -1;
}

void PolygonMesh::CommitOpacity() {
    // Every triangle without a sub-material shades with what a plain triangle of this mesh
    // finds: one lookup for all of them, and no pass over the triangles when it did not change
    // (a light moved or a colour changed on a million-triangle mesh, SceneEditBench).
    const Triangle plain(this, 0, FaceIndices(), FaceIndices());
    const Material* meshMaterial = plain.GetMaterial();
    const int meshOpaque = meshMaterial && meshMaterial->IsOpaqueToShadows() ? 1 : 0;
    if (meshOpaque == meshMaterialOpaque_ && subMaterialTriangles_.empty())
        return;
    meshMaterialOpaque_ = meshOpaque;
    const std::size_t count = hitTests.size();
    ForEachRange(count, JobCount(count), [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) {
            HitTest& test = hitTests[i];
            if (test.flags & HitTest::Valid)
                test.flags = meshOpaque ? test.flags | HitTest::Opaque
                                        : test.flags & ~HitTest::Opaque;
        }
    });
    const std::size_t subCount = subMaterialTriangles_.size();
    const std::size_t subJobs = JobCount(subCount);
    std::vector<char> translucentIn(subJobs, 0);
    ForEachRange(subCount, subJobs, [&](std::size_t begin, std::size_t end, std::size_t job) {
        for (std::size_t k = begin; k < end; ++k) {
            const std::uint32_t i = subMaterialTriangles_[k];
            HitTest& test = hitTests[i];
            const Material* material = triangles[i].GetMaterial();
            if (material && material->IsOpaqueToShadows()) {
                test.flags |= HitTest::Opaque;
            } else {
                test.flags &= ~HitTest::Opaque;
                translucentIn[job] = 1;
            }
        }
    });
    hasTranslucentTriangle_ = !meshOpaque && validTriangleCount_ > subCount;
    for (char translucent : translucentIn)
        hasTranslucentTriangle_ = hasTranslucentTriangle_ || translucent;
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
