// A test-only extension that exposes the value conversions no module function of its own
// reaches yet (faces, coordinates, the noise table, the parabola), as KorvaneConversionsTest.

#include "plugin/RubyBoundary.h"
#include "plugin/RubyConversions.h"

#include <ruby.h>

#include <vector>

using namespace KorvaneRubyExtension;

namespace {

VALUE FaceToArray(const Utilities::FaceAndID& face) {
    return rb_ary_new_from_args(4, UINT2NUM(face.a), UINT2NUM(face.b), UINT2NUM(face.c),
                                UINT2NUM(face.materialId));
}

VALUE Face(VALUE, VALUE face) {
    return RunModuleFunction("face", [face] {
        const auto f = Utilities::KVFaceToVorelFace(face);
        return Protect([&f] {
            return rb_ary_new_from_args(3, UINT2NUM(f.indices[0]), UINT2NUM(f.indices[1]),
                                        UINT2NUM(f.indices[2]));
        });
    });
}

// Converts the first array and then the second into one vector: the second appends.
VALUE FaceArrays(VALUE, VALUE first, VALUE second) {
    return RunModuleFunction("face_arrays", [first, second] {
        std::vector<Vorel::Interface::PolygonMesh::Face> faces;
        Utilities::ConvertFaceArray(first, faces);
        Utilities::ConvertFaceArray(second, faces);
        return Protect([&faces] {
            VALUE result = rb_ary_new();
            for (const auto& f : faces)
                rb_ary_push(result, rb_ary_new_from_args(3, UINT2NUM(f.indices[0]),
                                                         UINT2NUM(f.indices[1]),
                                                         UINT2NUM(f.indices[2])));
            return result;
        });
    });
}

VALUE FacesAndIds(VALUE, VALUE array) {
    return RunModuleFunction("faces_and_ids", [array] {
        std::vector<Utilities::FaceAndID> faces;
        Utilities::ConvertFaceAndIdArray(array, faces);
        return Protect([&faces] {
            VALUE result = rb_ary_new();
            for (const auto& f : faces)
                rb_ary_push(result, FaceToArray(f));
            return result;
        });
    });
}

VALUE Coord(VALUE, VALUE vector) {
    return RunModuleFunction("coord", [vector] {
        const Vorel::Coord c = Utilities::KVVectorToVorelCoord(vector);
        return Protect([&c] {
            return rb_ary_new_from_args(3, DBL2NUM(c.u), DBL2NUM(c.v), DBL2NUM(c.w));
        });
    });
}

VALUE Noise(VALUE, VALUE value) {
    return RunModuleFunction("noise", [value] {
        const std::uint32_t type = Utilities::ConvertNoiseMethodFromRuby(value);
        return Protect([type] { return UINT2NUM(type); });
    });
}

VALUE Parabola(VALUE, VALUE points) {
    return RunModuleFunction("parabola", [points] {
        float p[6];
        for (long i = 0; i < 6; ++i)
            p[i] = FloatRule(Protect([points, i] { return rb_ary_entry(points, i); }));
        const auto q = Utilities::GetQuadraticCoeffsFor3Points(p[0], p[1], p[2], p[3], p[4], p[5]);
        return Protect([&q] {
            return rb_ary_new_from_args(3, DBL2NUM(q.a), DBL2NUM(q.b), DBL2NUM(q.c));
        });
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) void Init_KorvaneConversionsTest() {
    const VALUE m = rb_define_module("KorvaneConversionsTest");
    rb_define_singleton_method(m, "face", Face, 1);
    rb_define_singleton_method(m, "face_arrays", FaceArrays, 2);
    rb_define_singleton_method(m, "faces_and_ids", FacesAndIds, 1);
    rb_define_singleton_method(m, "coord", Coord, 1);
    rb_define_singleton_method(m, "noise", Noise, 1);
    rb_define_singleton_method(m, "parabola", Parabola, 1);
}
