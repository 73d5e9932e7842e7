#pragma once

#include "core/Colour.h"
#include "core/Vector.h"
#include "materials/ORNShaderMaterial.h"

#include <array>
#include <cstdint>

namespace Vorel {

class Context;
class MaterialSample;
class SampleContext;
class SampleTreeOutputter;
class ShadingContext;

// What the ORN material's samples share: the direction towards the viewer, and map lookups at the
// sample's own hit.
class ORNShaderMaterial::SampleBase {
public:
    // A hit's slots, each looked up at its first read and kept: colour evaluation reads each
    // map once, and only the slots it reads. Looking up all 28 slots up front was most of the
    // cache's cost, since a slot's reference spans a cache line of its own (CornellBench). A
    // slot the material knows to be unmapped is answered from the material's summary.
    class MapSampleCache {
    public:
        // at must outlive the cache.
        MapSampleCache(const ORNShaderMaterial& material, const ShadingContext& at);
        MapSampleCache(const MapSampleCache&) = delete;
        MapSampleCache& operator=(const MapSampleCache&) = delete;

        // Inline, as most hits read only unmapped slots: their sums then fold to a few
        // products (a call and a lookup per slot were 2 % of SampleTreeBench's OrnHits).
        // base (1 - amount) + mean(map) alpha amount.
        float Scalar(unsigned slot, float base) const {
            float a;
            const Colour& m = Read(slot, a);
            return base * (1.0f - a) + (m.r + m.g + m.b) / 3.0f * m.a * a;
        }
        // Per channel base (1 - amount) + (base (1 - alpha) + map) amount; base's alpha.
        Colour ColourRead(unsigned slot, const Colour& base) const {
            float a;
            const Colour& m = Read(slot, a);
            const float keep = 1.0f - m.a;
            auto channel = [&](float c, float mc) { return c * (1.0f - a) + (c * keep + mc) * a; };
            return Colour(channel(base.r, m.r), channel(base.g, m.g), channel(base.b, m.b), base.a);
        }
        // Whether a slot read so far had a map in use.
        bool HasReadAMap() const { return mapped_ != 0; }

    private:
        static constexpr Colour NoMap{0, 0, 0, 0};

        // A slot's map colour, or black with alpha 0 where the slot has no map in use; amount
        // takes the slot's amount.
        const Colour& Read(unsigned slot, float& amount) const {
            if (material_.IsSlotMapped(slot))
                return MapOf(slot, amount);
            amount = material_.GetUnmappedAmount(slot);
            return NoMap;
        }
        // Read for a slot that held a map at the last edit.
        const Colour& MapOf(unsigned slot, float& amount) const;

        const ORNShaderMaterial& material_;
        const ShadingContext& at_;
        // Room for a colour, left unset: an array of Colour set all 28 to black at every cache,
        // for the one or two slots a hit maps at most.
        struct alignas(Colour) ColourRoom {
            unsigned char bytes[sizeof(Colour)];
        };

        // Bits of the slots looked up, and of those with a map in use. Only looked-up slots have
        // an amount, and only mapped ones a colour.
        mutable std::uint32_t read_ = 0;
        mutable std::uint32_t mapped_ = 0;
        mutable std::array<float, SlotCount> amounts_;
        mutable ColourRoom maps_[SlotCount];
    };

    explicit SampleBase(const Context& context);

    // How much of the transmission colour a segment inside the material shows: 0 for none, 1 for
    // all of it.
    virtual float ComputeVolumeFactor(const SampleContext* ctx) const;
    virtual const MaterialSample* GetMaterialSample() const = 0;
    virtual MaterialSample* GetMaterialSample() = 0;

    // The shading normal, bumped by slot 26 for reflection and refraction or by slot 25 else;
    // not turned towards the viewer.
    Normal GetMappedNormal(bool reflective, const ORNShaderMaterial& material) const;
    // The material's map lookups at this sample's hit.
    float EvaluateMap(unsigned slot, float base, const ORNShaderMaterial& material) const;
    Colour EvaluateMap(unsigned slot, const Colour& base, const ORNShaderMaterial& material) const;

    // tangent normalised; for a zero tangent (a mesh without texture coordinates) a unit vector
    // perpendicular to the unit normal n.
    static Vector TangentOrPerpendicular(const Vector& tangent, const Vector& n);

    // "View direction: " and "Normal: " lines.
    void OutputBaseDetails(SampleTreeOutputter& out) const;

    const Vector& GetViewDirection() const { return V_; }

protected:
    ~SampleBase() = default;

private:
    Vector V_;
};

} // namespace Vorel
