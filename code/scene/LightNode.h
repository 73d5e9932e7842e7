#pragma once

#include "scene/Light.h"
#include "scene/SceneNode.h"

#include <optional>

namespace Vorel {

// A light in the scene graph. Its world transform maps light space to world space.
class LightNode : public Light, public SceneNode {
public:
    using SceneNode::SceneNode;

    // Hands the light kind the receiver moved into light space.
    bool GenerateSampleInWorldSpace(ILightSampleReceiver& receiver) const override;
    // The light's photon ray moved to world space (the direction is not renormalised).
    std::optional<PhotonRay> GetRandomPhotonRayInWorldSpace(SampleAllocator& allocator) const;

    // Invalidates the scene root (id 0) before leaving, so lights are gathered anew.
    SceneChangeInvalidation RemoveFromScene(SceneNodeMap& map) override;
    // Another light takes this one's settings; any other node takes its place in every reference.
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* newNode) override;
    // A moved light changes what every point sees and where photons come from.
    SceneChangeInvalidation OnTransform() override;
    virtual bool IsPhotonEmitter() const = 0;
    bool InvalidatesParent() const override { return false; }
};

} // namespace Vorel
