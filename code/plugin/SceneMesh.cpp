#include "plugin/SceneMesh.h"

#include "core/Vector.h"
#include "interface/Materials.h"
#include "interface/PolygonMesh.h"
#include "interface/commands/SceneCommands.h"
#include "plugin/ItemIDs.h"
#include "plugin/RubyBoundary.h"

#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

namespace KorvaneRubyExtension {

namespace {

struct Corner {
    Vorel::Point point;
    Vorel::Normal normal;
    Vorel::Coord frontUVW;
    Vorel::Coord backUVW;
};

struct Triangle {
    Corner corners[3];
    Vorel::Coord frontScaleUVW{1, 1, 1};
    Vorel::Coord backScaleUVW{1, 1, 1};
    std::uint32_t materialID = 0;
};

struct TriangleIDs {
    ID points, normals, uvs, backUvs, frontScale, backScale, material, toA;
};

const TriangleIDs& Names() {
    static const TriangleIDs ids{rb_intern("@points"),        rb_intern("@normals"),
                                 rb_intern("@uvs"),           rb_intern("@back_uvs"),
                                 rb_intern("@frontScaleUVW"), rb_intern("@backScaleUVW"),
                                 rb_intern("@doubleMatItemID"), rb_intern("to_a")};
    return ids;
}

// The readers below run inside Protect: only Ruby calls and plain values, because a raise
// leaves by longjmp.
struct Triple {
    float x, y, z;
};

// Integers and floats are read in place. NUM2DBL gives the same values, but asks first whether
// Integer#to_f was redefined, a method lookup for each of a triangle's 36 numbers
// (MeshExportBench: 1.4 to 1.0 us a call); anything else still goes through it.
float ReadNumber(VALUE value) {
    if (RB_FIXNUM_P(value))
        return static_cast<float>(static_cast<double>(RB_FIX2LONG(value)));
    if (RB_FLOAT_TYPE_P(value))
        return static_cast<float>(RFLOAT_VALUE(value));
    return static_cast<float>(NUM2DBL(value));
}

Triple ReadTriple(VALUE value, ID toA, const char* what) {
    const VALUE array = RB_TYPE_P(value, T_ARRAY) ? value : rb_funcall(value, toA, 0);
    if (!RB_TYPE_P(array, T_ARRAY) || RARRAY_LEN(array) < 3)
        rb_raise(rb_eArgError, "%s: to_a must give at least three numbers", what);
    return {ReadNumber(RARRAY_AREF(array, 0)), ReadNumber(RARRAY_AREF(array, 1)),
            ReadNumber(RARRAY_AREF(array, 2))};
}

VALUE CornerArray(VALUE triangle, ID name, const char* what) {
    const VALUE array = rb_ivar_get(triangle, name);
    if (!RB_TYPE_P(array, T_ARRAY) || RARRAY_LEN(array) < 3)
        rb_raise(rb_eArgError, "%s must be an Array of at least three entries", what);
    return array;
}

Vorel::Coord FiniteOrOne(const Triple& t) {
    if (std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z))
        return Vorel::Coord(t.x, t.y, t.z);
    return Vorel::Coord(1, 1, 1);
}

void ReadTriangle(VALUE object, Triangle& triangle) {
    const TriangleIDs& ids = Names();
    const VALUE points = CornerArray(object, ids.points, "@points");
    const VALUE normals = CornerArray(object, ids.normals, "@normals");
    const VALUE uvs = CornerArray(object, ids.uvs, "@uvs");
    const VALUE backUvs = CornerArray(object, ids.backUvs, "@back_uvs");
    const VALUE frontScale = rb_ivar_get(object, ids.frontScale);
    const VALUE backScale = rb_ivar_get(object, ids.backScale);
    triangle.materialID = NUM2UINT(rb_ivar_get(object, ids.material));
    if (!NIL_P(frontScale)) {
        const Triple s = ReadTriple(frontScale, ids.toA, "@frontScaleUVW");
        triangle.frontScaleUVW = Vorel::Coord(s.x, s.y, s.z);
    }
    if (!NIL_P(backScale)) {
        const Triple s = ReadTriple(backScale, ids.toA, "@backScaleUVW");
        triangle.backScaleUVW = Vorel::Coord(s.x, s.y, s.z);
    }
    for (long i = 0; i < 3; ++i) {
        Corner& corner = triangle.corners[i];
        const Triple p = ReadTriple(rb_ary_entry(points, i), ids.toA, "@points");
        const Triple n = ReadTriple(rb_ary_entry(normals, i), ids.toA, "@normals");
        corner.point = Vorel::Point(p.x, p.y, p.z);
        corner.normal = Vorel::Normal(n.x, n.y, n.z);
        corner.frontUVW = FiniteOrOne(ReadTriple(rb_ary_entry(uvs, i), ids.toA, "@uvs"));
        corner.backUVW = FiniteOrOne(ReadTriple(rb_ary_entry(backUvs, i), ids.toA, "@back_uvs"));
    }
}

// w is a projective divisor; w = 0 gives infinite coordinates, as the host asks.
Vorel::Coord ScaledUV(const Vorel::Coord& uvw, const Vorel::Coord& scale) {
    const float r = 1.0f / uvw.w;
    return Vorel::Coord(uvw.u * scale.u * r, uvw.v * scale.v * r, uvw.w);
}

} // namespace

