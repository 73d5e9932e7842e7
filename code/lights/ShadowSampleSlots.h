#pragma once

#include "scene/SampleContext.h"

#include <cstdint>
#include <optional>

namespace Vorel {

// Visits the shadow-ray samples a light's sample container keeps in its slots, each under a
// context marked as reached through a shadow ray. Empty slots are skipped; false as soon as a
// visit answers false.
template <class Visit, class Slot>
bool VisitShadowSampleSlots(const Visit& visit, Slot* const* slots, std::uint16_t count,
                            const SampleContext* ctx) {
    if (!slots)
        return true;
    std::optional<SampleContext> child;
    if (ctx) {
        child.emplace(ctx);
        child->originTag = 4;
    }
    for (std::uint16_t i = 0; i < count; ++i)
        if (slots[i] && !visit(slots[i], child ? &*child : nullptr))
            return false;
    return true;
}

} // namespace Vorel
