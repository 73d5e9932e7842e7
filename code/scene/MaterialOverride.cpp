/*
 * Keeps one raw pointer, null until set, without owning the material or locking access.
 */
#include "scene/MaterialOverride.h"

namespace Vorel {

namespace {
Material* materialOverride = nullptr;
} // namespace

Material* GetMaterialOverride() {
    return materialOverride;
}

void SetMaterialOverride(Material* material) {
    materialOverride = material;
}

} // namespace Vorel
