#include "plugin/MaterialBuilders.h"

namespace KorvaneRubyExtension {

std::shared_ptr<Vorel::Interface::Materials::Orn> CreateDefaultMaterial(std::uint32_t itemId) {
    auto material = std::make_shared<Vorel::Interface::Materials::Orn>();
    material->id = itemId;
    material->diffuseColour = Vorel::Colour(1, 1, 1, 1);
    material->reflectionColour = Vorel::Colour(1, 1, 1, 1);
    material->specularIndex = 1;
    material->specularRoughness = 0.1f;
    material->reflectivity = 0;
    material->reflectionGlossiness = 0;
    material->glossySamples = 1;
    material->ior = 1;
    material->transparency = 0;
    return material;
}

} // namespace KorvaneRubyExtension
