/*
 * Each layer's material gets a child sample at a hit, and the colours are folded together from the
 * first layer up by each layer's mode and percentage. The material owns the layers; its sample
 * reads them once, in GenerateChildRays, and afterwards works from its own copies. Building the
 * layers and replacing the node both have to keep the sub-material references held by the right
 * container, which fixes the order of the steps there.
 */
#include "materials/CompositeMaterial.h"

#include "core/Logstream.h"
#include "materials/MaterialSample.h"
#include "scene/Context.h"
#include "scene/SampleTreeOutputter.h"

#include <cmath>
#include <optional>
#include <typeinfo>

namespace Vorel {

namespace {

using Interface::Materials::BlendMode;

// Composite passes a default set as b, which makes this a lower bound for a subtraction.
ElementColours ElementwiseMax(const ElementColours& a, const ElementColours& b) {
    ElementColours result;
    for (unsigned e = 0; e < ElementCount; ++e)
        if (e != 3) // the alphas travel with elements 0 and 15
            result.SetElement(Element(e), a.Max(Element(e), b));
    return result;
}

// One layer over what lies below it. Modes 0 and 2 agree inside [0, 1] and differ outside; a
// NaN amount changes nothing.
ElementColours Composite(const ElementColours& below, const ElementColours& layer, BlendMode mode,
                         float amount) {
    // Amounts are percentages: 25 gives x = 0.25, so Mix and MixOrKeep both return 0.75 of what
    // lies below plus 0.25 of the layer.
    const float x = amount / 100.0f;
    if (std::isnan(x))
        return below;
    // An amount of 150 gives x = 1.5 and is outside: Mix returns the layer times 1.5 with nothing
    // from below, Subtract returns the default set, and MixOrKeep returns what lies below
    // unchanged.
    const bool inside = x >= 0.0f && x <= 1.0f;
    switch (mode) {
    case BlendMode::Mix:
        return inside ? below * (1.0f - x) + layer * x : layer * x;
    // For an element with 0.8 below, 0.4 in the layer and x = 0.25, the result is 0.6 - 0.1 = 0.5.
    // Where the difference falls under the default set's element, that element is taken instead.
    case BlendMode::Subtract:
        return inside ? ElementwiseMax(below * (1.0f - x) - layer * x, ElementColours())
                      : ElementColours();
    case BlendMode::MixOrKeep:
        return inside ? below * (1.0f - x) + layer * x : below;
    }
    // Reached by a mode that no case names; such a layer changes nothing.
    return below;
}

} // namespace

// One child per layer, with the layer's material, mode and amount as they were when the child
// was made: a replacement may swap the composite's layers while the tree lives.
class CompositeMaterial::Sample final : public MaterialSample {
public:
    // An entry exists for each layer, even when its child is null, so that the number of entries
    // can be compared with the number of layers.
    struct SubSample {
        WorldSpaceSample* child;
        BlendMode mode;
        float amount;
        const Material* material;
    };

    Sample(const Context& context, const CompositeMaterial& composite)
        : MaterialSample(context), composite_(composite) {}

    bool GenerateChildRays(Context& context) override {
        const SavedMaterials saved = PushContext(context);
        // The entry count serves as the mark that the children exist: after the first call it
        // equals the layer count, and a repeated call on the same layers makes nothing. A
        // composite without layers returns false at once, since 0 < 0 fails.
        const bool generate = subSamples_.size() < composite_.GetNumLayers();
        if (generate) {
            for (std::size_t i = 0; i < composite_.GetNumLayers(); ++i) {
                const Layer& layer = composite_.GetLayer(i);
                const Material* material = layer.material.get();
                WorldSpaceSample* child = nullptr;
                if (material) {
                    context.pendingMaterial = material;
                    child = material->OnIntersection(context);
                    if (child)
                        child->GenerateChildRays(context);
                }
                subSamples_.push_back({child, layer.mode, layer.amount, material});
            }
        }
        // Outside the branch, because the context was pushed before the test and has to be
        // restored on both paths.
        PopContext(context, saved);
        return generate;
    }

    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override {
        return Visit(visit, ctx);
    }
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override {
        return Visit(visit, ctx);
    }

    ElementColours EvaluateColours(const SampleContext* ctx) const override {
        SampleContext context = PushSampleContext(ctx);
        ElementColours result;
        // Order matters, as each layer is laid over the result so far. Two Mix layers A and B with
        // amounts 100 and 50 give A first, then 0.5 A + 0.5 B. A layer without a child leaves the
        // result as it is.
        for (const SubSample& sub : subSamples_) {
            if (!sub.child)
                continue;
            context.childMaterial = sub.material;
            result = Composite(result, sub.child->GetColours(&context), sub.mode, sub.amount);
        }
        return result;
    }

