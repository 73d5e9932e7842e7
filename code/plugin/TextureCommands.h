#pragma once

#include "plugin/MaterialInstanceParameters.h"

#include <memory>
#include <vector>

namespace Vorel::Interface {
namespace Subclassable_Detail {
class Subclassable;
}
namespace Materials {
class Orn;
}
} // namespace Vorel::Interface

namespace KorvaneRubyExtension {

// The preview scene's fixed ids: the previewed material and the maps it may carry.
constexpr std::uint32_t PreviewMaterialID = 0x1000B;

// The map items, their SetParent under the scene root and the SetMap commands that bind them
// (or no map) to the material's slots, in the order they are to be sent after the material.
// A normal export draws the map ids from the shared counter; a preview uses the preview scene's
// fixed ids, leaves the counter alone and binds to PreviewMaterialID.
std::vector<std::shared_ptr<Vorel::Interface::Subclassable_Detail::Subclassable>>
CreateTextureCommands(Utilities::Material_Utilities::Material_Instance_Parameters parameters,
                      const std::shared_ptr<Vorel::Interface::Materials::Orn>& material,
                      bool isPreview);

} // namespace KorvaneRubyExtension
