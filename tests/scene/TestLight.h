#pragma once

#include "scene/LightNode.h"
#include "scene/LightPhotonSample.h"

namespace KorvaneTest {

// A light node that lights nothing: what the scene's lists and replacement see of a light.
class TestLight : public Vorel::LightNode {
public:
    using LightNode::LightNode;
    bool GenerateSample(Vorel::ILightSampleReceiver&) const override { return false; }
    bool IsPhotonEmitter() const override { return false; }
};

// A light's photon sample whose colour the test sets.
class FixedLightPhotonSample : public Vorel::LightPhotonSample {
public:
    FixedLightPhotonSample(const Vorel::Light& light, const Vorel::Colour& colour_)
        : LightPhotonSample(light), colour(colour_) {}
    Vorel::Colour EvaluateColour(const Vorel::SampleContext*) const override { return colour; }
    void* PointerForDeletion() override { return this; }

    Vorel::Colour colour;
};

} // namespace KorvaneTest
