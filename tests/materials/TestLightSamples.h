/*
 * Gives tests light samples with known answers. AimedSample returns the direction and colours it
 * was built with, whatever the context. TwoSampleContainer passes visitors on to its two held
 * samples in order and stops once a visitor returns false. Its own direction is fixed and its own
 * channels are empty, so the light has to be read through the held samples.
 */
#pragma once

// Light samples for tests of lit materials: one that points where its light told it, and a
// container of two, as a sized light answers.

#include "materials/LitMaterialSample.h"
#include "materials/SampledLight.h"
#include "scene/Light.h"

namespace KorvaneTest {

// Lit and specular channels carry the light's colour; shadowAmount is the fourth channel.
class AimedSample final : public Vorel::LightSample {
public:
    // The arguments are copied into value members, so temporaries may be passed.
    AimedSample(const Vorel::Vector& towardsLight, const Vorel::Colour& lightColour,
                const Vorel::Colour& shadowAmount = Vorel::Colour(0, 0, 0, 1))
        : direction(towardsLight), colour(lightColour), shadow(shadowAmount) {}
    Vorel::Vector GetWorldDirection(const Vorel::SampleContext*) const override {
        return direction;
    }
    Vorel::LightChannels EvaluateLightChannels(const Vorel::SampleContext*) const override {
        return {colour, colour, colour, shadow};
    }
    void* PointerForDeletion() override { return this; }

    Vorel::Vector direction;
    Vorel::Colour colour;
    Vorel::Colour shadow;
};

class TwoSampleContainer final : public Vorel::LightSample,
                                 public Vorel::LightTrait::SampledLight::SampleContainer {
public:
    using LitSample = Vorel::LitMaterial::Sample;

    Vorel::Vector GetWorldDirection(const Vorel::SampleContext*) const override {
        return Vorel::Vector(0, 0, 1);
    }
    Vorel::LightChannels EvaluateLightChannels(const Vorel::SampleContext*) const override {
        return {};
    }
    // With two bases, a pointer to one of them may differ from the address of the whole object;
    // this gives the latter.
    void* PointerForDeletion() override { return this; }
    bool ApplyToChildren(const Visitor& visit, const Vorel::SampleContext* ctx) override {
        return visit(held[0], ctx) && visit(held[1], ctx);
    }
    bool ApplyToChildren(const ConstVisitor& visit, const Vorel::SampleContext* ctx) const override {
        return visit(held[0], ctx) && visit(held[1], ctx);
    }
    // Visitors get a null context here, unlike in ApplyToChildren, which passes its own on.
    bool ApplyToSamples(const LitSample::LightSampleVisitor& visit) override {
        return visit(held[0], nullptr) && visit(held[1], nullptr);
    }
    bool ApplyToSamples(const LitSample::ConstLightSampleVisitor& visit) const override {
        return visit(held[0], nullptr) && visit(held[1], nullptr);
    }
    void ApplyToDirectLight(const Vorel::SampleContext& ctx,
                            Vorel::DirectLightVisitor& visit) const override {
        Vorel::LightTrait::ApplyToEachSample(*this, ctx, visit);
    }

    // Null until the test fills both entries; this class does not delete them.
    AimedSample* held[2] = {};
};

} // namespace KorvaneTest
