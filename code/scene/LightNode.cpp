#include "scene/LightNode.h"

#include "scene/SceneNodeRef.h"

#include <typeinfo>

namespace Vorel {

bool LightNode::GenerateSampleInWorldSpace(ILightSampleReceiver& receiver) const {
    TransformedLightSampleReceiver inLightSpace(receiver, GetWorldTransform());
    return GenerateSample(inLightSpace);
}

std::optional<PhotonRay>
LightNode::GetRandomPhotonRayInWorldSpace(SampleAllocator& allocator) const {
    std::optional<PhotonRay> ray = GetRandomPhotonRay(allocator);
    if (ray) {
        const Matrix& m = GetWorldTransform().GetMatrix();
        ray->origin = TransformDetail::ApplyToPoint(ray->origin, m);
        ray->direction = TransformDetail::ApplyToVector(ray->direction, m);
    }
    return ray;
}

SceneChangeInvalidation LightNode::RemoveFromScene(SceneNodeMap& map) {
    const auto root = map.find(0);
    if (root != map.end() && root->second)
        root->second->Invalidate();
    return SceneNode::RemoveFromScene(map);
}

SceneChangeInvalidation LightNode::ReplaceNodeWith(SceneNode* newNode) {
    if (newNode == this)
        return NoChanges;
    auto* light = dynamic_cast<LightNode*>(newNode);
    // Settings only carry over between lights of one kind; anything else takes this node's place
    // and changes what every point sees and what is emitted.
    if (!light || typeid(*light) != typeid(*this)) {
        // Nothing refers to this light any more; nothing of it is used afterwards.
        MoveReferencesTo(newNode);
        delete this;
        SceneChangeInvalidation result = FullRetrace;
        result += GIRegeneration;
        return result;
    }
    SceneChangeInvalidation result = Light::ReplaceWith(*light);
    result += SceneNode::ReplaceNodeWith(newNode);
    return result;
}

SceneChangeInvalidation LightNode::OnTransform() {
    SceneChangeInvalidation result = SceneNode::OnTransform();
    result += FullRetrace;
    result += GIRegeneration;
    return result;
}

} // namespace Vorel
