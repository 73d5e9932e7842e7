#include "plugin/SceneMesh.h"

#include "core/Vector.h"
#include "interface/Materials.h"
#include "interface/PolygonMesh.h"
#include "interface/commands/SceneCommands.h"
#include "plugin/FreshBlocks.h"
#include "plugin/ItemIDs.h"
#include "plugin/RubyBoundary.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

namespace KorvaneRubyExtension {

namespace {

// The texture coordinates are kept as they are sent, scaled and divided by w, so that a record
// holds no scales (MeshExportBench: 172 to 148 bytes a triangle, each byte written to fresh
// memory).
struct Corner {
    Vorel::Point point;
    Vorel::Normal normal;
    Vorel::Coord frontUV;
    Vorel::Coord backUV;
};

struct Triangle {
    Corner corners[3];
    std::uint32_t materialID;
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

struct Triple {
    float x, y, z;
};

// Integers and floats are read in place, to the values NUM2DBL gives (it ignores a redefined
// to_f for them too): a call into the interpreter for each of a triangle's 36 numbers cost
// MeshExportBench 1.4 to 1.0 us a call. Anything else still goes through it.
inline bool ReadPlainNumber(VALUE value, float& number) {
    if (RB_FIXNUM_P(value)) {
        number = static_cast<float>(static_cast<double>(RB_FIX2LONG(value)));
        return true;
    }
    if (RB_FLOAT_TYPE_P(value)) {
        number = static_cast<float>(RFLOAT_VALUE(value));
        return true;
    }
    return false;
}

// A coordinate that is not finite counts as (1, 1, 1). Then u and v are scaled and divided by
// the projective w; w = 0 gives infinite coordinates, as the host asks. The scale's z is unused.
Vorel::Coord SentUV(const Triple& uvw, const Triple& scale) {
    const bool isFinite = std::isfinite(uvw.x) && std::isfinite(uvw.y) && std::isfinite(uvw.z);
    const Triple t = isFinite ? uvw : Triple{1, 1, 1};
    const float r = 1.0f / t.z;
    return Vorel::Coord(t.x * scale.x * r, t.y * scale.y * r, t.z);
}

void SetCorner(Corner& corner, const Triple& p, const Triple& n, const Triple& uv,
               const Triple& backUv, const Triple& frontScale, const Triple& backScale) {
    corner.point = Vorel::Point(p.x, p.y, p.z);
    corner.normal = Vorel::Normal(n.x, n.y, n.z);
    corner.frontUV = SentUV(uv, frontScale);
    corner.backUV = SentUV(backUv, backScale);
}

// The readers below run inside Protect: only Ruby calls and plain values, because a raise
// leaves by longjmp.
float ReadNumber(VALUE value) {
    float number;
    return ReadPlainNumber(value, number) ? number : static_cast<float>(NUM2DBL(value));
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

void ReadTriangle(VALUE object, Triangle& triangle) {
    const TriangleIDs& ids = Names();
    const VALUE points = CornerArray(object, ids.points, "@points");
    const VALUE normals = CornerArray(object, ids.normals, "@normals");
    const VALUE uvs = CornerArray(object, ids.uvs, "@uvs");
    const VALUE backUvs = CornerArray(object, ids.backUvs, "@back_uvs");
    const VALUE frontScaleValue = rb_ivar_get(object, ids.frontScale);
    const VALUE backScaleValue = rb_ivar_get(object, ids.backScale);
    triangle.materialID = NUM2UINT(rb_ivar_get(object, ids.material));
    Triple frontScale{1, 1, 1}, backScale{1, 1, 1};
    if (!NIL_P(frontScaleValue))
        frontScale = ReadTriple(frontScaleValue, ids.toA, "@frontScaleUVW");
    if (!NIL_P(backScaleValue))
        backScale = ReadTriple(backScaleValue, ids.toA, "@backScaleUVW");
    for (long i = 0; i < 3; ++i) {
        const Triple p = ReadTriple(rb_ary_entry(points, i), ids.toA, "@points");
        const Triple n = ReadTriple(rb_ary_entry(normals, i), ids.toA, "@normals");
        const Triple uv = ReadTriple(rb_ary_entry(uvs, i), ids.toA, "@uvs");
        const Triple backUv = ReadTriple(rb_ary_entry(backUvs, i), ids.toA, "@back_uvs");
        SetCorner(triangle.corners[i], p, n, uv, backUv, frontScale, backScale);
    }
}

// The plain reader calls no Ruby method and never raises, so it needs no Protect. It gives up
// (false) on any value that ReadTriangle would convert through to_a or the interpreter, which
// then reads the triangle again from the start: the same values or the same error as ever.
inline bool IsPlainArray(VALUE value) {
    return RB_TYPE_P(value, T_ARRAY) && RARRAY_LEN(value) >= 3;
}

// No Ruby code runs while the plain reader holds an array's elements, so the transient pointer
// stays valid.
inline bool ReadPlainTriple(VALUE array, Triple& t) {
    if (!IsPlainArray(array))
        return false;
    const VALUE* values = RARRAY_CONST_PTR_TRANSIENT(array);
    return ReadPlainNumber(values[0], t.x) && ReadPlainNumber(values[1], t.y) &&
           ReadPlainNumber(values[2], t.z);
}

// The seven instance variables; an unset one stays nil, as rb_ivar_get gives it.
struct PlainFields {
    const TriangleIDs& ids;
    VALUE corners[4] = {Qnil, Qnil, Qnil, Qnil}; // @points, @normals, @uvs, @back_uvs
    VALUE scales[2] = {Qnil, Qnil};
    VALUE material = Qnil;
};

int TakeField(ID name, VALUE value, st_data_t data) {
    PlainFields& fields = *reinterpret_cast<PlainFields*>(data);
    const TriangleIDs& ids = fields.ids;
    if (name == ids.points)
        fields.corners[0] = value;
    else if (name == ids.normals)
        fields.corners[1] = value;
    else if (name == ids.uvs)
        fields.corners[2] = value;
    else if (name == ids.backUvs)
        fields.corners[3] = value;
    else if (name == ids.frontScale)
        fields.scales[0] = value;
    else if (name == ids.backScale)
        fields.scales[1] = value;
    else if (name == ids.material)
        fields.material = value;
    return ST_CONTINUE;
}

// Most of a triangle's time goes in waiting for its sixteen arrays, which lie wherever the
// interpreter put them. Read a level at a time (the four corner arrays, then their twelve
// entries), the waits overlap instead of following one another, and one walk over the instance
// variables costs less than seven lookups (reading alone, as MeshExportBench's triangles: 0.50
// to 0.37 us a triangle, then 0.34).
bool ReadPlainTriangle(VALUE object, Triangle& triangle) {
    PlainFields fields{Names()};
    rb_ivar_foreach(object, TakeField, reinterpret_cast<st_data_t>(&fields));
    if (!RB_FIXNUM_P(fields.material) || RB_FIX2LONG(fields.material) < 0 ||
        RB_FIX2LONG(fields.material) > long(UINT32_MAX))
        return false;
    VALUE corners[4][3];
    for (int k = 0; k < 4; ++k) {
        if (!IsPlainArray(fields.corners[k]))
            return false;
        const VALUE* values = RARRAY_CONST_PTR_TRANSIENT(fields.corners[k]);
        for (int i = 0; i < 3; ++i)
            corners[k][i] = values[i];
    }
    Triple scales[2] = {{1, 1, 1}, {1, 1, 1}};
    for (int s = 0; s < 2; ++s)
        if (!NIL_P(fields.scales[s]) && !ReadPlainTriple(fields.scales[s], scales[s]))
            return false;
    triangle.materialID = static_cast<std::uint32_t>(RB_FIX2LONG(fields.material));
    for (int i = 0; i < 3; ++i) {
        Triple p, n, uv, backUv;
        if (!ReadPlainTriple(corners[0][i], p) || !ReadPlainTriple(corners[1][i], n) ||
            !ReadPlainTriple(corners[2][i], uv) || !ReadPlainTriple(corners[3][i], backUv))
            return false;
        SetCorner(triangle.corners[i], p, n, uv, backUv, scales[0], scales[1]);
    }
    return true;
}

// The records of a mesh, in blocks that never move and double from 64 KB up to 2 MB, so that
// each record's memory is written once: a growing array copied the records of a
// million-triangle mesh about twice over (MeshExportBench: 3.4 to 2.0 us a call). The 2 MB
// blocks come with their pages written ahead where FreshBlocks has one ready. Otherwise, past
// the first block, the pages ahead of the writes are made present a chunk at a time, one system
// call for sixteen page faults (a million triangles: 42,000 page faults fewer; MeshExportBench
// under load: 2.5 to 2.0 us a call).
class TriangleStore {
public:
    std::size_t size() const { return count_; }

    void Append(const Triangle& triangle) {
        if (next_ == end_)
            AddBlock();
        if (next_ + sizeof(Triangle) > ready_)
            MakeReady();
        new (next_) Triangle(triangle);
        next_ += sizeof(Triangle);
        ++count_;
        // The next record's cache lines, fetched while the host's thread returns to Ruby: written
        // cold, the record's stores were a sixth of MeshExportBench's samples, now a sixteenth.
        for (std::size_t offset = 0; offset < sizeof(Triangle) + 63; offset += 64)
            __builtin_prefetch(next_ + std::min(offset, sizeof(Triangle) - 1), 1);
    }

    template <class F> void ForEach(F&& f) const {
        std::size_t left = count_;
        for (const Block& block : blocks_) {
            const std::size_t n = std::min(left, block.bytes / sizeof(Triangle));
            const Triangle* records =
                std::launder(reinterpret_cast<const Triangle*>(block.memory.get()));
            for (std::size_t i = 0; i < n; ++i)
                f(records[i]);
            left -= n;
        }
    }

private:
    static constexpr std::size_t FirstBlockBytes = std::size_t(64) << 10;
    static constexpr std::size_t LastBlockBytes = FreshBlocks::BlockBytes;
    static constexpr std::size_t ChunkBytes = std::size_t(64) << 10;
    static_assert(std::is_trivially_copyable_v<Triangle>);

    struct Free {
        void operator()(unsigned char* memory) const { std::free(memory); }
    };
    struct Block {
        std::unique_ptr<unsigned char[], Free> memory;
        std::size_t bytes;
    };

    void AddBlock() {
        const std::size_t bytes =
            blocks_.empty() ? FirstBlockBytes : std::min(2 * blocks_.back().bytes, LastBlockBytes);
        FreshBlocks& fresh = FreshBlocks::Instance();
        void* const written = bytes == LastBlockBytes ? fresh.Take() : nullptr;
        if (2 * bytes == LastBlockBytes)
            fresh.Prepare();
        std::unique_ptr<unsigned char[], Free> memory(
            static_cast<unsigned char*>(written ? written : std::malloc(bytes)));
        if (!memory)
            throw std::bad_alloc();
        unsigned char* start = memory.get();
        blocks_.push_back(Block{std::move(memory), bytes});
        next_ = start;
        end_ = start + bytes / sizeof(Triangle) * sizeof(Triangle);
        // A small mesh faults in only the pages it fills.
        ready_ = blocks_.size() == 1 || written ? end_ : start;
    }

    // The pages only: their contents stay. The advice is a hint that an older kernel refuses,
    // and a page it leaves out faults in when written.
    void MakeReady() {
        static const std::uintptr_t pageBytes = std::uintptr_t(sysconf(_SC_PAGESIZE));
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(ready_) & ~(pageBytes - 1);
        unsigned char* const stop = ready_ + std::min(ChunkBytes, std::size_t(end_ - ready_));
        madvise(reinterpret_cast<void*>(first), reinterpret_cast<std::uintptr_t>(stop) - first,
                MADV_POPULATE_WRITE);
        ready_ = stop;
    }

    std::vector<Block> blocks_;
    unsigned char* next_ = nullptr;
    unsigned char* end_ = nullptr;
    unsigned char* ready_ = nullptr; // the pages up to here were made present
    std::size_t count_ = 0;
};

} // namespace

class SceneMesh::SceneMeshInternals {
public:
    explicit SceneMeshInternals(std::uint32_t meshId) : id(meshId) {}

    // Read before it is placed: a to_a written in Ruby may call the module again.
    void AddTriangle(VALUE object) {
        Triangle triangle;
        if (!ReadPlainTriangle(object, triangle))
            Protect([object, &triangle] { ReadTriangle(object, triangle); });
        triangles.Append(triangle);
    }

    void Expand() {
        const std::size_t n = triangles.size();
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
        std::size_t t = 0;
        triangles.ForEach([&](const Triangle& triangle) {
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
                m.uvChannels[0][j] = corner.frontUV;
                m.uvChannels[1][j] = corner.backUV;
            }
            ++t;
        });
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

    const std::uint32_t id;
    TriangleStore triangles;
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
