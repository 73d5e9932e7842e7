/*
 * Resolves the shading material on each call, so changing the override needs no edit to the
 * geometry itself.
 */
#include "scene/Geometry.h"

#include "scene/Material.h"
#include "scene/SceneGlobals.h"

namespace Vorel {

Material* Geometry::GetMaterial() const {
    Material* own = PrivateGetMaterial();
    Material* override = Globals::materialOverride.get();
    if (override && (!own || own->CanBeOverridden()))
        return override;
    return own;
}

} // namespace Vorel
