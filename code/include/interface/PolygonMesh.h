#pragma once

#include "interface/PlainArray.h"
#include "interface/ValueEncoding.h"
#include "interface/commands/Subclass.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vorel::Interface {

// An indexed triangle mesh, sent whole. Triangle i is faces[i] with normalFaces[i] and, for each
// UV channel whose face list is not empty, uvFaces[channel][i].
class PolygonMesh : public AddressableSubclass<PolygonMesh> {
public:
    // Three indices in corner order; its memory image is its stream form.
    class Face {
    public:
        std::uint32_t indices[3] = {0, 0, 0};

        Face() = default;
        Face(int a, int b, int c) : indices{std::uint32_t(a), std::uint32_t(b), std::uint32_t(c)} {}
    };

    // Faces that take sub-material subMaterialIndex of the mesh's material.
    class SubMesh : public Addressable {
    public:
        SizeType subMaterialIndex;
        std::vector<SizeType> faceIndices;

        SubMesh() = default;
        SubMesh(SizeType materialIndex, std::vector<SizeType> indices);

        template <class Stream> void serialize(Stream& stream) {
            StreamFields(stream, id, subMaterialIndex, faceIndices);
        }
    };

    PlainArray<Point> points;
    PlainArray<Normal> normals;
    PlainArray<Colour> colours;
    std::vector<PlainArray<Coord>> uvChannels;
    PlainArray<Face> faces;
    PlainArray<Face> normalFaces;
    PlainArray<Face> colourFaces;
    std::vector<PlainArray<Face>> uvFaces;
    std::vector<SubMesh> subMeshes;
    PlainArray<std::uint32_t> smoothingGroups;

    PolygonMesh();
    explicit PolygonMesh(const Addressable& address);
    // The plug-in's mesh from its ten lists, in field order; the id stays unset.
    PolygonMesh(std::vector<Point> meshPoints, std::vector<Normal> meshNormals,
                std::vector<Colour> meshColours, std::vector<std::vector<Coord>> meshUVChannels,
                std::vector<Face> meshFaces, std::vector<Face> meshNormalFaces,
                std::vector<Face> meshColourFaces, std::vector<std::vector<Face>> meshUVFaces,
                std::vector<SubMesh> meshSubMeshes, std::vector<std::uint32_t> meshSmoothingGroups);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, points, normals, colours, uvChannels, faces, normalFaces,
                     colourFaces, uvFaces, subMeshes, smoothingGroups);
    }
};

bool operator==(const PolygonMesh::Face& a, const PolygonMesh::Face& b);
bool operator!=(const PolygonMesh::Face& a, const PolygonMesh::Face& b);
std::size_t hash_value(const PolygonMesh::Face& face);

bool operator==(const PolygonMesh::SubMesh& a, const PolygonMesh::SubMesh& b);
bool operator!=(const PolygonMesh::SubMesh& a, const PolygonMesh::SubMesh& b);
std::size_t hash_value(const PolygonMesh::SubMesh& subMesh);

// The plug-in uses equality and the hash to skip re-sending an unchanged mesh under the same id.
bool operator==(const PolygonMesh& a, const PolygonMesh& b);
bool operator!=(const PolygonMesh& a, const PolygonMesh& b);
std::size_t hash_value(const PolygonMesh& mesh);

} // namespace Vorel::Interface

namespace Vorel {

template <> struct IsPlainWire<Interface::PolygonMesh::Face> : std::true_type {};
static_assert(std::is_trivially_copyable_v<Interface::PolygonMesh::Face> &&
              sizeof(Interface::PolygonMesh::Face) == 12);

} // namespace Vorel
