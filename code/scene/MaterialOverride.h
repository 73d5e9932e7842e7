#pragma once

namespace Vorel {

class Material;

// The process-wide material override that geometry shades with in place of its own material
// (null: none). Set by the render state from the MaterialOverride command.
Material* GetMaterialOverride();
void SetMaterialOverride(Material* material);

} // namespace Vorel
