/*
 * Takes a material out of use, by removal or by replacement with another node, and reports how
 * much must be traced again.
 */
#include "scene/Material.h"

#include "scene/RefusedSceneEdit.h"
#include "scene/SceneGlobals.h"

#include <sstream>

namespace Vorel {

SceneChangeInvalidation Material::RemoveFromScene(SceneNodeMap& map) {
    SceneChangeInvalidation result;
    // Tested first, because the base call below may delete this material.
    if (Globals::materialOverride.get() == this) {
        Globals::materialOverride.reset(nullptr);
        result += FullRetrace;
    }
    // May delete this material: nothing of it is used afterwards.
    result += SceneNode::RemoveFromScene(map);
    return result;
}

SceneChangeInvalidation Material::ReplaceByOtherKind(SceneNode* other) {
    if (other && !dynamic_cast<Material*>(other)) {
        std::ostringstream text;
        text << "Refused to replace material " << *this << " by " << *other
             << ": it is not a material";
        throw RefusedSceneEdit(text.str());
    }
    // References move before the delete, which would leave them dangling; no member may be touched
    // after it.
    MoveReferencesTo(other);
    delete this;
    return FullRetrace;
}

} // namespace Vorel
