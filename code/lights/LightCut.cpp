#include "lights/LightCut.h"

#include "core/RandomGeneratorMersenne.h"
#include "core/RandomSamplers.h"
#include "core/ThreadRandomGen.h"
#include "lights/GILight.h"
#include "lights/VirtualLightsTree.h"
#include "maps/ConstantMap.h"
#include "materials/LightSampleReceiver.h"
#include "materials/MaterialSample.h"
#include "scene/Context.h"
#include "scene/Photon.h"
#include "scene/ProbeRays.h"
#include "scene/RenderSettings.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <queue>

namespace Vorel {

namespace {

constexpr float MaxRelativeError = 0.02f;
constexpr std::uint64_t RefinementsPerLight = 7;
constexpr unsigned BatchSize = 10;
constexpr float Pi = 3.1415927f;

SampleContext AtPoint(const Point& p) {
    SampleContext at(nullptr);
    at.worldPoint = p;
    return at;
}

GILight::Sample* AsGISample(Light::SampleBase* sample) {
    return static_cast<GILight::Sample*>(sample);
}

struct LightNodeError {
    const VirtualLightsTreeNode* node;
    const GILight* light;
    GILight::Sample* sample;
    float error;
    bool operator<(const LightNodeError& other) const { return error < other.error; }
};

// The refinement of one cut: the open clusters by error bound, and the running estimate.
class Refinement {
public:
    Refinement(const LightCut& cut, float directIntensity, LitMaterial::Sample& litSample,
               const VirtualLightsTreeNode& root, std::uint32_t maxLights, Context& context,
               std::vector<Light::SampleBase*>& samples, SampleAllocator& allocator)
        : cut_(cut), at_(AtPoint(cut.point)), directIntensity_(directIntensity),
          litSample_(litSample), root_(root), maxLights_(maxLights), context_(context),
          samples_(samples), allocator_(allocator) {}

    // Refines until the error, the sample count or the budget says stop; then clamps. The
    // result is the geometry-term clamp that lowered some sample, if any.
    std::optional<float> ComputeSamples(bool deep);
    std::optional<float> usedFraction;

private:
    class Receiver;

    bool UpdateSamples(unsigned batch, std::uint64_t& budget);
    float UpdateSampleAndInsertInHeap(const VirtualLightsTreeNode& child, const GILight& light,
                                      GILight::Sample* sample);
    // Makes node's sample from light (tracing its shadow ray), queues the node, and returns the
    // sample's intensity.
    float CreateSampleAndInsertInHeap(const VirtualLightsTreeNode& node, const GILight& light);
    float IntensityOf(const Light::SampleBase* sample) const {
        return Intensity(sample->GetColour(&at_));
    }
    void Remove(GILight::Sample* sample);

    const LightCut& cut_;
    const SampleContext at_;
    std::priority_queue<LightNodeError> heap_;
    float directIntensity_;
    LitMaterial::Sample& litSample_;
    const VirtualLightsTreeNode& root_;
    std::uint32_t maxLights_;
    Context& context_;
    std::vector<Light::SampleBase*>& samples_;
    SampleAllocator& allocator_;
    // The summed intensity of the kept samples, carried from batch to batch: summing them
    // again at each batch made a cut cost the square of its size (LightCutBench).
    double estimate_ = 0.0;
};

// Traces a virtual light's shadow ray at once and keeps the sample only when it is not blocked.
class Refinement::Receiver final : public LightSampleReceiver {
public:
    Receiver(LitMaterial::Sample& litSample, const Point& point, const Normal& normal,
             Context& context, std::vector<Light::SampleBase*>& samples,
             SampleAllocator& allocator)
        : LightSampleReceiver(litSample, point, normal, normal, context, nullptr),
          samples_(samples), allocator_(allocator) {}

    void ReceiveSampleAux(Light::SampleBase* sample, ShadowRay* ray) override {
        last = nullptr;
        if (!sample || !ray)
            return;
        GetContext().Trace(*ray, sample, *sample->GetShadowSampleRef());
        if (sample->IsBlocked()) {
            sample->DeleteTree(allocator_);
            return;
        }
        samples_.push_back(sample);
        last = AsGISample(sample);
    }

