#include "scene/Geometry.h"

#include "scene/Material.h"
#include "scene/MaterialOverride.h"

namespace Vorel {

Material* Geometry::GetMaterial() const {
    Material* own = PrivateGetMaterial();
    Material* override = GetMaterialOverride();
    if (override && (!own || own->CanBeOverridden()))
        return override;
    return own;
}

} // namespace Vorel
