#pragma once

#include "interface/Maps.h"
#include "interface/Materials.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Utilities::Material_Utilities {
struct Material_Instance_Parameters;
}

namespace KorvaneRubyExtension {

// The ORN material of one exported host material; its item id is the instance's.
std::shared_ptr<Vorel::Interface::Materials::Orn> CreateOrnMaterialCommand(
    const Utilities::Material_Utilities::Material_Instance_Parameters& parameters);

// A plain white material: what an object without a material of its own wears.
std::shared_ptr<Vorel::Interface::Materials::Orn> CreateDefaultMaterial(std::uint32_t itemId);

// A tiled, opaque bitmap map of the file on mapping channel 1 for back faces, else 0.
std::shared_ptr<Vorel::Interface::Maps::Texture2D>
CreateDefaultTexture(std::wstring fileName, bool isBackFace, const std::uint32_t& itemId);

// The default texture, reading projective coordinates of its channel when asked.
std::shared_ptr<Vorel::Interface::Maps::Texture2D>
CreateTextureMap(std::wstring fileName, bool isBackFace, bool isProjective, std::uint32_t itemId);

// A map whose grey value is a transparency: clamp(colour + amount) of a separate transparency
// texture, or clamp(1 - (alpha - amount)) of a colour texture's alpha channel.
std::shared_ptr<Vorel::Interface::Maps::Texture2D>
CreateTransparencyTextureMap(std::wstring fileName, bool isBackFace, float amount,
                             std::uint32_t itemId, bool isSeparateMap);

// Whether the texture's alpha channel is used: every name but an empty one and one ending in
// ".jpg" in any letter case.
bool TextureHasAlpha(std::wstring fileName);

} // namespace KorvaneRubyExtension
