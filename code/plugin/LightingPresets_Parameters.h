#pragma once

#include "core/Colour.h"
#include "core/Matrix.h"
#include "core/Vector.h"

#include <ruby.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Utilities {

// One reading of the host's lighting-presets object: the sun, the sky light, the background, the
// shadow-catching ground and the chalk render, with the item ids the host chose for them.
struct LightingPresets_Parameters {
    // The lighting and background modes a host script names, compared as exact wide strings.
    static const std::wstring USE_SKETCHUP_SUNLIGHT;
    static const std::wstring USE_LIGHTING_ENVIRONMENT;
    static const std::wstring USE_SKETCHUP_BACKGROUND;
    static const std::wstring USE_PHYSICAL_SKY;
    static const std::wstring NO_SKY;
    static const std::wstring USE_CHALK_RENDER;

    // Where the sun is, seen from the scene (not the way its light travels); not normalised.
    Vorel::Vector sun_direction{0, 0, 0};
    double dark = 0;
    double light = 0;
    float scaled_light = 0;
    float scaled_dark = 0;
    bool shadows_on = true;
    std::uint32_t dl_id = 0;
    std::uint32_t sl_id = 0;
    Vorel::Colour bgColor{0, 0, 0, 1};
    float bgMultiplier = 1;
    std::optional<Vorel::Colour> skyColor;
    std::optional<Vorel::Colour> groundColor;
    // A mode keyword or the path of an environment image.
    std::wstring IBL_file;
    // Whole degrees; a negative value has wrapped to 32 bits.
    std::uint32_t IBL_rotation = 0;
    std::uint32_t numSkylightSample = 0;
    // A background keyword or the path of a background image.
    std::wstring bgFile;
    std::uint32_t ibl_id = 0;
    std::uint32_t su_bg_id = 0;
    std::uint32_t physical_sky_id = 0;
    bool shadows_on_ground_plane = true;
    std::uint32_t ground_plane_material_id = 0;
    std::uint32_t ground_plane_id = 0;
    float ao_distance = 0;
    std::uint32_t chalkRender_id = 0;
    double physical_sky_sundisc_size = 0; // degrees
    double physical_sky_sun_intensity_multiplier = 1;
    double physical_sky_intensity_multiplier = 1;
    double physical_sky_turbidity = 0;
};

// Reads the whole object, sending nothing, so a wrong value is reported before any send: the
// interpreter's own error passes through. A zero byte in @IBL_file or @bgFile raises
// ArgumentError (a path would end at it), and so does an @sun_direction whose to_a does not give
// at least three numbers.
LightingPresets_Parameters Get_LightingPresets_Parameters(VALUE presets);

// Turns the directional light's -z axis onto the way the sunlight travels, -sun_direction.
Vorel::Matrix Get_Directional_Light_Transform_From_Sunlight(const LightingPresets_Parameters& p);

// Whether the sun direction can be turned into a direction: finite and not (nearly) zero.
bool IsUsableSunDirection(const Vorel::Vector& sunDirection);

} // namespace Utilities
