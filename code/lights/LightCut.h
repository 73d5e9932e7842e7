#pragma once

// A light cut: the indirect light of one shading point as a handful of virtual-light samples,
// each standing for a cluster of the virtual-lights tree whose possible error is small next to
// the light the point already receives. Refinement follows Walter et al., "Lightcuts: a scalable
// approach to illumination" (SIGGRAPH 2005): start at the root, split the cluster with the
// largest error bound, stop at a relative error of 2%. Where we differ: the work is also capped
// by a number of samples and a budget of refinements; the first child reuses its parent's
// sample when it draws the same photon; and the near field's spikes are cut by clamping the
// geometry term, the light removed being gathered back with a few cosine-distributed rays.

#include "core/Colour.h"
#include "core/Vector.h"
#include "materials/LightCutBase.h"
#include "scene/EyeRays.h"
#include "scene/Light.h"

#include <cstdint>
#include <vector>

namespace Vorel {

class Context;
class SampleAllocator;
class VirtualLightsTree;

class LightCut : public LightCutBase {
public:
    // Builds the cut at once: shadow rays and gather rays are traced in context, and every sample
    // comes from the context's current allocator, through which the cut later frees them.
    LightCut(const Point& point, const Normal& normal, float directIntensity,
             LitMaterial::Sample& litSample, const VirtualLightsTree& tree,
             std::uint32_t maxLights, Context& context);
    LightCut(const LightCut&) = delete;
    LightCut& operator=(const LightCut&) = delete;
    ~LightCut();

    // Sums the samples (and the gathered light) into one colour and frees them.
    void Collapse();

    const std::vector<Light::SampleBase*>& GetSamples() const override { return samples; }
    bool IsCollapsed() const override { return collapsed; }
    Colour GetCollapsedColour() const override { return collapsedColour; }
    Colour GetFinalGatherColour() const override { return finalGatherColour; }
    float GetSampleRatio() const override { return sampleRatio; }
    float GetBudgetUsed() const override { return budgetUsed; }

    Point point;
    Normal normal;
    Colour finalGatherColour{0, 0, 0, 1};
    std::vector<Light::SampleBase*> samples;
    Colour collapsedColour{0, 0, 0, 1};
    bool collapsed = false;
    float sampleRatio = 0.0f;
    float budgetUsed = 0.0f;

private:
    void GatherClampedLight(float clamp, LitMaterial::Sample& litSample, Context& context);
    void FreeSamples();

    SampleAllocator* allocator_;
};

} // namespace Vorel
