/*
 * Copies a Ruby lighting-presets object into a plain C++ struct, then turns the sun direction held
 * there into a transform for a directional light. Values are fetched by instance-variable name
 * through small typed helpers, so that Ruby is consulted only while the struct is being filled.
 * The two functions after that work on the struct or a vector alone and need no interpreter. A
 * caller that wants a meaningful light direction tests it with IsUsableSunDirection, because the
 * transform itself accepts a zero vector without complaint.
 */
#include "plugin/LightingPresets_Parameters.h"

#include "core/Rotation.h"
#include "core/StringConversion.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyConversions.h"
#include "plugin/RubyValues.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Utilities {

// These are dynamically initialised, so a static object in another source file must not read them
// during its own initialisation: the order between files is not fixed.
const std::wstring LightingPresets_Parameters::USE_SKETCHUP_SUNLIGHT = L"USE_SKETCHUP_SUNLIGHT";
const std::wstring LightingPresets_Parameters::USE_LIGHTING_ENVIRONMENT =
    L"USE_LIGHTING_ENVIRONMENT";
const std::wstring LightingPresets_Parameters::USE_SKETCHUP_BACKGROUND = L"USE_SKETCHUP_BACKGROUND";
const std::wstring LightingPresets_Parameters::USE_PHYSICAL_SKY = L"USE_PHYSICAL_SKY";
const std::wstring LightingPresets_Parameters::NO_SKY = L"NO_SKY";
const std::wstring LightingPresets_Parameters::USE_CHALK_RENDER = L"USE_CHALK_RENDER";

namespace {

using KorvaneRubyExtension::InstanceVariable;
using KorvaneRubyExtension::Protect;
using KorvaneRubyExtension::RubyError;

// rb_num2dbl raises a Ruby exception for a value such as nil. Ruby raises by a long jump that
// skips C++ destructors, which is why the call runs inside Protect.
double Number(VALUE object, const char* name) {
    const VALUE value = InstanceVariable(object, name);
    return Protect([value] { return rb_num2dbl(value); });
}

std::uint32_t Unsigned(VALUE object, const char* name) {
    return KorvaneRubyExtension::UnsignedRule(InstanceVariable(object, name));
}

bool Flag(VALUE object, const char* name) {
    return KorvaneRubyExtension::LooseFlag(InstanceVariable(object, name));
}

std::wstring Text(VALUE object, const char* name) {
    return Vorel::ToWideStringFromUTF8String(
        KorvaneRubyExtension::PathFromRuby(InstanceVariable(object, name)));
}

// to_a may return anything; only an Array of three numbers is a direction.
Vorel::Vector SunDirection(VALUE presets) {
    const VALUE object = InstanceVariable(presets, "@sun_direction");
    // to_a may run arbitrary Ruby code and may raise. A nil @sun_direction gets past this step,
    // since nil.to_a is an empty array, and is then refused below for having 0 elements.
    const VALUE array = Protect([object] { return rb_funcall(object, rb_intern("to_a"), 0); });
    // The type has to be settled before RARRAY_LEN, which reads the object's memory as an array
    // without checking.
    if (!RB_TYPE_P(array, T_ARRAY))
        throw RubyError("TypeError", "@sun_direction.to_a did not return an Array");
    const long length = RARRAY_LEN(array);
    // A longer array is accepted, and its elements after the third are ignored.
    if (length < 3)
        throw RubyError("ArgumentError",
                        "@sun_direction.to_a gave " + std::to_string(length) + " elements, not 3");
    Vorel::Vector direction;
    for (int i = 0; i < 3; ++i) {
        // rb_ary_entry gives nil past the end instead of reading outside the array, so one that
        // shrinks during the loop ends in a conversion error.
        const VALUE element = Protect([array, i] { return rb_ary_entry(array, i); });
        direction[i] = static_cast<float>(Protect([element] { return rb_num2dbl(element); }));
    }
    return direction;
}

// The sum is formed in double and narrowed once. A component of 1e20 squares to 1e40, which a
// double holds but a float does not; it narrows to infinity, and IsUsableSunDirection turns that
// down.
float SquaredLength(const Vorel::Vector& v) {
    return static_cast<float>(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
}

} // namespace

LightingPresets_Parameters Get_LightingPresets_Parameters(VALUE presets) {
    LightingPresets_Parameters p;
    p.sun_direction = SunDirection(presets);
    p.dark = Number(presets, "@dark");
    p.light = Number(presets, "@light");
    p.shadows_on = Flag(presets, "@shadows_on");
    p.dl_id = Unsigned(presets, "@dl_id");
    p.sl_id = Unsigned(presets, "@sl_id");
    p.physical_sky_id = Unsigned(presets, "@physical_sky_id");

    // A light of 80 becomes 4 and a dark of 20 becomes 0.2. Both are narrowed to float before the
    // division and again after it, so the last digits depend on keeping both casts.
    p.scaled_light = static_cast<float>(static_cast<float>(p.light) / 20.0);
    p.scaled_dark = static_cast<float>(static_cast<float>(p.dark) / 100.0);

    p.bgColor = KVColourToVorelColour(InstanceVariable(presets, "@bgColor"));
    p.bgMultiplier = static_cast<float>(Number(presets, "@bgMultiplier"));
    // With the flag off the optional stays empty and the colour is not even read, so a bad
    // @skyColor raises nothing. The ground colour follows the same rule.
    if (Flag(presets, "@drawSky"))
        p.skyColor = KVColourToVorelColour(InstanceVariable(presets, "@skyColor"));
    if (Flag(presets, "@drawGround"))
        p.groundColor = KVColourToVorelColour(InstanceVariable(presets, "@groundColor"));
    p.IBL_rotation = Unsigned(presets, "@IBL_rotation");
    p.numSkylightSample = Unsigned(presets, "@numSkylightSample");
    p.IBL_file = Text(presets, "@IBL_file");
    p.bgFile = Text(presets, "@bgFile");

    // After these two defaults neither string is empty, so a reader of the struct has only a
    // keyword or a path to handle.
    if (p.IBL_file.empty())
        p.IBL_file = LightingPresets_Parameters::USE_SKETCHUP_SUNLIGHT;
    if (p.bgFile.empty())
        p.bgFile = LightingPresets_Parameters::USE_SKETCHUP_BACKGROUND;

    p.ibl_id = Unsigned(presets, "@ibl_id");
    p.su_bg_id = Unsigned(presets, "@su_bg_id");
    p.physical_sky_intensity_multiplier = Number(presets, "@physical_sky_intensity_multiplier");
    p.physical_sky_sun_intensity_multiplier =
        Number(presets, "@physical_sky_sun_intensity_multiplier");
    p.physical_sky_sundisc_size = Number(presets, "@physical_sky_sundisc_size");
    p.physical_sky_turbidity = Number(presets, "@physical_sky_turbidity");
    p.ground_plane_id = Unsigned(presets, "@ground_plane_id");
    p.ground_plane_material_id = Unsigned(presets, "@ground_plane_material_id");
    p.shadows_on_ground_plane = Flag(presets, "@shadows_on_ground_plane");
    p.ao_distance = static_cast<float>(Number(presets, "@ao_distance"));
    p.chalkRender_id = Unsigned(presets, "@chalkRender_id");
    return p;
}

// The limit applies to the square, so the vector must be longer than about 0.0001. It is the same
// limit below which the transform skips normalising.
bool IsUsableSunDirection(const Vorel::Vector& s) {
    return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) &&
           std::isfinite(SquaredLength(s)) && SquaredLength(s) > 1e-8f;
}

