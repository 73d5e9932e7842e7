#pragma once

#include "scene/LightNode.h"

namespace Vorel {

// Stand-in for the lights subsystem's sky light. The sky proper sets the render state's
// environment override from its own map when its option is on; without that option it clears it.
class SkyLight : public LightNode {
public:
    using LightNode::LightNode;
    virtual void UpdateGlobalEnvironmentOverride();
    // Sky sampling comes with the sky proper: until then the sky lights nothing directly.
    bool GenerateSample(ILightSampleReceiver&) const override { return false; }
    bool IsPhotonEmitter() const override { return false; }
};

} // namespace Vorel
