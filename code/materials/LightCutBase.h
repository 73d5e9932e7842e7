#pragma once

#include "core/Colour.h"
#include "core/Vector.h"
#include "materials/LitMaterialSample.h"
#include "scene/Light.h"

#include <vector>

namespace Vorel {

class Context;
class Ray;

// What a lit sample reads of the light cut global illumination attaches to its point: the
// virtual-light samples that stand for the indirect light, or the one colour they were collapsed
// into, and two figures about how the cut was built. Global illumination derives the cut; the
// per-thread GI buffer owns it, never the sample.
class LightCutBase {
public:
    virtual const std::vector<Light::SampleBase*>& GetSamples() const = 0;
    virtual bool IsCollapsed() const = 0;
    // The cut's summed light once collapsed.
    virtual Colour GetCollapsedColour() const = 0;
    // Light of the clamped near field, gathered back by rays; already part of the collapsed
    // colour, to be added to the samples' light while the cut is not collapsed.
    virtual Colour GetFinalGatherColour() const = 0;
    // Samples over the most virtual lights a cut may take.
    virtual float GetSampleRatio() const = 0;
    // The share of the refinement budget the cut spent.
    virtual float GetBudgetUsed() const = 0;

protected:
    ~LightCutBase() = default;
};

// Where a lit sample gets its light cut: the global-illumination data published in the render
// state derives from this once it can make cuts.
class VirtualLightsSource {
public:
    // The cut to shade point with, found among the cached cuts or built; directIntensity is the
    // point's direct light (GetDirectLightIntensity), which sets how coarse the cut may be.
    virtual LightCutBase* GetVirtualLightsSet(const Ray& eyeRay, const Point& point,
                                              const Normal& normal, float directIntensity,
                                              LitMaterial::Sample& sample, Context& context) = 0;

protected:
    ~VirtualLightsSource() = default;
};

} // namespace Vorel
