#pragma once

#include "core/Colour.h"
#include "core/Vector.h"
#include "scene/Light.h"
#include "scene/SampleContext.h"


namespace Vorel {

// The world point a light sample is evaluated for, or null: walks with a null context, or a
// context without a point, light nothing. A pointer rather than a copy of the optional: the copy's
// byte-wise stores read back as one 16-byte load stalled every light sample (CornellBench).
inline const Point* LitWorldPoint(const SampleContext* ctx) {
    if (!ctx || !ctx->worldPoint)
        return nullptr;
    return &*ctx->worldPoint;
}

// The four channels of a direct sample: the light's colour c times a scalar factor (attenuation,
// one-sided cosine), times the shadowing s for the lit channel, all times the sample's weight.
inline LightChannels MakeDirectChannels(const Colour& c, float factor, const Colour& s,
                                        float weight) {
    const float f = factor * weight;
    LightChannels channels;
    channels.unshadowed = Colour(c.r * f, c.g * f, c.b * f, c.a);
    channels.unshadowedAgain = channels.unshadowed;
    channels.lit = Colour(c.r * f * s.r, c.g * f * s.g, c.b * f * s.b, c.a);
    channels.shadowAmount =
        Colour((1 - s.r) * weight, (1 - s.g) * weight, (1 - s.b) * weight, 1);
    return channels;
}

// The shadowing of a beam light's sample with the beam's collimation k folded in: outside a
// bounded beam the lit channel is dark and the shadow amount full, while the unshadowed channels
// keep the light. An unbounded beam asks for shadows only where it shines.
template <class BeamLight>
Colour BeamShadowing(const BeamLight& light, float k, const SampleContext* ctx,
                     const Light::SampleBase& sample) {
    Colour s(1, 1, 1, 1);
    if ((sample.IsBlocked() || sample.GetShadowSample()) && (!light.unboundedBeam || k > 0.0f))
        s = light.ComputeShadowing(ctx, sample);
    if (!light.unboundedBeam) {
        s.r *= k;
        s.g *= k;
        s.b *= k;
    }
    return s;
}

// Black lit and unshadowed channels, no shadow: what a sample gives where it has no point.
inline LightChannels NoDirectChannels() {
    return MakeDirectChannels(Colour(0, 0, 0, 1), 0, Colour(1, 1, 1, 1), 0);
}

} // namespace Vorel
