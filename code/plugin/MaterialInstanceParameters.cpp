/*
 * Fills one parameter struct from two Ruby objects and three Ruby globals, and sends nothing. The
 * instance is read first, because the texture name it gives is what ReadMaps, through
 * UpdateMapFilePath, puts in place of a marker path. The material's own diffuse map is the
 * fallback for that, so it is read ahead of the maps that may carry the marker. Reader holds one
 * Ruby object and offers one conversion per kind of value, so the long list of reads also shows
 * which rule applies to which variable.
 */
#include "plugin/MaterialInstanceParameters.h"

#include "core/StringConversion.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyConversions.h"
#include "plugin/RubyValues.h"

namespace Utilities::Material_Utilities {

namespace {

using KorvaneRubyExtension::FloatRule;
using KorvaneRubyExtension::IntegerFromRuby;
using KorvaneRubyExtension::PathFromRuby;
using KorvaneRubyExtension::Protect;

// Reads one object's instance variables by the value rules, in the order the caller asks for
// them, so the first wrongly typed value is the one reported.
class Reader {
public:
    explicit Reader(VALUE object) : object_(object) {}

    VALUE Raw(const char* name) const {
        return KorvaneRubyExtension::InstanceVariable(object_, name);
    }
    float Float(const char* name) const { return FloatRule(Raw(name)); }
    std::int32_t Integer(const char* name) const { return IntegerFromRuby(Raw(name)); }
    // The conversion applies the input gamma in force at this moment, so a gamma changed later
    // does not reach a material already read.
    Vorel::Colour Colour(const char* name) const { return KVColourToVorelColour(Raw(name)); }
    std::wstring Path(const char* name) const {
        return Vorel::ToWideStringFromUTF8String(PathFromRuby(Raw(name)));
    }
    // Set only by the Ruby object true itself; the integer 1 gives false.
    bool TrueTest(const char* name) const { return Raw(name) == Qtrue; }
    // Ruby truth: everything but nil and false counts, so the integer 0 gives true.
    bool Truth(const char* name) const { return RTEST(Raw(name)); }
    // For flags the material keeps as integers: 1 gives true, 0 and 2 give false. The value passes
    // the integer rule first, so a wrong type is handled there and not taken for false.
    bool OneTest(const char* name) const { return Integer(name) == 1; }

private:
    // A bare VALUE is not marked for the garbage collector. Keep a Reader on the stack, where
    // Ruby's collector finds the reference, and not in heap storage.
    VALUE object_;
};

// A global that was never assigned reads as nil in Ruby, so the caller's conversion decides what
// that means.
VALUE Global(const char* name) {
    return Protect([name] { return rb_gv_get(name); });
}

// The material preview passes nil here. That branch sets the same values as the struct's defaults,
// and with the texture name empty a marker path falls back to the material's diffuse map.
void ReadInstance(VALUE instance, Material_Instance_Parameters& p) {
    if (NIL_P(instance)) {
        p.diffuseFileName.clear();
        p.isBackFace = false;
        p.itemID = 1;
        return;
    }
    const Reader in(instance);
    p.diffuseFileName = in.Path("@diffuseFileName");
    p.isBackFace = in.TrueTest("@isBackFace");
    p.itemID = KVItemIDToVorelItemID(in.Raw("@itemID"));
}

void ReadMaps(const Reader& m, Material_Instance_Parameters& p) {
    // Reads a path and resolves the marker at once. It looks into p at the time of the call, so
    // both possible replacements must already be stored there.
    const auto marked = [&](const char* name) {
        std::wstring path = m.Path(name);
        UpdateMapFilePath(p, path);
        return path;
    };
    // Has to stay ahead of the marked reads. With no instance texture, a diffuse map "wood.png"
    // and a bump map "useDiffuseMap", the bump map becomes "wood.png"; read in the other order it
    // would become empty, which means no map.
    p.diffuse_map = m.Path("@diffuse_map");
    p.bump_map = marked("@bump_map");
    p.roughness_map = m.Path("@roughness_map");
    p.specular_color_map = marked("@specular_color_map");
    p.reflection_color_map = marked("@reflection_color_map");
    p.reflection_glossiness_map = m.Path("@reflection_glossiness_map");
    p.reflective_bump_map = marked("@reflective_bump_map");
    p.lacquer_color_map = m.Path("@lacquer_color_map");
    p.lacquer_thickness_map = m.Path("@lacquer_thickness_map");
    p.transparency_map = marked("@transparency_map");
    p.filter_color_map = marked("@filter_color_map");
    p.luminance_map = m.Path("@luminance_map");
    p.cutout_map = m.Path("@cutout_map");
    p.environment_map = m.Path("@environment_map");
}

} // namespace

Material_Instance_Parameters Get_Material_Instance_Parameters(VALUE instance, VALUE material) {
    Material_Instance_Parameters p;
    ReadInstance(instance, p);
    const Reader m(material);
    p.colour = m.Colour("@colour");
    p.opacity = m.Float("@opacity");
    p.casts_shadows = m.Truth("@casts_shadows");
    p.roughness = m.Float("@roughness");
    p.bump_amount = m.Float("@bump_amount");
    p.specular_color = m.Colour("@specular_color");
    p.specular_index = m.Float("@specular_index");
    p.specular_glossiness = m.Float("@specular_glossiness");
    p.reflection_color = m.Colour("@reflection_color");
    p.reflectivity = m.Float("@reflectivity");
    p.reflection_glossiness = m.Float("@reflection_glossiness");
    p.glossy_samples = m.Integer("@glossy_samples");
    p.reflective_bump = m.Float("@reflective_bump");
    p.custom_reflectivity = m.OneTest("@custom_reflectivity");
    p.facing_reflectivity = m.Float("@facing_reflectivity");
    p.glancing_reflectivity = m.Float("@glancing_reflectivity");
    p.anisotropy_amount = m.Float("@anisotropy_amount");
    p.anisotropy_rotation = m.Float("@anisotropy_rotation");
    p.lacquer_color = m.Colour("@lacquer_color");
    p.lacquer_thickness = m.Float("@lacquer_thickness");
    p.transparency = m.Float("@transparency");
    p.ior = m.Float("@ior");
    // The material has no variable of its own for this. It copies the colour converted above, so
    // it must come after that read, and the gamma is not applied a second time.
    p.transmission_color = p.colour;
    p.volume_range = m.Float("@volume_range");
    p.thin_wall = m.OneTest("@thin_wall");
    p.color_temperature = m.Float("@color_temperature");
    p.visible_in_reflections = m.OneTest("@visible_in_reflections");
    p.filter_color = m.Colour("@filter_color");
    p.luminance = m.Float("@luminance");
    p.reflection_falloff = m.Float("@reflection_falloff");
    p.falloff_to_color = m.OneTest("@falloff_to_color");
    p.falloff_color = m.Colour("@falloff_color");
    p.reflection_max_raydepth = m.Integer("@reflection_max_raydepth");
    p.reflection_cutoff = m.Float("@reflection_cutoff");
    p.refraction_max_raydepth = m.Integer("@refraction_max_raydepth");
    p.refraction_cutoff = m.Float("@refraction_cutoff");
    p.ambient_occlusion = m.OneTest("@ambient_occlusion");
    p.ao_number_of_samples = m.Integer("@ao_number_of_samples");
    p.ao_max_distance = m.Float("@ao_max_distance");
    p.ao_factor = m.Float("@ao_factor");
    p.diffuseOverrideFlag = m.TrueTest("@diffuseOverrideFlag");
    ReadMaps(m, p);
    p.ignore_diffuse_map = m.TrueTest("@ignore_diffuse_map");
    // The three bump settings are globals shared by all materials. They are read anew for each
    // one, so a change takes effect from the next material on.
    p.bumpMultiplier = FloatRule(Global("$bumpMultiplier"));
    p.bumpMethod = ConvertNoiseMethodFromRuby(Global("$bumpMethod"));
    p.bumpScale = FloatRule(Global("$bumpScale"));
    // The spelling is the key looked up in the Ruby object and must match the script's letter for
    // letter. An instance variable that is not set reads as nil in Ruby, which this test takes for
    // false, so a mismatch would go unnoticed.
    p.is_tansparent_material = m.TrueTest("@is_tansparent_material");
    return p;
}

// For the marker, with the instance texture "a.png" and the diffuse map "b.png" the path becomes
// "a.png"; with no instance texture it becomes "b.png".
void UpdateMapFilePath(const Material_Instance_Parameters& parameters, std::wstring& path) {
    // The comparison is case-sensitive and covers the whole string. Other paths, an empty one
    // included, stay untouched.
    if (path != L"useDiffuseMap")
        return;
    if (!parameters.diffuseFileName.empty())
        path = parameters.diffuseFileName;
    else
        path = parameters.diffuse_map;
}

} // namespace Utilities::Material_Utilities
