#pragma once

#include "core/Colour.h"
#include "materials/MaterialSample.h"

namespace Vorel {

class LightPhotonSample;

// The sample a photon ray's hit makes. The kind decides by Russian roulette whether the path is
// absorbed, scattered or transmitted, and whether this hit stores a photon; this base keeps the
// weights, stores the photon and owns the scattered ray's sample.
//
// Weights follow the photon-mapping estimator (Jensen, "Realistic Image Synthesis Using Photon
// Mapping", 2001): a segment carries W, the product of the earlier choices' colours over their
// probabilities; a photon stored here carries W x A (A the diffuse albedo), the landing
// surface's 1/pi being left to whoever turns photons into lights.
class MaterialPhotonSample : public MaterialSample {
public:
    // From a context whose current ray is the photon ray that hit.
    explicit MaterialPhotonSample(const Context& context);

    // Stores the photon when this hit keeps one and its weight is finite and not black.
    void AddPhoton(Context& context) override;
    // The scattered ray's sample is this sample's only child, so that freeing the tree frees
    // the whole path.
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override;
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override;
    // The light photon sample's colour times the weight a stored photon carries.
    Colour EvaluateColour(const SampleContext* ctx) const override;

    // This hit stores a photon of weight W x albedo.
    void StorePhoton(const Colour& albedo);
    void DoNotStorePhoton() { storePhoton_ = false; }
    // W x chosen / probability: the weight of the segment that leaves this hit.
    Colour GetChildWeight(const Colour& chosen, float probability) const;

    const Colour& GetIncomingWeight() const { return incomingWeight_; }
    const Colour& GetPhotonWeight() const { return photonWeight_; }
    bool IsStoringPhoton() const { return storePhoton_; }
    LightPhotonSample* GetLightPhotonSample() const { return lightSample_; }
    WorldSpaceSample*& GetChildSlot() { return child_; }
    const WorldSpaceSample* GetChild() const { return child_; }

private:
    Colour incomingWeight_;
    LightPhotonSample* lightSample_;
    Colour photonWeight_{0, 0, 0, 1};
    bool storePhoton_ = false;
    WorldSpaceSample* child_ = nullptr;
};

} // namespace Vorel
