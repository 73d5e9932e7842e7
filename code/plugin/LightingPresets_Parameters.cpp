#include "plugin/LightingPresets_Parameters.h"

namespace Utilities {

const std::wstring LightingPresets_Parameters::USE_SKETCHUP_SUNLIGHT = L"USE_SKETCHUP_SUNLIGHT";
const std::wstring LightingPresets_Parameters::USE_LIGHTING_ENVIRONMENT =
    L"USE_LIGHTING_ENVIRONMENT";
const std::wstring LightingPresets_Parameters::USE_SKETCHUP_BACKGROUND = L"USE_SKETCHUP_BACKGROUND";
const std::wstring LightingPresets_Parameters::USE_PHYSICAL_SKY = L"USE_PHYSICAL_SKY";
const std::wstring LightingPresets_Parameters::NO_SKY = L"NO_SKY";
const std::wstring LightingPresets_Parameters::USE_CHALK_RENDER = L"USE_CHALK_RENDER";

} // namespace Utilities
