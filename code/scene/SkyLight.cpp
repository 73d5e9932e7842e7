/*
 * Clears the global environment override unconditionally, whichever light had set it.
 */
#include "scene/SkyLight.h"

#include "scene/SceneGlobals.h"

namespace Vorel {

void SkyLight::UpdateGlobalEnvironmentOverride() {
    Globals::globalEnvironmentOverride.reset(nullptr);
}

} // namespace Vorel
