/*
 * Front and back materials each get a child sample, and the colours are a weighted sum in which
 * the face that was hit has the share 1 - mix and the opposite face the share mix.
 * GenerateChildRays finds out which face was hit, makes only the children that are needed and
 * records the side for EvaluateColours. The sample copies the materials, flags and mix when it is
 * made, so later changes to the material do not separate a child from its settings. The material
 * itself holds the two references and swaps them when it is replaced.
 */
#include "materials/DoubleSidedMaterial.h"

#include "interface/Materials.h"
#include "materials/MaterialSample.h"
#include "scene/Context.h"
#include "scene/Primitive.h"
#include "scene/Ray.h"
#include "scene/SampleTreeOutputter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <typeinfo>

namespace Vorel {

namespace {

// NaN needs its own test, because clamp would return it unchanged. The sample relies on a mix
// within [0, 1] when it compares with exactly 0 and 1.
float ClampedMix(float mix) {
    return std::isnan(mix) ? 0.0f : std::clamp(mix, 0.0f, 1.0f);
}

// The start of a sum: it adds nothing to any channel, alpha included.
ElementColours Zero() {
    return ElementColours(Colour(0, 0, 0, 0));
}

// Keeps the face materials, flags and mix its children were made with.
class DoubleSidedMaterialSample final : public MaterialSample {
public:
    DoubleSidedMaterialSample(const Context& context, const DoubleSidedMaterial& material)
        : MaterialSample(context), front_(material.GetFront()), back_(material.GetBack()),
          showFront_(material.ShowsFront()), showBack_(material.ShowsBack()),
          mix_(material.GetMix()) {}

