/*
 * Gives a shading sample its viewer direction, its bumped normal and its material map values at
 * the hit point. Map values come by two routes: the cache looks a slot up on first read and keeps
 * the amount and colour for later reads, while the EvaluateMap overloads ask the material anew on
 * every call. Both bump mapping and EvaluateMap build their shading context from the derived
 * sample's GetMaterialSample(), so that sample's hit data must be set before they are called.
 */
#include "materials/ORNSampleBase.h"

#include "maps/ColourMap2D.h"
#include "maps/MaterialShadingContext.h"
#include "materials/MaterialSample.h"
#include "scene/Context.h"
#include "scene/Intersectable.h"
#include "scene/Primitive.h"
#include "scene/Ray.h"
#include "scene/SampleTreeOutputter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <new>

namespace Vorel {

Vector ORNShaderMaterial::SampleBase::TangentOrPerpendicular(const Vector& tangent,
                                                             const Vector& n) {
    const float length2 = LengthSquared(tangent);
    // The cutoff is on squared length, so a tangent shorter than about 1e-10 counts as missing; a
    // NaN or infinite one takes the fallback too.
    if (std::isfinite(length2) && length2 > 1e-20f)
        return tangent / std::sqrt(length2);
    // No texture coordinates give no tangent: any unit vector in the tangent plane will do, and
    // one built from the normal's smallest component is never parallel to it.
    const Vector axis = std::abs(n.x) <= std::abs(n.y) && std::abs(n.x) <= std::abs(n.z)
                            ? Vector(1, 0, 0)
                            : std::abs(n.y) <= std::abs(n.z) ? Vector(0, 1, 0) : Vector(0, 0, 1);
    // For n = (0, 0, 1) the axis is x, and the cross product gives (0, 1, 0).
    return Normalize(Cross(n, axis));
}

ORNShaderMaterial::SampleBase::MapSampleCache::MapSampleCache(const ORNShaderMaterial& material,
                                                              const ShadingContext& at)
    : material_(material), at_(at) {
    static_assert(SlotCount <= 32, "one bit per slot");
}

const Colour& ORNShaderMaterial::SampleBase::MapSampleCache::MapOf(unsigned slot,
                                                                   float& amount) const {
    assert(slot < SlotCount);
    const std::uint32_t bit = 1u << slot;
    // The read bit is set even when the slot proves to have no usable map, so the lookup is not
    // repeated. A const read writes the mutable members without locking, so threads must not share
    // a cache.
    if (!(read_ & bit)) {
        // The holder's own GetMap, not the virtual one.
        const MapHolderImpl<SlotCount>& slots = material_;
        const MapReference ref = slots.MapHolderImpl<SlotCount>::GetMap(slot);
        amounts_[slot] = ref.amount;
        if (ref.map && ref.amount != 0.0f) {
            // Only alpha is clamped; r, g and b keep whatever range the map returns.
            const Colour m = (*ref.map)(at_);
            ::new (static_cast<void*>(maps_[slot].bytes))
                Colour(m.r, m.g, m.b, std::clamp(m.a, 0.0f, 1.0f));
            mapped_ |= bit;
        }
        read_ |= bit;
    }
    amount = amounts_[slot];
    if (!(mapped_ & bit))
        return NoMap;
    // The colour was constructed in raw bytes, so launder is needed to reach it through a pointer
    // to that storage.
    return *std::launder(reinterpret_cast<const Colour*>(maps_[slot].bytes));
}

ORNShaderMaterial::SampleBase::SampleBase(const Context& context)
    : V_(-context.ray->direction) {}

float ORNShaderMaterial::SampleBase::ComputeVolumeFactor(const SampleContext*) const {
    return 0.0f;
}

Normal ORNShaderMaterial::SampleBase::GetMappedNormal(bool reflective,
                                                      const ORNShaderMaterial& material) const {
    const MaterialSample& sample = *GetMaterialSample();
    const unsigned slot = reflective ? ReflectiveBumpSlot : BumpSlot;
    const Normal N = sample.GetNormal();
    if (!material.IsSlotMapped(slot))
        return N;
    const MapReference bump = material.GetMap(slot);
    // A slot flagged as mapped may still hold a null map or a zero amount, and then the normal
    // stays unbumped.
    if (!bump.map || bump.amount == 0.0f)
        return N;
    const Vector b = bump.map->BumpSample(sample.CreateShadingContext(), bump.amount);
    const unsigned channel = unsigned(bump.map->GetCoordinateParams().mapChannel);
    const Normal tangentWorld =
        Normal(sample.GetPrimitive()->GetTangent(sample.GetHitST(), channel)) *
        sample.TransformToWorldSpace();
    const Vector n = AsVector(N);
    const Vector T = TangentOrPerpendicular(AsVector(tangentWorld), n);
    const Vector Bt = Normalize(Cross(AsVector(sample.GetFacingNormal()), T));
    // b holds weights along tangent, bitangent and normal: (0, 0, 1) gives back n, and a larger x
    // tilts the result towards T.
    const Vector bumped = T * b.x + Bt * b.y + n * b.z;
    const float length2 = LengthSquared(bumped);
    // Written as a negated test so that NaN fails it as well as zero; the division below then has
    // a finite, positive length.
    if (!(length2 > 0.0f) || !std::isfinite(length2))
        return N;
    return Normal(bumped / std::sqrt(length2));
}

float ORNShaderMaterial::SampleBase::EvaluateMap(unsigned slot, float base,
                                                 const ORNShaderMaterial& material) const {
    if (!material.IsSlotMapped(slot))
        return base;
    return material.EvaluateMap(GetMaterialSample()->CreateShadingContext(), slot, base);
}

Colour ORNShaderMaterial::SampleBase::EvaluateMap(unsigned slot, const Colour& base,
                                                  const ORNShaderMaterial& material) const {
    if (!material.IsSlotMapped(slot))
        return base;
    return material.EvaluateMap(GetMaterialSample()->CreateShadingContext(), slot, base);
}

void ORNShaderMaterial::SampleBase::OutputBaseDetails(SampleTreeOutputter& out) const {
    out.StreamLine() << "View direction: " << V_;
    const SampleContext* ctx = out.GetSampleContext();
    const auto* material = ctx ? dynamic_cast<const ORNShaderMaterial*>(ctx->material) : nullptr;
    const MaterialSample& sample = *GetMaterialSample();
    Normal n = material ? GetMappedNormal(false, *material) : sample.GetNormal();
    // GetMappedNormal leaves the normal unturned, so it is flipped here for back faces, for the
    // printed line only.
    if (sample.IsBackFace())
        n = -n;
    out.StreamLine() << "Normal: " << n;
}

} // namespace Vorel