    GILight::Sample* last = nullptr;

private:
    std::vector<Light::SampleBase*>& samples_;
    SampleAllocator& allocator_;
};

float Refinement::CreateSampleAndInsertInHeap(const VirtualLightsTreeNode& node,
                                              const GILight& light) {
    Receiver receiver(litSample_, cut_.point, cut_.normal, context_, samples_, allocator_);
    light.GenerateSample(receiver);
    const float bound = node.GetUpperBoundRadiance(cut_.point);
    if (bound > 0.0f)
        heap_.push({&node, &light, receiver.last, bound});
    if (!receiver.last)
        return 0.0f;
    receiver.last->node = &node;
    return IntensityOf(receiver.last);
}

void Refinement::Remove(GILight::Sample* sample) {
    auto found = std::find(samples_.begin(), samples_.end(), sample);
    if (found != samples_.end()) {
        *found = samples_.back();
        samples_.pop_back();
    }
    sample->DeleteTree(allocator_);
}

float Refinement::UpdateSampleAndInsertInHeap(const VirtualLightsTreeNode& child,
                                              const GILight& parentLight,
                                              GILight::Sample* sample) {
    const GILight& drawn = child.GetRepresentativeLight();
    if (drawn.photon == parentLight.photon ||
        drawn.photon->position == parentLight.photon->position) {
        // Same photon position: the parent's shadow test and geometry term still hold.
        if (sample) {
            sample->Set(drawn, nullptr);
            sample->node = &child;
            sample->clampFactor = 1.0f;
        }
        const float bound = child.GetUpperBoundRadiance(cut_.point);
        if (bound > 0.0f)
            heap_.push({&child, &drawn, sample, bound});
        return sample ? IntensityOf(sample) : 0.0f;
    }
    if (sample)
        Remove(sample);
    return CreateSampleAndInsertInHeap(child, child.GetRepresentativeLight());
}

bool Refinement::UpdateSamples(unsigned batch, std::uint64_t& budget) {
    while (batch != 0) {
        if (heap_.empty())
            return false;
        const LightNodeError entry = heap_.top();
        heap_.pop();
        const float total = directIntensity_ + float(estimate_);
        const float relativeError = total > 0.0f ? entry.error / total : FLT_MAX;
        if (samples_.size() >= maxLights_ || budget == 0)
            return false;
        // The largest bound is within the rule, so every other one is too: nothing is left to
        // refine (popping the rest one by one cost a sort of the heap; LightCutBench).
        if (relativeError <= MaxRelativeError)
            return false;
        if (entry.node->IsLeaf())
            continue;
        const std::size_t before = samples_.size();
        if (entry.sample)
            estimate_ -= IntensityOf(entry.sample);
        const float c1 = UpdateSampleAndInsertInHeap(*entry.node->first, *entry.light,
                                                     entry.sample);
        const VirtualLightsTreeNode& second = *entry.node->second;
        const float c2 = CreateSampleAndInsertInHeap(second, second.GetRepresentativeLight());
        estimate_ += double(c1) + double(c2);
        --budget;
        if (samples_.size() > before)
            --batch;
    }
    return !heap_.empty();
}

std::optional<float> Refinement::ComputeSamples(bool deep) {
    estimate_ = CreateSampleAndInsertInHeap(root_, root_.GetRepresentativeLight());
    const std::uint64_t fullBudget = RefinementsPerLight * maxLights_;
    std::uint64_t budget = fullBudget;
    while (UpdateSamples(BatchSize, budget)) {
    }
    usedFraction = fullBudget ? float(fullBudget - budget) / float(fullBudget) : 0.0f;

    const float fraction = deep ? 0.04f : 0.01f;
    float total = 0.0f;
    for (const Light::SampleBase* sample : samples_)
        total += IntensityOf(sample);

    std::optional<float> setting = Globals::GetRenderSettings().GetGIGeometryTermClamping();
    if (setting && !std::isfinite(*setting))
        setting.reset();
    if (!setting) {
        // No clamp: each sample keeps at most its photons' share of the total (bias by design).
        if (total > 0.0f) {
            for (Light::SampleBase* base : samples_) {
                GILight::Sample* sample = AsGISample(base);
                const float share = Intensity(sample->GetTrueColour(&at_)) / total;
                const float limit = float(sample->GetNumPhotons()) * fraction;
                sample->clampFactor = share > limit ? limit / share : 1.0f;
            }
        }
        return std::nullopt;
    }

    std::optional<float> clamp;
    if (*setting < 0.0f) {
        if (total > 0.0f) {
            for (Light::SampleBase* base : samples_) {
                const GILight::Sample* sample = AsGISample(base);
                const float share = Intensity(sample->GetTrueColour(&at_)) / total;
                const float limit = float(sample->GetNumPhotons()) * fraction;
                if (share > limit) {
                    const float candidate = limit / share * sample->geometryTerm;
                    clamp = clamp ? std::min(*clamp, candidate) : candidate;
                }
            }
        }
    } else {
        clamp = *setting;
    }
    if (!clamp)
        return std::nullopt;
    bool lowered = false;
    for (Light::SampleBase* base : samples_) {
        GILight::Sample* sample = AsGISample(base);
        if (sample->geometryTerm > *clamp) {
            sample->geometryTerm = *clamp;
            lowered = true;
        }
    }
    return lowered ? clamp : std::nullopt;
}

// Rays that leave the scene during a gather add nothing.
ColourMap2D* BlackBackground() {
    static ConstantMap* const black = new ConstantMap(Colour(0, 0, 0, 1));
    return black;
}

} // namespace

LightCut::LightCut(const Point& pointOfCut, const Normal& normalOfCut, float directIntensity,
                   LitMaterial::Sample& litSample, const VirtualLightsTree& tree,
                   std::uint32_t maxLights, Context& context)
    : point(pointOfCut), normal(normalOfCut), allocator_(&context.GetSampleAllocator()) {
    const VirtualLightsTreeNode* root = tree.GetRoot();
    if (!root || maxLights == 0)
        return;
    // Never more room than the tree has lights: the setting may ask for far more.
    samples.reserve(std::min<std::size_t>(maxLights, tree.GetLeafCount()));
    const bool deep = context.inFinalGather && context.ray && context.ray->level >= 2;
    try {
        Refinement refinement(*this, directIntensity, litSample, *root, maxLights, context,
                              samples, *allocator_);
        const std::optional<float> clamp = refinement.ComputeSamples(deep);
        budgetUsed = refinement.usedFraction.value_or(0.0f);
        sampleRatio = float(samples.size()) / float(maxLights);
        if (!deep && clamp)
            GatherClampedLight(*clamp, litSample, context);
    } catch (...) {
        FreeSamples();
        throw;
    }
}

LightCut::~LightCut() {
    FreeSamples();
}

void LightCut::FreeSamples() {
    for (Light::SampleBase* sample : samples)
        sample->DeleteTree(*allocator_);
    samples.clear();
}

void LightCut::GatherClampedLight(float g, LitMaterial::Sample& litSample, Context& context) {
    const unsigned rays = context.inFinalGather ? 1 : 30;
    SampleContext black(nullptr);
    black.worldPoint = point;
    black.backgroundMap = BlackBackground();
    MaterialSample* from = litSample.GetMaterialSample();
    CosineHemisphericalRandomSampler sampler(GetThreadRandomGen());
    const Vector n = AsVector(normal);
    Colour gathered(0, 0, 0, 1);
    for (unsigned i = 0; i < rays; ++i) {
        const Vector w = Normalize(sampler.getDirection(n));
        const float cosine = Dot(w, n);
        if (!(cosine > 0.0f) || !(g > 0.0f))
            continue;
        FinalGatherRay ray(point, w, from ? from->GetPrimitive() : nullptr);
        // Beyond this no virtual light's geometry term can exceed the clamp.
        ray.SetDirectionAndExitSide(w, normal, false);
        ray.farDistance = std::sqrt(cosine / g);
        const bool wasInGather = context.inFinalGather;
        const bool generated = context.generateChildRays;
        WorldSpaceSample* hit = nullptr;
        context.generateChildRays = false;
        context.inFinalGather = true;
        context.Trace(ray, from, hit);
        context.generateChildRays = generated;
        if (hit && hit->IsMaterialSample()) {
            auto* surface = static_cast<MaterialSample*>(hit);
            const Vector D = surface->GetWorldPosition() - point;
            const float s = Dot(D, D);
            const Vector u = D / std::sqrt(s);
            const float G = std::fabs(Dot(u, AsVector(surface->GetNormal())) * Dot(n, u)) / s;
            const float f = (G - g) / G;
            if (f > 0.0f) {
                Ray* const saved = context.ray;
                context.ray = &ray;
                hit->GenerateChildRays(context);
                context.ray = saved;
                const Colour c = hit->GetColour(&black);
                gathered.r += f * c.r;
                gathered.g += f * c.g;
                gathered.b += f * c.b;
            }
        }
        if (hit)
            hit->DeleteTree(*allocator_);
        context.inFinalGather = wasInGather;
    }
    // Cosine-weighted directions: irradiance is pi x the mean radiance.
    const float weight = Pi / float(rays);
    finalGatherColour =
        Colour(gathered.r * weight, gathered.g * weight, gathered.b * weight, 1.0f);
}

void LightCut::Collapse() {
    const SampleContext at = AtPoint(point);
    Colour sum(0, 0, 0, 1);
    for (Light::SampleBase* sample : samples) {
        const Colour c = sample->GetColour(&at);
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
    }
    FreeSamples();
    collapsedColour = Colour(sum.r + finalGatherColour.r, sum.g + finalGatherColour.g,
                             sum.b + finalGatherColour.b, 1.0f);
    collapsed = true;
}

} // namespace Vorel
