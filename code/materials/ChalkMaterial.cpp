/*
 * A hit is given the material's flat colour, scaled down by how much of its surroundings the
 * occlusion rays found blocked. The sample joins two bases: one manages the material context, the
 * other traces the occlusion rays and supplies the occluded fraction. Colour and occlusion factor
 * are not stored in the sample but read at evaluation from the material in the sample context. The
 * rays must therefore be generated before the colours are asked for.
 */
#include "materials/ChalkMaterial.h"

#include "core/FiniteOrDefault.h"
#include "interface/Materials.h"
#include "materials/MaterialContainer.h"
#include "materials/MaterialSample.h"
#include "scene/Context.h"
#include "scene/Ray.h"
#include "scene/SampleTreeOutputter.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace Vorel {

namespace {

class ChalkMaterialSample final : public MaterialSample, public OccludedMaterial::Sample {
public:
    using MaterialSample::MaterialSample;

    bool GenerateChildRays(Context& context) override {
        const SavedMaterials saved = PushContext(context);
        // The qualified name is needed: an unqualified call would reach this override again and
        // recurse without end.
        const bool traced = OccludedMaterial::Sample::GenerateChildRays(context);
        PopContext(context, saved);
        return traced;
    }

    // Every element is the colour darkened by the occlusion; alpha keeps the colour's.
    ElementColours EvaluateColours(const SampleContext* ctx) const override {
        const SampleContext context = PushSampleContext(ctx);
        // The context may hold no material or one of another class; the cast then gives null and
        // the default set is returned.
        const auto* chalk = dynamic_cast<const ChalkMaterial*>(context.material);
        if (!chalk)
            return ElementColours();
        const float a = chalk->GetOcclusionFactor();
        // With a factor of 0.8 and half the surroundings occluded, g is 1 - 0.8 * 0.5 = 0.6, so a
        // red of 0.5 becomes 0.3. A factor of 3 would give -0.5, which the clamp raises to 0.
        float g = 1.0f - a * GetOccludedFraction();
        // A factor outside [0, 1] must neither brighten nor turn the colour negative.
        g = std::isnan(g) ? 1.0f : std::clamp(g, 0.0f, 1.0f);
        const Colour& c = chalk->GetColour();
        return ElementColours(Colour(c.r * g, c.g * g, c.b * g, c.a));
    }

    // There are no child samples to visit, and true lets the caller's walk go on.
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    // With two sample bases, a base pointer need not be the start of the object; here it is the
    // whole object's address.
    void* PointerForDeletion() override { return this; }

    void OutputDetails(SampleTreeOutputter& out) const override {
        OutputOcclusionDetails(out);
        MaterialSample::OutputDetails(out);
    }

    const OccludedMaterial* GetOccludedMaterial(const Material& material) const override {
        return dynamic_cast<const OccludedMaterial*>(&material);
    }
    const MaterialSample* GetMaterialSample() const override { return this; }
    MaterialSample* GetMaterialSample() override { return this; }
};

} // namespace

ChalkMaterial::ChalkMaterial(const Interface::Materials::Chalk& chalk, const SceneNodeMap&)
    : Material(chalk.id),
      OccludedMaterial(chalk.aoSamples, chalk.aoMaxDistance, chalk.aoFactor, true),
      colour_(FiniteOrDefault(chalk.colour, Interface::Materials::Chalk().colour,
                              "Chalk material", chalk.id, "colour")) {}

WorldSpaceSample* ChalkMaterial::OnIntersection(Context& context) const {
    // Null is a valid answer: the materials that contain others skip a child without a sample.
    if (context.ray->IsPhotonRay())
        return nullptr;
    return new (context) ChalkMaterialSample(context);
}

SceneChangeInvalidation ChalkMaterial::ReplaceNodeWith(SceneNode* other) {
    if (other == this)
        return NoChanges;
    auto* same = dynamic_cast<ChalkMaterial*>(other);
    if (!same || typeid(*same) != typeid(*this))
        return ReplaceByOtherMaterial(*this, other);
    SceneChangeInvalidation result = SceneNode::ReplaceNodeWith(other);
    result += CompareAndSwap(colour_, same->colour_, FullRetrace);
    result += ReplaceWith(*same);
    return result;
}

} // namespace Vorel