    bool GenerateChildRays(Context& context) override {
        if (AreChildrenGenerated())
            return false;
        const SavedMaterials saved = PushContext(context);
        const std::int32_t savedSide = context.side;
        const Normal geometric =
            Normalize(GetPrimitive()->GetGeometricNormal() * TransformToWorldSpace());
        // A ray running against the normal hits the front: normal (0, 0, 1) and direction (0, 0,
        // -1) give -1. A product of exactly 0 counts as the back.
        frontHit_ = Dot(geometric, context.ray->direction) < 0.0f;

        // Decided relative to the face that was hit, then translated to front and back below.
        // Photons need the hit face alone; otherwise a face whose share is 0 is left out unless
        // full detail is asked for. With mix 0 and a hit on the back, only the back child is made.
        bool hitFace = true, oppositeFace = true;
        if (context.ray->IsPhotonRay() || (!context.fullDetail && mix_ == 0.0f))
            oppositeFace = false;
        else if (!context.fullDetail && mix_ == 1.0f)
            hitFace = false;
        const bool makeFront = frontHit_ ? hitFace : oppositeFace;
        const bool makeBack = frontHit_ ? oppositeFace : hitFace;

        if (makeFront)
            frontChild_ = MakeChild(context, front_, 0);
        if (makeBack)
            backChild_ = MakeChild(context, back_, 1);
        // Restored here: a later sibling must light its own face, not the last one set.
        context.side = savedSide;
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

    ElementColours EvaluateColours(const SampleContext* ctx) const override {
        // The children see the material sample of this sample's parent, not this one.
        SampleContext context = PushSampleContext(ctx);
        context.materialSample = ctx ? ctx->materialSample : nullptr;
        // The weight of the back. With mix 0.3, a front hit gives w = 0.3, so 0.7 front and 0.3
        // back; a back hit gives w = 0.7, so 0.3 front and 0.7 back.
        const float w = frontHit_ ? mix_ : 1.0f - mix_;
        ElementColours result = Zero();
        ElementColours backPart = Zero();
        // A face that is switched off or has no child adds nothing, and its share is not passed to
        // the other one: a front hit with mix 0.3 and only the front shown gives 0.7 of the front.
        if (showFront_ && w < 1.0f && frontChild_) {
            context.childMaterial = front_;
            result = frontChild_->GetColours(&context) * (1.0f - w);
        }
        if (showBack_ && w > 0.0f && backChild_) {
            context.childMaterial = back_;
            backPart = backChild_->GetColours(&context) * w;
        }
        return result + backPart;
    }

    bool IsBackground() const override {
        // A missing child does not stand in the way, so a sample with no children at all also
        // counts as background.
        return (!frontChild_ || frontChild_->IsBackground()) &&
               (!backChild_ || backChild_->IsBackground());
    }

    void AddPhoton(Context& context) override {
        // For a photon ray at most one child was made, that of the face hit, so the order of the
        // tests does not choose between two faces.
        if (frontChild_)
            frontChild_->AddPhoton(context);
        else if (backChild_)
            backChild_->AddPhoton(context);
    }

    void OutputType(SampleTreeOutputter& out) const override {
        out.PrintLine("DoubleSidedMaterialSample");
    }
    void OutputDetails(SampleTreeOutputter& out) const override {
        auto context = std::make_unique<SampleContext>(PushSampleContext(out.GetSampleContext()));
        if (context->material) {
            if (frontChild_) {
                // Each child needs a copy of its own, since the contexts differ in the child
                // material and ownership passes to the outputter.
                auto forFront = std::make_unique<SampleContext>(*context);
                forFront->childMaterial = front_;
                out.SetParentSampleContextForChildSample(frontChild_, std::move(forFront));
            }
            if (backChild_) {
                auto forBack = std::make_unique<SampleContext>(*context);
                forBack->childMaterial = back_;
                out.SetParentSampleContextForChildSample(backChild_, std::move(forBack));
            }
        }
        // Has to follow the copies above, because the move leaves the local pointer empty.
        out.SetSampleContext(std::move(context));
        MaterialSample::OutputDetails(out);
    }
    void* PointerForDeletion() override { return this; }

private:
    // Returns null both for a missing material and for one that gives no sample. The side stays
    // set after the return, so the caller has to restore it.
    WorldSpaceSample* MakeChild(Context& context, const Material* material, std::int32_t side) {
        if (!material)
            return nullptr;
        context.pendingMaterial = material;
        context.side = side;
        WorldSpaceSample* child = material->OnIntersection(context);
        if (child) {
            // The flag is passed on before the child generates its own rays, so that it is already
            // in place then. The check is what makes the static cast valid.
            if (child->IsMaterialSample())
                static_cast<MaterialSample*>(child)->SetBackFace(IsBackFace());
            child->GenerateChildRays(context);
        }
        return child;
    }

    template <class VisitorType>
    bool Visit(const VisitorType& visit, const SampleContext* ctx) const {
        std::optional<SampleContext> context;
        if (ctx)
            context.emplace(PushSampleContext(ctx));
        const std::pair<WorldSpaceSample*, const Material*> children[] = {{frontChild_, front_},
                                                                          {backChild_, back_}};
        for (const auto& [child, material] : children) {
            if (!child)
                continue;
            if (context && context->material)
                context->childMaterial = material;
            if (!visit(child, context ? &*context : nullptr))
                return false;
        }
        return true;
    }

    const Material* front_;
    const Material* back_;
    bool showFront_;
    bool showBack_;
    float mix_;
    // Found by GenerateChildRays and needed by EvaluateColours to give the shares to the right
    // faces.
    bool frontHit_ = true;
    WorldSpaceSample* frontChild_ = nullptr;
    WorldSpaceSample* backChild_ = nullptr;
};

} // namespace

DoubleSidedMaterial::DoubleSidedMaterial(const Interface::Materials::DoubleSided& doubleSided,
                                         const SceneNodeMap& nodes)
    : Material(doubleSided.id), showFront_(doubleSided.useFrontMaterial),
      showBack_(doubleSided.useBackMaterial), mix_(ClampedMix(doubleSided.translucency)) {
    HoldSubMaterial(front_, FindMaterial(nodes, doubleSided.frontMaterialId));
    HoldSubMaterial(back_, FindMaterial(nodes, doubleSided.backMaterialId));
}

DoubleSidedMaterial::~DoubleSidedMaterial() {
    // Releases the references taken in the constructor while the members still exist.
    LetGoOfSubMaterials();
}

bool DoubleSidedMaterial::IsOpaqueToShadows() const {
    // Both faces must be present and opaque; one missing material is enough for false. The flags
    // that show or hide a face play no part.
    return front_ && front_->IsOpaqueToShadows() && back_ && back_->IsOpaqueToShadows();
}

WorldSpaceSample* DoubleSidedMaterial::OnIntersection(Context& context) const {
    return new (context) DoubleSidedMaterialSample(context, *this);
}

std::vector<SceneNodeRef<Material>*> DoubleSidedMaterial::GetSubMaterialReferences() {
    return {&front_, &back_};
}

SceneChangeInvalidation DoubleSidedMaterial::ReplaceNodeWith(SceneNode* other) {
    if (other == this)
        return NoChanges;
    auto* same = dynamic_cast<DoubleSidedMaterial*>(other);
    if (!same || typeid(*same) != typeid(*this))
        return ReplaceByOtherMaterial(*this, other);
    // Checked before anything is exchanged, as this material is about to refer to the other's
    // faces.
    RefuseSubMaterialCycles(*this, *same);
    SceneChangeInvalidation result = SceneNode::ReplaceNodeWith(other);
    // The references are compared by the material they point to, and only a differing face is
    // swapped and asks for a retrace.
    if (front_.get() != same->front_.get()) {
        SwapReferences(front_, same->front_);
        result += FullRetrace;
    }
    if (back_.get() != same->back_.get()) {
        SwapReferences(back_, same->back_);
        result += FullRetrace;
    }
    result += CompareAndSwap(showBack_, same->showBack_, FullRetrace);
    result += CompareAndSwap(showFront_, same->showFront_, FullRetrace);
    // Both mixes went through ClampedMix, so neither is NaN, and two commands with values of 1 and
    // 5 compare as equal.
    result += CompareAndSwap(mix_, same->mix_, FullRetrace);
    return result;
}

} // namespace Vorel
