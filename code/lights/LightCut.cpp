#include "lights/LightCut.h"

#include "core/Pi.h"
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
#include <utility>

namespace Vorel {

namespace {

constexpr float MaxRelativeError = 0.02f;
constexpr std::uint64_t RefinementsPerLight = 7;
constexpr unsigned BatchSize = 10;

SampleContext AtPoint(const Point& p) {
    SampleContext at(nullptr);
    at.worldPoint = p;
    return at;
}

GILight::Sample* AsGISample(Light::SampleBase* sample) {
    return static_cast<GILight::Sample*>(sample);
}

using CutNode = VirtualLightsTree::CutNode;
using CutRepresentative = VirtualLightsTree::CutRepresentative;

// An open cluster: the representative its sample came from and the cluster's children, so that
// refining it reads nothing of its node again.
struct LightNodeError {
    GILight::Sample* sample;
    float error;
    std::uint32_t light;
    std::uint32_t leaf;
    std::uint32_t first;
    std::uint32_t second;
    bool operator<(const LightNodeError& other) const { return error < other.error; }
};
static_assert(sizeof(LightNodeError) == 32, "two open clusters to a cache line");

// Traces a virtual light's shadow ray at once and keeps the sample only when it is not blocked.
class CutReceiver final : public LightSampleReceiver {
public:
    CutReceiver(LitMaterial::Sample& litSample, const Point& point, const Normal& normal,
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

// The refinement of one cut: the open clusters by error bound, and the running estimate. Nodes
// are read through the tree's packed copy (VirtualLightsTree::CutNode).
class Refinement {
public:
    Refinement(const LightCut& cut, float directIntensity, LitMaterial::Sample& litSample,
               const VirtualLightsTree& tree, std::uint32_t maxLights, Context& context,
               std::vector<Light::SampleBase*>& samples, SampleAllocator& allocator)
        : cut_(cut), at_(AtPoint(cut.point)),
          start_(GILight::ShadowRayStart(cut.point, cut.normal)), directIntensity_(directIntensity),
          tree_(tree), nodes_(tree.GetNodes()), cutNodes_(tree.GetCutNodes()),
          maxLights_(maxLights), samples_(samples), allocator_(allocator),
          generator_(GetThreadRandomGen()),
          receiver_(litSample, cut.point, cut.normal, context, samples, allocator) {}

    // Refines until the error, the sample count or the budget says stop; then clamps. The
    // result is the geometry-term clamp, above which the gather gives the light back.
    std::optional<float> ComputeSamples(bool deep);
    std::optional<float> usedFraction;

private:
    bool UpdateSamples(unsigned batch, std::uint64_t& budget);
    // The node's representative, drawn as VirtualLightsTreeNode::GetRepresentativeLight draws.
    CutRepresentative Draw(std::uint32_t node) {
        if (!tree_.HasRepresentatives(node))
            return tree_.OwnLight(node);
        return tree_.DrawRepresentative(node, float(generator_.getScalar()));
    }
    float UpdateSampleAndInsertInHeap(std::uint32_t child, std::uint32_t parentLeaf,
                                      GILight::Sample* sample);
    // Makes node's sample from light (tracing its shadow ray), queues the node, and returns the
    // sample's intensity.
    float CreateSampleAndInsertInHeap(std::uint32_t node, const CutRepresentative& light);
    void Push(std::uint32_t node, const CutRepresentative& light, GILight::Sample* sample);
    float IntensityOf(const Light::SampleBase* sample) const {
        return Intensity(sample->GetColour(&at_));
    }
    void Remove(GILight::Sample* sample);

    const LightCut& cut_;
    const SampleContext at_;
    const Point start_;
    std::priority_queue<LightNodeError> heap_;
    float directIntensity_;
    const VirtualLightsTree& tree_;
    const TeamArray<VirtualLightsTreeNode>& nodes_;
    const TeamArray<CutNode>& cutNodes_;
    std::uint32_t maxLights_;
    std::vector<Light::SampleBase*>& samples_;
    SampleAllocator& allocator_;
    RandomNumberGenerator& generator_;
    // The summed intensity of the kept samples, carried from batch to batch: summing them
    // again at each batch made a cut cost the square of its size (LightCutBench).
    double estimate_ = 0.0;
    // One receiver for the whole cut: making one per sample worked out the point's two
    // neighbours again each time (LightCutBench).
    CutReceiver receiver_;
};

void Refinement::Push(std::uint32_t node, const CutRepresentative& light, GILight::Sample* sample) {
    const CutNode& cutNode = cutNodes_[node];
    const float bound = UpperBoundRadiance(cutNode.box, cutNode.rotation, cutNode.halfAngle,
                                           cutNode.intensity, cut_.point);
    if (bound > 0.0f)
        heap_.push({sample, bound, light.light, light.leaf, cutNode.first, cutNode.second});
}

float Refinement::CreateSampleAndInsertInHeap(std::uint32_t node, const CutRepresentative& light) {
    // The facing test on the packed photon first: most lights of a cut fail it, and then
    // neither the light's node nor its photon is read.
    GILight::Sample* made = nullptr;
    const VirtualLightsTree::CutLeaf& leaf = tree_.GetCutLeaf(light.leaf);
    if (GILight::Faces(cut_.normal, leaf.position - start_, leaf.normal)) {
        nodes_[light.light].light.GenerateSample(receiver_, leaf.position, leaf.normal);
        made = receiver_.last;
    }
    Push(node, light, made);
    if (!made)
        return 0.0f;
    made->node = &nodes_[node];
    return IntensityOf(made);
}

void Refinement::Remove(GILight::Sample* sample) {
    auto found = std::find(samples_.begin(), samples_.end(), sample);
    if (found != samples_.end()) {
        *found = samples_.back();
        samples_.pop_back();
    }
    sample->DeleteTree(allocator_);
}

float Refinement::UpdateSampleAndInsertInHeap(std::uint32_t child, std::uint32_t parentLeaf,
                                              GILight::Sample* sample) {
    const CutRepresentative drawn = Draw(child);
    if (drawn.leaf == parentLeaf ||
        tree_.GetCutLeaf(drawn.leaf).position == tree_.GetCutLeaf(parentLeaf).position) {
        // Same photon position: the parent's shadow test and geometry term still hold.
        if (sample) {
            sample->Set(nodes_[drawn.light].light, nullptr);
            sample->node = &nodes_[child];
            sample->clampFactor = 1.0f;
        }
        Push(child, drawn, sample);
        return sample ? IntensityOf(sample) : 0.0f;
    }
    if (sample)
        Remove(sample);
    return CreateSampleAndInsertInHeap(child, Draw(child));
}

bool Refinement::UpdateSamples(unsigned batch, std::uint64_t& budget) {
    while (batch != 0) {
        if (heap_.empty())
            return false;
        const LightNodeError entry = heap_.top();
        if (entry.first != VirtualLightsTree::NoNode) {
            tree_.PrefetchCutNode(entry.first);
            tree_.PrefetchCutNode(entry.second);
        }
        heap_.pop();
        const float total = directIntensity_ + float(estimate_);
        const float relativeError = total > 0.0f ? entry.error / total : FLT_MAX;
        if (samples_.size() >= maxLights_ || budget == 0)
            return false;
        // The largest bound is within the rule, so every other one is too: nothing is left to
        // refine (popping the rest one by one cost a sort of the heap; LightCutBench).
        if (relativeError <= MaxRelativeError)
            return false;
        if (entry.first == VirtualLightsTree::NoNode)
            continue;
        const std::size_t before = samples_.size();
        if (entry.sample)
            estimate_ -= IntensityOf(entry.sample);
        const float c1 = UpdateSampleAndInsertInHeap(entry.first, entry.leaf, entry.sample);
        const float c2 = CreateSampleAndInsertInHeap(entry.second, Draw(entry.second));
        estimate_ += double(c1) + double(c2);
        --budget;
        if (samples_.size() > before)
            --batch;
    }
    return !heap_.empty();
}

std::optional<float> Refinement::ComputeSamples(bool deep) {
    const std::uint32_t root = tree_.GetIndex(*tree_.GetRoot());
    estimate_ = CreateSampleAndInsertInHeap(root, Draw(root));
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

    // The automatic clamp is the geometry term at which a sample would reach its photons' share
    // of the total, the least over all samples (for photons of equal power, one value). It is
    // set, and the gather gives back the light above it, whether or not some sample reached it:
    // near a crease the light above the clamp comes mostly from photons the cut seldom holds,
    // and gathering only in the cuts that held one left the creases of a closed box dark, in
    // a row of spots a cut wide (the GI box, GIDefaultsTest).
    std::optional<float> clamp;
    if (*setting < 0.0f) {
        if (total > 0.0f) {
            for (Light::SampleBase* base : samples_) {
                const GILight::Sample* sample = AsGISample(base);
                const float share = Intensity(sample->GetTrueColour(&at_)) / total;
                if (!(share > 0.0f))
                    continue;
                const float limit = float(sample->GetNumPhotons()) * fraction;
                const float candidate = limit / share * sample->geometryTerm;
                clamp = clamp ? std::min(*clamp, candidate) : candidate;
            }
        }
    } else {
        clamp = *setting;
    }
    if (!clamp)
        return std::nullopt;
    for (Light::SampleBase* base : samples_) {
        GILight::Sample* sample = AsGISample(base);
        sample->geometryTerm = std::min(sample->geometryTerm, *clamp);
    }
    return clamp;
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
    const bool deep = context.inFinalGather && context.ray && context.ray->level >= 2;
    // Refinement grows its list in the thread's scratch, which keeps its room from cut to cut;
    // the cut keeps only what it took. Reserving the most lights in every cut held cuts x lights
    // x 8 bytes for the life of the cache. A cut made while this one refines (a gather inside a
    // shadow test) finds the scratch taken and uses a list of its own.
    thread_local std::vector<Light::SampleBase*> threadScratch;
    std::vector<Light::SampleBase*> scratch = std::move(threadScratch);
    scratch.clear();
    try {
        std::optional<float> clamp;
        {
            Refinement refinement(*this, directIntensity, litSample, tree, maxLights, context,
                                  scratch, *allocator_);
            clamp = refinement.ComputeSamples(deep);
            budgetUsed = refinement.usedFraction.value_or(0.0f);
        }
        samples.assign(scratch.begin(), scratch.end());
        scratch.clear();
        threadScratch = std::move(scratch);
        sampleRatio = float(samples.size()) / float(maxLights);
        if (!deep && clamp)
            GatherClampedLight(*clamp, litSample, context);
    } catch (...) {
        for (Light::SampleBase* sample : scratch)
            sample->DeleteTree(*allocator_);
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
    // Cleared, a vector keeps its room: a collapsed cut gives it back.
    std::vector<Light::SampleBase*>().swap(samples);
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
    finalGatherColour = Colour(gathered.r * weight, gathered.g * weight, gathered.b * weight, 1.0f);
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
