#pragma once

// Photons placed by hand, for the virtual-lights tree and light cuts: each photon's colour is
// its weight times a white light photon sample, so a test sets colours directly.

#include "scene/Light.h"
#include "scene/LightPhotonSample.h"
#include "scene/Photon.h"
#include "scene/Photons.h"
#include "scene/SampleAllocator.h"

#include <memory>

namespace KorvaneTest {

class SyntheticPhotons {
public:
    SyntheticPhotons() : source_(new (allocator_) WhiteSample(light_)) {
        store.AdoptLightSample(source_, allocator_);
    }

    Vorel::Photon& Add(const Vorel::Point& position, const Vorel::Normal& normal,
                       const Vorel::Colour& colour) {
        auto photon = std::make_unique<Vorel::Photon>(position, normal, colour, *source_);
        Vorel::Photon& added = *photon;
        store.Append(std::move(photon));
        return added;
    }

private:
    class NoLight final : public Vorel::Light {
    public:
        bool GenerateSample(Vorel::ILightSampleReceiver&) const override { return false; }
    };
    class WhiteSample final : public Vorel::LightPhotonSample {
    public:
        using LightPhotonSample::LightPhotonSample;
        Vorel::Colour EvaluateColour(const Vorel::SampleContext*) const override {
            return Vorel::Colour(1, 1, 1, 1);
        }
        void* PointerForDeletion() override { return this; }
    };

    // Before the store, which frees the sample through the allocator when it dies.
    NoLight light_;
    Vorel::PassThroughAllocator allocator_;
    WhiteSample* source_;

public:
    Vorel::Photons store;
};

} // namespace KorvaneTest
