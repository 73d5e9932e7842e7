#pragma once

#include "scene/LightNode.h"

namespace Vorel {

// What the scene knows of its sky light, which the lights library builds: the scene keeps the
// last sky light of its light list and has it publish the process-wide environment map.
class SkyLightBase : public LightNode {
public:
    using LightNode::LightNode;

    // Points Globals::globalEnvironmentOverride at the sky when the sky asks for that, else
    // clears it.
    virtual void UpdateGlobalEnvironmentOverride() = 0;
};

} // namespace Vorel
