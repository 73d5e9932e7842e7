/*
 * At a hit, this code asks each of the three referenced materials for a child sample, yet takes
 * the colours from the first child alone. The blend holds the references, while its sample copies
 * the plain pointers when it is made and pairs child i with pointer i from then on.
 * GenerateChildRays has to run before colours or visits, since the children are null until then.
 * When the scene changes, the blend swaps its references with those of its replacement.
 */
#include "materials/BlendMaterial.h"

#include "interface/Materials.h"
#include "materials/MaterialSample.h"
#include "scene/Context.h"
#include "scene/SampleTreeOutputter.h"

#include <typeinfo>

namespace Vorel {

// Keeps the sub-materials its children were made from: a replacement of the blend may change
// the blend's references while the tree lives.
class BlendMaterial::Sample final : public MaterialSample {
public:
    Sample(const Context& context, const BlendMaterial& blend) : MaterialSample(context) {
        for (int i = 0; i < 3; ++i)
            subMaterials_[i] = blend.GetSubMaterial(i);
    }

    bool GenerateChildRays(Context& context) override {
        if (AreChildrenGenerated())
            return false;
        const SavedMaterials saved = PushContext(context);
        for (int i = 0; i < 3; ++i) {
            if (!subMaterials_[i])
                continue;
            // Set anew for each child, before the call that builds the child from this context; a
            // nested blend uses the same field for its own children.
            context.pendingMaterial = subMaterials_[i];
            children_[i] = subMaterials_[i]->OnIntersection(context);
            if (children_[i])
                children_[i]->GenerateChildRays(context);
        }
        SetChildrenGenerated();
        PopContext(context, saved);
        return true;
    }

    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override {
        return Visit(visit, ctx);
    }
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override {
        return Visit(visit, ctx);
    }

    // The first child alone; none gives the default set.
    ElementColours EvaluateColours(const SampleContext* ctx) const override {
        // Slots 1 and 2 never stand in for slot 0: with only those two filled, the result is still
        // the default set.
        if (!children_[0])
            return ElementColours();
        SampleContext context = PushSampleContext(ctx);
        context.childMaterial = subMaterials_[0];
        return children_[0]->GetColours(&context);
    }

    void OutputType(SampleTreeOutputter& out) const override {
        out.PrintLine("BlendMaterial::Sample");
    }
    void* PointerForDeletion() override { return this; }

private:
    template <class VisitorType>
    bool Visit(const VisitorType& visit, const SampleContext* ctx) const {
        // Without a context the children get none, and nothing outside this sample is read.
        std::optional<SampleContext> context;
        if (ctx)
            context.emplace(PushSampleContext(ctx));
        for (int i = 0; i < 3; ++i) {
            if (!children_[i])
                continue;
            if (context && context->material)
                context->childMaterial = subMaterials_[i];
            // A false from the visitor ends the walk and is handed up, so an enclosing walk can
            // stop as well.
            if (!visit(children_[i], context ? &*context : nullptr))
                return false;
        }
        return true;
    }

    // The same index links both arrays. A child stays null when its slot has no material or the
    // material gave no sample.
    const Material* subMaterials_[3] = {};
    WorldSpaceSample* children_[3] = {};
};

BlendMaterial::BlendMaterial(const Interface::Materials::BlendMat& blend, const SceneNodeMap& nodes)
    : Material(blend.id) {
    HoldSubMaterial(subMaterials_[0], FindMaterial(nodes, blend.materialId1));
    HoldSubMaterial(subMaterials_[1], FindMaterial(nodes, blend.materialId2));
    HoldSubMaterial(subMaterials_[2], FindMaterial(nodes, blend.materialId3));
}

BlendMaterial::~BlendMaterial() {
    // Done here, while the references still exist; once the base destructors run, the members are
    // gone and virtual calls no longer reach this class.
    LetGoOfSubMaterials();
}

WorldSpaceSample* BlendMaterial::OnIntersection(Context& context) const {
    return new (context) Sample(context, *this);
}

std::vector<SceneNodeRef<Material>*> BlendMaterial::GetSubMaterialReferences() {
    return {&subMaterials_[0], &subMaterials_[1], &subMaterials_[2]};
}

SceneChangeInvalidation BlendMaterial::ReplaceNodeWith(SceneNode* other) {
    if (other == this)
        return NoChanges;
    auto* same = dynamic_cast<BlendMaterial*>(other);
    // The cast alone would also accept a class derived from this one; the typeid test demands
    // exactly the same type.
    if (!same || typeid(*same) != typeid(*this))
        return ReplaceByOtherMaterial(*this, other);
    // Comes before either node is changed, because the loop below makes this blend refer to the
    // other's materials.
    RefuseSubMaterialCycles(*this, *same);
    SceneChangeInvalidation result = SceneNode::ReplaceNodeWith(other);
    for (int i = 0; i < 3; ++i) {
        if (subMaterials_[i].get() == same->subMaterials_[i].get())
            continue;
        SwapReferences(subMaterials_[i], same->subMaterials_[i]);
        result += FullRetrace;
    }
    return result;
}

} // namespace Vorel
