#pragma once

// The sending orders of the material functions, over any exporter with SendCommand and
// SetParent, so a test can fail a chosen send. Each stops at the first failing send: what went
// before stays sent and the ids drawn for it stay drawn.

#include "interface/commands/SceneCommands.h"
#include "plugin/ItemIDs.h"
#include "plugin/MaterialBuilders.h"
#include "plugin/MaterialInstanceParameters.h"
#include "plugin/TextureCommands.h"

#include <cstdint>
#include <memory>
#include <string>

namespace KorvaneRubyExtension {

// The ORN material, its SetParent under the scene root, then its texture commands.
template <class Exporter>
void SendMaterialInstance(Exporter& exporter,
                          const Utilities::Material_Utilities::Material_Instance_Parameters& p) {
    const auto material = CreateOrnMaterialCommand(p);
    exporter.SendCommand(material);
    exporter.SendCommand(std::make_shared<Vorel::Interface::SetParent>(0, material->id));
    for (auto& command : CreateTextureCommands(p, material, false))
        exporter.SendCommand(command);
}

// A white material showing the texture in its diffuse slot, and the texture's alpha as a
// cut-out when it has one. The maps are bound to the material only, under no parent, and none
// is projective. Returns the material's id.
template <class Exporter>
std::uint32_t SendSimpleTextureMaterial(Exporter& exporter, const std::wstring& fileName) {
    const std::uint32_t materialId = TakeNextItemID();
    const auto bind = [&exporter, materialId](std::uint32_t slot, std::uint32_t mapId) {
        auto command = std::make_shared<Vorel::Interface::SetMap>();
        command->nodeId = materialId;
        command->slot = slot;
        command->mapId = mapId;
        command->amount = 1.0f;
        exporter.SendCommand(command);
    };
    exporter.SendCommand(CreateDefaultMaterial(materialId));
    exporter.SetParent(0, materialId);
    const std::uint32_t textureId = TakeNextItemID();
    exporter.SendCommand(CreateDefaultTexture(fileName, false, textureId));
    bind(0, textureId);
    if (TextureHasAlpha(fileName)) {
        const std::uint32_t cutoutId = TakeNextItemID();
        auto cutout = CreateDefaultTexture(fileName, false, cutoutId);
        cutout->rgbSource = 1;
        cutout->output.rgbOffset = 0.1f;
        exporter.SendCommand(cutout);
        bind(24, cutoutId);
    }
    return materialId;
}

} // namespace KorvaneRubyExtension
