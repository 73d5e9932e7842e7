// The floor under KorvaneAddTriangleToMesh for bench/MeshExportBench.rb: C functions of the same
// arity that take a mesh id and a triangle object. MeshExportFloorCall does nothing (what a
// call from Ruby into C costs); MeshExportFloorRead reads what a triangle add reads (the id, the
// seven instance variables, the four corner arrays and their 36 numbers) and keeps nothing;
// MeshExportFloorKeep reads the same and writes the 36 numbers and the material id (148 bytes)
// to fresh memory, in 2 MB blocks that MeshExportFloorRelease frees.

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

// Reads the nine numbers of a corner array into numbers (when given) and returns their sum.
double CornerSum(VALUE triangle, ID name, float* numbers = nullptr) {
    const VALUE corners = rb_ivar_get(triangle, name);
    if (!RB_TYPE_P(corners, T_ARRAY) || RARRAY_LEN(corners) < 3)
        rb_raise(rb_eArgError, "not three corners");
    double sum = 0;
    for (long i = 0; i < 3; ++i) {
        const VALUE corner = RARRAY_AREF(corners, i);
        if (!RB_TYPE_P(corner, T_ARRAY) || RARRAY_LEN(corner) < 3)
            rb_raise(rb_eArgError, "not three numbers");
        for (long k = 0; k < 3; ++k) {
            const double x = Number(RARRAY_AREF(corner, k));
            sum += x;
            if (numbers)
                numbers[3 * i + k] = static_cast<float>(x);
        }
    }
    return sum;
}

VALUE Call(VALUE, VALUE, VALUE) {
    return Qnil;
}

struct Record {
    float numbers[36];
    std::uint32_t materialID;
};

// Reads the triangle, into record when given.
void ReadTriangle(VALUE id, VALUE triangle, Record* record) {
    static const ID names[] = {rb_intern("@points"), rb_intern("@normals"), rb_intern("@uvs"),
                               rb_intern("@back_uvs")};
    static const ID frontScale = rb_intern("@frontScaleUVW");
    static const ID backScale = rb_intern("@backScaleUVW");
    static const ID material = rb_intern("@doubleMatItemID");
    double sum = static_cast<double>(NUM2ULONG(id));
    for (int k = 0; k < 4; ++k)
        sum += CornerSum(triangle, names[k], record ? record->numbers + 9 * k : nullptr);
    sum += NIL_P(rb_ivar_get(triangle, frontScale)) + NIL_P(rb_ivar_get(triangle, backScale));
    const unsigned materialID = NUM2UINT(rb_ivar_get(triangle, material));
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
