// A test-only extension that exposes the value conversions no module function of its own
// reaches yet (faces, coordinates, the noise table, the parabola) or whose result nothing sent
// shows (the material record's unused paths), as KorvaneConversionsTest.

#include "plugin/MaterialInstanceParameters.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyConversions.h"
#include "plugin/RubyValues.h"

#include <ruby.h>

#include <utility>
#include <vector>

using namespace KorvaneRubyExtension;

namespace {

// Allocates Ruby objects, so it can raise: FacesAndIds calls it from inside Protect, and a new
// caller has to do the same. The three corner indices come first and the material id last.
VALUE FaceToArray(const Utilities::FaceAndID& face) {
    return rb_ary_new_from_args(4, UINT2NUM(face.a), UINT2NUM(face.b), UINT2NUM(face.c),
                                UINT2NUM(face.materialId));
}

// The conversion runs in plain C++ and the array is built in a second step under Protect. A Ruby
// exception unwinds by a long jump that runs no C++ destructors, so the calls that can raise stay
// in a lambda that owns nothing needing one.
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
        // The vector stays outside the protected lambda, which takes it by reference. A raise
        // while the array grows then jumps over plain values alone, and the vector is still
        // destroyed when this frame is left.
        return Protect([&faces] {
            // The array has no reference but this local while it is filled. That is enough, since
            // Ruby's collector scans the machine stack for values.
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
        // The ids travel inside the same records as the corners, so one vector comes back as rows
        // of four numbers, in the order of the input's conversion.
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
        // The three components are C++ numbers by now, and each DBL2NUM may allocate, so the
        // conversion back needs Protect too.
        return Protect([&c] {
            return rb_ary_new_from_args(3, DBL2NUM(c.u), DBL2NUM(c.v), DBL2NUM(c.w));
        });
    });
}

VALUE Noise(VALUE, VALUE value) {
    return RunModuleFunction("noise", [value] {
        // The number the conversion chooses goes back as it is, so a script can check the result
        // for each value it passes, including values the conversion does not know.
        const std::uint32_t type = Utilities::ConvertNoiseMethodFromRuby(value);
        return Protect([type] { return UINT2NUM(type); });
    });
}

VALUE Parabola(VALUE, VALUE points) {
    return RunModuleFunction("parabola", [points] {
        float p[6];
        // Six numbers are read from one flat array. rb_ary_entry gives nil past the end, so a
        // shorter array hands nil to FloatRule, and entries after the sixth are ignored. The read
        // is protected, while FloatRule runs outside that Protect.
        for (long i = 0; i < 6; ++i)
            p[i] = FloatRule(Protect([points, i] { return rb_ary_entry(points, i); }));
        const auto q = Utilities::GetQuadraticCoeffsFor3Points(p[0], p[1], p[2], p[3], p[4], p[5]);
        return Protect([&q] {
            return rb_ary_new_from_args(3, DBL2NUM(q.a), DBL2NUM(q.b), DBL2NUM(q.c));
        });
    });
}

// The record's texture file names, keyed by their instance variables without the "@".
VALUE MaterialPaths(VALUE, VALUE instance, VALUE material) {
    return RunModuleFunction("material_paths", [instance, material] {
        const auto p =
            Utilities::Material_Utilities::Get_Material_Instance_Parameters(instance, material);
        // The table holds pointers into p and no copies, so p has to live until the loop below is
        // done. A path added to the record shows up in the script's hash once it has a row here.
        const std::pair<const char*, const std::wstring*> paths[] = {
            {"diffuseFileName", &p.diffuseFileName},
            {"diffuse_map", &p.diffuse_map},
            {"bump_map", &p.bump_map},
            {"roughness_map", &p.roughness_map},
            {"specular_color_map", &p.specular_color_map},
            {"reflection_color_map", &p.reflection_color_map},
            {"reflection_glossiness_map", &p.reflection_glossiness_map},
            {"reflective_bump_map", &p.reflective_bump_map},
            {"lacquer_color_map", &p.lacquer_color_map},
            {"lacquer_thickness_map", &p.lacquer_thickness_map},
            {"transparency_map", &p.transparency_map},
            {"filter_color_map", &p.filter_color_map},
            {"luminance_map", &p.luminance_map},
            {"cutout_map", &p.cutout_map},
            {"environment_map", &p.environment_map},
        };
        const VALUE result = Protect([] { return rb_hash_new(); });
        for (const auto& [name, path] : paths) {
            const VALUE text = ToRubyString(*path);
            // The init-capture makes a plain copy of name, because C++17 does not let a lambda
            // capture a structured binding directly. Interning the symbol and storing into the
            // hash can both raise, so both happen inside.
            Protect([result, name = name, text] {
                rb_hash_aset(result, ID2SYM(rb_intern(name)), text);
            });
        }
        return result;
    });
}

} // namespace

// Ruby finds this function by name when the library is required: Init_ followed by the library's
// base name. C linkage keeps the name unmangled and the visibility attribute exports it, so
// changing either the function or the file name alone breaks the require.
extern "C" __attribute__((visibility("default"))) void Init_KorvaneConversionsTest() {
    const VALUE m = rb_define_module("KorvaneConversionsTest");
    // The last argument is the number of Ruby arguments without the receiver: Face takes self and
    // one value, so 1. Ruby raises ArgumentError for another count before the function is entered,
    // and a wrong number here would call it with the wrong signature.
    rb_define_singleton_method(m, "face", Face, 1);
    rb_define_singleton_method(m, "face_arrays", FaceArrays, 2);
    rb_define_singleton_method(m, "faces_and_ids", FacesAndIds, 1);
    rb_define_singleton_method(m, "coord", Coord, 1);
    rb_define_singleton_method(m, "noise", Noise, 1);
    rb_define_singleton_method(m, "parabola", Parabola, 1);
    rb_define_singleton_method(m, "material_paths", MaterialPaths, 2);
}
