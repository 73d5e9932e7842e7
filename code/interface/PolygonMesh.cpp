/*
 * Builds polygon meshes from the caller's vectors and gives meshes, submeshes and faces equality
 * and hashes. The full constructor copies its lists through Plain, except the submeshes, which it
 * moves. Hashing a mesh starts from its id and folds in one list after another through the
 * ElementHash overloads, which descend through nested lists to the single element. Equality and
 * hash of a mesh read the same fields, so a field added to one belongs in the other too.
 */
#include "interface/PolygonMesh.h"

#include "interface/HashCombine.h"

#include <boost/functional/hash.hpp>

#include <utility>

namespace Vorel::Interface {
namespace {

// The core types hash x, y, z; normals have no hash of their own, so the mesh hashes them alike.
std::size_t ElementHash(const Normal& n) {
    // boost::hash_combine depends on the order of its calls, so swapping two components generally
    // changes the hash.
    std::size_t seed = 0;
    boost::hash_combine(seed, n.x);
    boost::hash_combine(seed, n.y);
    boost::hash_combine(seed, n.z);
    return seed;
}
std::size_t ElementHash(const Point& p) {
    return Vorel::hash_value(p);
}
std::size_t ElementHash(const Coord& c) {
    return Vorel::hash_value(c);
}
std::size_t ElementHash(const Colour& c) {
    return Vorel::hash_value(c);
}
std::size_t ElementHash(const PolygonMesh::Face& f) {
    // The definition comes further down, so this call relies on a declaration from the header.
    return hash_value(f);
}
std::size_t ElementHash(const PolygonMesh::SubMesh& s) {
    return hash_value(s);
}
std::size_t ElementHash(const SizeType& s) {
    return Vorel::hash_value(s);
}
std::size_t ElementHash(std::uint32_t v) {
    return boost::hash_value(v);
}

// Taking the allocator as a parameter lets lists with different allocators match, and for a list
// of lists the template calls itself. The element overloads must stay above it: a plain integer
// has no namespace to search, so only overloads already declared here are found for it. An empty
// list gives 0, which an enclosing list still folds in.
template <class T, class A> std::size_t ElementHash(const std::vector<T, A>& list) {
    std::size_t seed = 0;
    for (const T& element : list)
        CombineHash(seed, ElementHash(element));
    return seed;
}

// The plug-in hands its lists over as std::vectors; the mesh keeps them as PlainArrays.
template <class T> PlainArray<T> Plain(const std::vector<T>& list) {
    // The range constructor copies the elements, so the source list stays as it was.
    return PlainArray<T>(list.begin(), list.end());
}
template <class T> std::vector<PlainArray<T>> Plain(const std::vector<std::vector<T>>& lists) {
    std::vector<PlainArray<T>> result;
    // The outer list is allocated once. An empty inner list still gets its own empty array, so
    // later channels keep their positions.
    result.reserve(lists.size());
    for (const std::vector<T>& list : lists)
        result.emplace_back(list.begin(), list.end());
    return result;
}

} // namespace

// The indices are taken by value and moved, so a caller that passes a temporary pays for no copy
// of the elements.
PolygonMesh::SubMesh::SubMesh(SizeType materialIndex, std::vector<SizeType> indices)
    : subMaterialIndex(materialIndex), faceIndices(std::move(indices)) {}

// Two channels, empty until the plug-in fills them: the renderer indexes channels by position.
PolygonMesh::PolygonMesh() : uvChannels(2), uvFaces(2) {}

// Starts with the same two empty channels as the default constructor, and hands the address to the
// base.
PolygonMesh::PolygonMesh(const Addressable& address)
    : AddressableSubclass(address), uvChannels(2), uvFaces(2) {}

// The channel lists keep the length they arrive with: one channel in gives one channel in the
// mesh, not two. Each parameter is read by one initializer only, so moving meshSubMeshes disturbs
// no other member, whatever order the members are declared in.
PolygonMesh::PolygonMesh(std::vector<Point> meshPoints, std::vector<Normal> meshNormals,
                         std::vector<Colour> meshColours,
                         std::vector<std::vector<Coord>> meshUVChannels,
                         std::vector<Face> meshFaces, std::vector<Face> meshNormalFaces,
                         std::vector<Face> meshColourFaces,
                         std::vector<std::vector<Face>> meshUVFaces,
                         std::vector<SubMesh> meshSubMeshes,
                         std::vector<std::uint32_t> meshSmoothingGroups)
    : points(Plain(meshPoints)), normals(Plain(meshNormals)), colours(Plain(meshColours)),
      uvChannels(Plain(meshUVChannels)), faces(Plain(meshFaces)),
      normalFaces(Plain(meshNormalFaces)), colourFaces(Plain(meshColourFaces)),
      uvFaces(Plain(meshUVFaces)), subMeshes(std::move(meshSubMeshes)),
      smoothingGroups(Plain(meshSmoothingGroups)) {}

// Corner order counts: (0, 1, 2) and (1, 2, 0) are different faces, although they name the same
// three points.
bool operator==(const PolygonMesh::Face& a, const PolygonMesh::Face& b) {
    return a.indices[0] == b.indices[0] && a.indices[1] == b.indices[1] &&
           a.indices[2] == b.indices[2];
}
bool operator!=(const PolygonMesh::Face& a, const PolygonMesh::Face& b) {
    return !(a == b);
}

std::size_t hash_value(const PolygonMesh::Face& face) {
    std::size_t seed = 0;
    for (std::uint32_t index : face.indices)
        CombineHash(seed, boost::hash_value(index));
    return seed;
}

// The id takes part, so submeshes with the same material and faces but different ids are unequal.
bool operator==(const PolygonMesh::SubMesh& a, const PolygonMesh::SubMesh& b) {
    return a.id == b.id && a.subMaterialIndex == b.subMaterialIndex &&
           a.faceIndices == b.faceIndices;
}
bool operator!=(const PolygonMesh::SubMesh& a, const PolygonMesh::SubMesh& b) {
    return !(a == b);
}

std::size_t hash_value(const PolygonMesh::SubMesh& subMesh) {
    // Starting from the id matches the equality above, which compares it as well.
    std::size_t seed = subMesh.id;
    CombineHash(seed, ElementHash(subMesh.subMaterialIndex));
    CombineHash(seed, ElementHash(subMesh.faceIndices));
    return seed;
}

bool operator==(const PolygonMesh& a, const PolygonMesh& b) {
    // The chain stops at the first difference, so meshes with different ids are told apart without
    // reading a list.
    return a.id == b.id && a.points == b.points && a.normals == b.normals &&
           a.colours == b.colours && a.uvChannels == b.uvChannels && a.faces == b.faces &&
           a.normalFaces == b.normalFaces && a.colourFaces == b.colourFaces &&
           a.uvFaces == b.uvFaces && a.subMeshes == b.subMeshes &&
           a.smoothingGroups == b.smoothingGroups;
}
bool operator!=(const PolygonMesh& a, const PolygonMesh& b) {
    return !(a == b);
}

std::size_t hash_value(const PolygonMesh& mesh) {
    // Nothing is cached: each call walks all the lists again, so its cost grows with the mesh.
    std::size_t seed = mesh.id;
    CombineHash(seed, ElementHash(mesh.points));
    CombineHash(seed, ElementHash(mesh.normals));
    CombineHash(seed, ElementHash(mesh.colours));
    CombineHash(seed, ElementHash(mesh.uvChannels));
    CombineHash(seed, ElementHash(mesh.faces));
    CombineHash(seed, ElementHash(mesh.normalFaces));
    CombineHash(seed, ElementHash(mesh.colourFaces));
    CombineHash(seed, ElementHash(mesh.uvFaces));
    CombineHash(seed, ElementHash(mesh.subMeshes));
    CombineHash(seed, ElementHash(mesh.smoothingGroups));
    return seed;
}

} // namespace Vorel::Interface
