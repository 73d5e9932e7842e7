#pragma once

#include "core/Colour.h"

#include <ruby.h>

#include <cstdint>
#include <string>

namespace Utilities::Material_Utilities {

// One exported material as the material and texture builders see it: every value already in
// its final form (colours through the input gamma, paths widened, the "useDiffuseMap" marker
// replaced). Fields are named after the host objects' instance variables.
struct Material_Instance_Parameters {
    Vorel::Colour colour{0, 0, 0, 1};
    std::wstring diffuseFileName;
    float opacity = 1;
    bool isBackFace = false;
    std::uint32_t itemID = 1;
    bool casts_shadows = true;
    float roughness = 0;
    float bump_amount = 0;
    Vorel::Colour specular_color{0, 0, 0, 1};
    float specular_index = 1;
    float specular_glossiness = 0;
    Vorel::Colour reflection_color{0, 0, 0, 1};
    float reflectivity = 0;
    float reflection_glossiness = 0;
    std::int32_t glossy_samples = 1;
    float reflective_bump = 0;
    bool custom_reflectivity = false;
    float facing_reflectivity = 0;
    float glancing_reflectivity = 0;
    float anisotropy_amount = 0;
    float anisotropy_rotation = 0;
    Vorel::Colour lacquer_color{0, 0, 0, 1};
    float lacquer_thickness = 0;
    float transparency = 0;
    float ior = 1;
    Vorel::Colour transmission_color{0, 0, 0, 1};
    float volume_range = 0;
    bool thin_wall = false;
    float color_temperature = 0;
    bool visible_in_reflections = false;
    Vorel::Colour filter_color{0, 0, 0, 1};
    float luminance = 0;
    float reflection_falloff = -1;
    bool falloff_to_color = false;
    Vorel::Colour falloff_color{0, 0, 0, 1};
    std::int32_t reflection_max_raydepth = 0;
    float reflection_cutoff = 0;
    std::int32_t refraction_max_raydepth = 0;
    float refraction_cutoff = 0;
    bool ambient_occlusion = false;
    std::int32_t ao_number_of_samples = 0;
    float ao_max_distance = 0;
    float ao_factor = 0;
    bool diffuseOverrideFlag = false;
    std::wstring diffuse_map;
    std::wstring bump_map;
    std::wstring roughness_map;
    std::wstring specular_color_map;
    std::wstring reflection_color_map;
    std::wstring reflection_glossiness_map;
    std::wstring reflective_bump_map;
    std::wstring lacquer_color_map;
    std::wstring lacquer_thickness_map;
    std::wstring transparency_map;
    std::wstring filter_color_map;
    std::wstring luminance_map;
    std::wstring cutout_map;
    std::wstring environment_map;
    bool ignore_diffuse_map = false;
    float bumpMultiplier = 1;
    std::uint32_t bumpMethod = 0;
    float bumpScale = 1;
    bool is_tansparent_material = false;
};

// Reads the instance object (or nil: no texture, front faces, item id 1), the material object
// and the globals $bumpMultiplier, $bumpMethod and $bumpScale. A value of the wrong type raises
// the interpreter's own error (as RubyJump), a path with a zero byte or invalid UTF-8
// ArgumentError; either way before anything is sent.
Material_Instance_Parameters Get_Material_Instance_Parameters(VALUE instance, VALUE material);

// A path that is exactly "useDiffuseMap" becomes the instance's texture, else the material's
// diffuse map, else empty (no map).
void UpdateMapFilePath(const Material_Instance_Parameters& parameters, std::wstring& path);

} // namespace Utilities::Material_Utilities
