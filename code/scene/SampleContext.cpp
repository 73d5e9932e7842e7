/*
 * Fills a context from the one above it when a parent sample prepares it for a child, and lets the
 * receiver look one level further up.
 */
#include "scene/SampleContext.h"

#include <cassert>

namespace Vorel {

// The world point and child material are not inherited, so an override reaches one level: the next
// context's material is null unless childMaterial is set again.
SampleContext::SampleContext(const SampleContext* parentContext)
    : parent(parentContext), material(parentContext ? parentContext->childMaterial : nullptr),
      materialSample(parentContext ? parentContext->materialSample : nullptr),
      screenPosition(parentContext ? parentContext->screenPosition : std::nullopt),
      backgroundMap(parentContext ? parentContext->backgroundMap : nullptr),
      computeWorldPoint(parentContext ? parentContext->computeWorldPoint : true),
      originTag(parentContext ? parentContext->originTag : 0),
      factors(parentContext ? parentContext->factors : Importance()) {}

const Material* SampleContext::GetParentMaterial() const {
    return parent ? parent->material : nullptr;
}

const MaterialSample* SampleContext::GetParentMaterialSample() const {
    return parent ? parent->materialSample : nullptr;
}

Point SampleContext::GetParentWorldPoint() const {
    // With asserts compiled out, a missing point yields a default Point.
    assert(parent && parent->worldPoint && "the parent context has no world point");
    return parent && parent->worldPoint ? *parent->worldPoint : Point();
}

} // namespace Vorel