    void OutputType(SampleTreeOutputter& out) const override {
        out.PrintLine("CompositeMaterial::Sample");
    }
    void OutputDetails(SampleTreeOutputter& out) const override {
        out.StreamLine() << "Layers: " << subSamples_.size();
        MaterialSample::OutputDetails(out);
    }
    void* PointerForDeletion() override { return this; }

private:
    template <class VisitorType>
    bool Visit(const VisitorType& visit, const SampleContext* ctx) const {
        std::optional<SampleContext> context;
        if (ctx)
            context.emplace(PushSampleContext(ctx));
        for (const SubSample& sub : subSamples_) {
            if (!sub.child)
                continue;
            if (context && context->material)
                context->childMaterial = sub.material;
            if (!visit(sub.child, context ? &*context : nullptr))
                return false;
        }
        return true;
    }

    // Read only while the children are generated; colours and visits use the copies in the
    // entries.
    const CompositeMaterial& composite_;
    // From the general heap; freed with the sample.
    std::vector<SubSample> subSamples_;
};

CompositeMaterial::CompositeMaterial(const Interface::Materials::Composite& composite,
                                     const SceneNodeMap& nodes)
    : Material(composite.id) {
    Initialize(composite, nodes);
}

CompositeMaterial::~CompositeMaterial() {
    LetGoOfSubMaterials();
}

void CompositeMaterial::Initialize(const Interface::Materials::Composite& composite,
                                   const SceneNodeMap& nodes) {
    // Has to precede the clear, which destroys the very references that are to be released.
    LetGoOfSubMaterials();
    layers_.clear();
    const std::size_t count = composite.layerMaterialIds.size();
    // HoldSubMaterial works on a reference inside the vector; with the room reserved, adding later
    // layers does not move those already held.
    layers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        layers_.emplace_back();
        Layer& layer = layers_.back();
        HoldSubMaterial(layer.material, FindMaterial(nodes, composite.layerMaterialIds[i]));
        // Modes and amounts are matched to materials by index. With three materials, two modes and
        // one amount, the second layer has its own mode but amount 100, and the third takes both
        // defaults. Surplus entries are ignored without a log line.
        if (i < composite.layerModes.size())
            layer.mode = composite.layerModes[i];
        if (i < composite.layerAmounts.size())
            layer.amount = composite.layerAmounts[i];
    }
    if (composite.layerModes.size() < count || composite.layerAmounts.size() < count)
        Logstream::Out().TimeStamp("Composite material " + std::to_string(composite.id) + ": " +
                                   std::to_string(count) + " layers but " +
                                   std::to_string(composite.layerModes.size()) + " modes and " +
                                   std::to_string(composite.layerAmounts.size()) +
                                   " amounts; the layers without take mode 2 and amount 100");
}

WorldSpaceSample* CompositeMaterial::OnIntersection(Context& context) const {
    return new (context) Sample(context, *this);
}

// The pointers lead into the layer vector, so they must not be kept across a call of Initialize,
// which rebuilds it.
std::vector<SceneNodeRef<Material>*> CompositeMaterial::GetSubMaterialReferences() {
    std::vector<SceneNodeRef<Material>*> references;
    for (Layer& layer : layers_)
        references.push_back(&layer.material);
    return references;
}

SceneChangeInvalidation CompositeMaterial::ReplaceNodeWith(SceneNode* other) {
    if (other == this)
        return NoChanges;
    auto* same = dynamic_cast<CompositeMaterial*>(other);
    if (!same || typeid(*same) != typeid(*this))
        return ReplaceByOtherMaterial(*this, other);
    RefuseSubMaterialCycles(*this, *same);
    SceneChangeInvalidation result = SceneNode::ReplaceNodeWith(other);
    // The layers are compared by position, so the same layers in another order count as a change.
    // A NaN amount differs even from itself and thus forces the swap.
    bool equal = layers_.size() == same->layers_.size();
    for (std::size_t i = 0; equal && i < layers_.size(); ++i) {
        const Layer& a = layers_[i];
        const Layer& b = same->layers_[i];
        equal = a.material.get() == b.material.get() && a.mode == b.mode && a.amount == b.amount;
    }
    if (equal)
        return result;
    // Swapping the vectors exchanges their storage: each reference stays at its address but now
    // belongs to the other composite. Both sides therefore have to adopt what they received.
    layers_.swap(same->layers_);
    AdoptSubMaterialReferences();
    same->AdoptSubMaterialReferences();
    return FullRetrace;
}

} // namespace Vorel