class SceneMesh::SceneMeshInternals {
public:
    explicit SceneMeshInternals(std::uint32_t meshId) : id(meshId) {}

    // Read before it is placed: a to_a written in Ruby may call the module again.
    void AddTriangle(VALUE object) {
        Triangle triangle;
        Protect([object, &triangle] { ReadTriangle(object, triangle); });
        if (triangleCount == blocks.size() * BlockSize)
            blocks.push_back(std::unique_ptr<Block>(new Block)); // not zeroed
        new (Slot(triangleCount)) Triangle(triangle);
        ++triangleCount;
    }

    const Triangle& TriangleAt(std::size_t t) const {
        return *std::launder(reinterpret_cast<const Triangle*>(Slot(t)));
    }

    void Expand() {
        const std::size_t n = triangleCount;
        auto expanded = std::make_shared<Vorel::Interface::PolygonMesh>();
        Vorel::Interface::PolygonMesh& m = *expanded;
        m.points.resize(3 * n);
        m.normals.resize(3 * n);
        m.uvChannels[0].resize(3 * n);
        m.uvChannels[1].resize(3 * n);
        m.faces.resize(n);
        m.normalFaces.resize(n);
        m.uvFaces[0].resize(n);
        m.uvFaces[1].resize(n);
        for (std::size_t t = 0; t < n; ++t) {
            const Triangle& triangle = TriangleAt(t);
            const int first = static_cast<int>(3 * t);
            const Vorel::Interface::PolygonMesh::Face face(first, first + 1, first + 2);
            m.faces[t] = face;
            m.normalFaces[t] = face;
            m.uvFaces[0][t] = face;
            m.uvFaces[1][t] = face;
            facesByMaterial[triangle.materialID].push_back(Vorel::SizeType(t));
            for (int k = 0; k < 3; ++k) {
                const Corner& corner = triangle.corners[k];
                const std::size_t j = 3 * t + std::size_t(k);
                m.points[j] = corner.point;
                m.normals[j] = corner.normal;
                m.uvChannels[0][j] = ScaledUV(corner.frontUVW, triangle.frontScaleUVW);
                m.uvChannels[1][j] = ScaledUV(corner.backUVW, triangle.backScaleUVW);
            }
        }
        m.smoothingGroups.assign(3 * n, 1u);
        m.subMeshes.reserve(facesByMaterial.size());
        unsigned long index = 0;
        for (auto& [materialId, faceList] : facesByMaterial)
            m.subMeshes.emplace_back(Vorel::SizeType(index++), std::move(faceList));
        mesh = std::move(expanded);
    }

    void Send(std::uint32_t sendId, RubyExporter& exporter) {
        if (!mesh)
            Expand();
        mesh->id = sendId;
        exporter.SendCommand(mesh);
        // A cleared scene lost the multi-sub, and its id went back to the counter.
        if (multiSubRestarts != ItemIDRestarts())
            multiSubID.reset();
        if (!multiSubID) {
            std::vector<std::uint32_t> materialIds;
            materialIds.reserve(facesByMaterial.size());
            for (const auto& entry : facesByMaterial)
                materialIds.push_back(entry.first);
            auto multiSub = std::make_shared<Vorel::Interface::Materials::MultiSub>(
                std::move(materialIds));
            multiSub->id = TakeNextItemID();
            exporter.SendCommand(multiSub);
            multiSubID = multiSub->id;
            multiSubRestarts = ItemIDRestarts();
        }
        exporter.SendCommand(
            std::make_shared<Vorel::Interface::SetAttributes>(sendId, true, false, *multiSubID));
    }

    // Triangles are kept in blocks that never move, their records made as they are filled, so
    // that each record's memory is written once: a growing array copied the records of a
    // million-triangle mesh about twice over (MeshExportBench: 3.4 to 2.0 us a call).
    static constexpr std::size_t BlockSize = 4096;
    struct Block {
        alignas(Triangle) unsigned char bytes[BlockSize * sizeof(Triangle)];
    };
    static_assert(std::is_trivially_destructible_v<Triangle>);

    unsigned char* Slot(std::size_t t) const {
        return blocks[t / BlockSize]->bytes + t % BlockSize * sizeof(Triangle);
    }

    const std::uint32_t id;
    std::vector<std::unique_ptr<Block>> blocks;
    std::size_t triangleCount = 0;
    std::optional<std::uint32_t> multiSubID;
    std::uint64_t multiSubRestarts = 0;
    // After the expansion: every material id of the mesh, each with an emptied list.
    std::map<std::uint32_t, std::vector<Vorel::SizeType>> facesByMaterial;
    std::shared_ptr<Vorel::Interface::PolygonMesh> mesh;
};

SceneMesh::SceneMesh(std::uint32_t id) : internals_(std::make_shared<SceneMeshInternals>(id)) {}

void SceneMesh::AddTriangle(VALUE triangle) {
    internals_->AddTriangle(triangle);
}

void SceneMesh::FinishAndSend(RubyExporter& exporter) {
    internals_->Send(internals_->id, exporter);
}

void SceneMesh::SendAs(std::uint32_t id, RubyExporter& exporter) {
    internals_->Send(id, exporter);
}

} // namespace KorvaneRubyExtension
