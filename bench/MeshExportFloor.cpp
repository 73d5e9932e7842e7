// The floor under KorvaneAddTriangleToMesh for bench/MeshExportBench.rb: C functions of the same
// arity that take a mesh id and a triangle object. MeshExportFloorCall does nothing (what a
// call from Ruby into C costs); MeshExportFloorRead reads what a triangle add reads (the id, the
// seven instance variables, the four corner arrays and their 36 numbers) and keeps nothing;
// MeshExportFloorKeep reads the same and writes the 36 numbers and the material id (148 bytes)
// to fresh memory, in 2 MB blocks that MeshExportFloorRelease frees. Both read as the extension
// reads a plain triangle, the fastest way known, so that no extension reads for less.

#include <ruby.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

double gSink = 0; // the numbers read go here, so that no read is optimised away

constexpr std::size_t KeptBlockBytes = std::size_t(2) << 20;
std::vector<void*> gKeptBlocks;
unsigned char* gKeptNext = nullptr;
unsigned char* gKeptEnd = nullptr;

double Number(VALUE value) {
    if (RB_FIXNUM_P(value))
        return static_cast<double>(RB_FIX2LONG(value));
    if (RB_FLOAT_TYPE_P(value))
        return RFLOAT_VALUE(value);
    return NUM2DBL(value);
}

VALUE Corners(VALUE array) {
    if (!RB_TYPE_P(array, T_ARRAY) || RARRAY_LEN(array) < 3)
        rb_raise(rb_eArgError, "not three entries");
    return array;
}

struct Fields {
    ID names[7]; // the four corner arrays, the two scales, the material id
    VALUE values[7];
};

int TakeField(ID name, VALUE value, st_data_t data) {
    Fields& fields = *reinterpret_cast<Fields*>(data);
    for (int k = 0; k < 7; ++k)
        if (fields.names[k] == name)
            fields.values[k] = value;
    return ST_CONTINUE;
}

VALUE Call(VALUE, VALUE, VALUE) {
    return Qnil;
}

struct Record {
    float numbers[36];
    std::uint32_t materialID;
};

// Reads the triangle, into record when given, as the extension reads a plain one: the instance
// variables in one walk, then a level of arrays at a time, so that the waits for one level's
// cache misses overlap.
void ReadTriangle(VALUE id, VALUE triangle, Record* record) {
    static const ID names[] = {rb_intern("@points"),        rb_intern("@normals"),
                               rb_intern("@uvs"),           rb_intern("@back_uvs"),
                               rb_intern("@frontScaleUVW"), rb_intern("@backScaleUVW"),
                               rb_intern("@doubleMatItemID")};
    Fields fields;
    for (int k = 0; k < 7; ++k) {
        fields.names[k] = names[k];
        fields.values[k] = Qnil;
    }
    rb_ivar_foreach(triangle, TakeField, reinterpret_cast<st_data_t>(&fields));
    double sum = static_cast<double>(NUM2ULONG(id));
    const unsigned materialID = NUM2UINT(fields.values[6]);
    VALUE corners[4][3];
    for (int k = 0; k < 4; ++k)
        for (long i = 0; i < 3; ++i)
            corners[k][i] = RARRAY_AREF(Corners(fields.values[k]), i);
    sum += NIL_P(fields.values[4]) + NIL_P(fields.values[5]);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i) {
            const VALUE corner = Corners(corners[k][i]);
            for (long j = 0; j < 3; ++j) {
                const double x = Number(RARRAY_AREF(corner, j));
                sum += x;
                if (record)
                    record->numbers[9 * k + 3 * i + j] = static_cast<float>(x);
            }
        }
    if (record)
        record->materialID = materialID;
    gSink += sum + materialID;
}

VALUE Read(VALUE, VALUE id, VALUE triangle) {
    ReadTriangle(id, triangle, nullptr);
    return Qnil;
}

VALUE Keep(VALUE, VALUE id, VALUE triangle) {
    if (gKeptEnd - gKeptNext < static_cast<std::ptrdiff_t>(sizeof(Record))) {
        gKeptBlocks.push_back(std::malloc(KeptBlockBytes));
        if (!gKeptBlocks.back())
            rb_raise(rb_eNoMemError, "no block");
        gKeptNext = static_cast<unsigned char*>(gKeptBlocks.back());
        gKeptEnd = gKeptNext + KeptBlockBytes;
    }
    ReadTriangle(id, triangle, reinterpret_cast<Record*>(gKeptNext));
    gKeptNext += sizeof(Record);
    return Qnil;
}

VALUE Release(VALUE) {
    for (void* block : gKeptBlocks)
        std::free(block);
    gKeptBlocks.clear();
    gKeptNext = gKeptEnd = nullptr;
    return Qnil;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void Init_MeshExportFloor() {
    const VALUE m = rb_define_module("MeshExportFloor");
    rb_define_method(m, "MeshExportFloorCall", Call, 2);
    rb_define_method(m, "MeshExportFloorRead", Read, 2);
    rb_define_method(m, "MeshExportFloorKeep", Keep, 2);
    rb_define_method(m, "MeshExportFloorRelease", Release, 0);
}
