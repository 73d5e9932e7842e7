#pragma once

#include "scene/LightNode.h"

namespace KorvaneTest {

// A light node that lights nothing: what the scene's lists and replacement see of a light.
class TestLight : public Vorel::LightNode {
public:
    using LightNode::LightNode;
    bool GenerateSample(Vorel::ILightSampleReceiver&) const override { return false; }
    bool IsPhotonEmitter() const override { return false; }
};

} // namespace KorvaneTest
