#pragma once

#include <string>

namespace Utilities {

// The lighting and background modes a host script names, compared as exact wide strings.
struct LightingPresets_Parameters {
    static const std::wstring USE_SKETCHUP_SUNLIGHT;
    static const std::wstring USE_LIGHTING_ENVIRONMENT;
    static const std::wstring USE_SKETCHUP_BACKGROUND;
    static const std::wstring USE_PHYSICAL_SKY;
    static const std::wstring NO_SKY;
    static const std::wstring USE_CHALK_RENDER;
};

} // namespace Utilities