// The light shines along its own -z. The rotation about (0, 0, -1) x d by the angle between them
// turns -z onto d; the sun straight below leaves a zero axis and the angle pi, which the rotation
// makes -I, still turning -z onto +z.
Vorel::Matrix Get_Directional_Light_Transform_From_Sunlight(const LightingPresets_Parameters& p) {
    const Vorel::Vector& s = p.sun_direction;
    Vorel::Vector d(-s.x, -s.y, -s.z);
    const float squared = SquaredLength(s);
    // A vector at or under the limit is left unscaled, which avoids a division by zero but gives
    // no meaningful direction.
    if (squared > 1e-8f) {
        const float length = std::sqrt(squared);
        d = Vorel::Vector(d.x / length, d.y / length, d.z / length);
    }
    // This is the cross product written out. For a sun at (1, 0, 0), d is (-1, 0, 0), the axis (0,
    // 1, 0) and the angle 90 degrees, which carries -z onto -x.
    Vorel::Vector axis(d.y, -d.x, 0);
    const float axisSquared = SquaredLength(axis);
    // The axis is as long as the sine of the angle, so it shrinks to nothing as the sun nears the
    // vertical. With the sun overhead, d is (0, 0, -1), the axis is zero and the angle acos(1) =
    // 0.
    if (axisSquared > 1e-8f) {
        const float length = std::sqrt(axisSquared);
        axis = Vorel::Vector(axis.x / length, axis.y / length, 0);
    }
    // Rounding can leave a normalised z a little past 1, where acos gives NaN.
    const float angle = std::acos(std::clamp(-d.z, -1.0f, 1.0f));
    return Vorel::Rotation(axis, angle).GetMatrix();
}

} // namespace Utilities
