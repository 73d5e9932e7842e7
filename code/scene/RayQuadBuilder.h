#pragma once

#include "scene/Context.h"
#include "scene/RayQuad.h"

#include <cmath>
#include <cstdint>
#include <new>

namespace Vorel {

// Gathers rays into packets of four whose direction signs agree, one bin per octant, so that a
// packet's kd-tree traversal visits the children in one order for all four rays. Rays are kept
// by value, so the caller's ray may be a local. What is left in the bins is traced ray by ray
// by Flush, which the owner calls: the builder itself never traces on destruction.
template <class RayKind> class RayQuadBuilder {
public:
    explicit RayQuadBuilder(Context& tracingContext) : context(&tracingContext) {}
    RayQuadBuilder(const RayQuadBuilder&) = delete;
    RayQuadBuilder& operator=(const RayQuadBuilder&) = delete;
    // Rays still waiting (a trace threw, or the owner never flushed) are dropped untraced.
    ~RayQuadBuilder() {
        if (pending_ == 0)
            return;
        for (int bin = 0; bin < 8; ++bin)
            Drop(bin);
    }

    // True when this call completed a packet, which has then been traced.
    bool Add(const RayKind& ray) {
        const int bin = Octant(ray.direction);
        new (&bins_[bin][counts_[bin]]) RayKind(ray);
        ++counts_[bin];
        ++pending_;
        if (counts_[bin] < 4)
            return false;
        RayQuad packet(&At(bin, 0), &At(bin, 1), &At(bin, 2), &At(bin, 3), false);
        context->Trace(packet);
        Drop(bin);
        return true;
    }

    // Traces every waiting ray alone: sign of z outermost, then y, then x, positive before
    // negative, and within a bin in the order of adding. Padding a partial packet would cost
    // as much as the full one.
    void Flush() {
        if (pending_ == 0)
            return;
        for (int sz = 0; sz < 2; ++sz)
            for (int sy = 0; sy < 2; ++sy)
                for (int sx = 0; sx < 2; ++sx) {
                    const int bin = 4 * sx + 2 * sy + sz;
                    for (int i = 0; i < counts_[bin]; ++i)
                        context->Trace(At(bin, i));
                    Drop(bin);
                }
    }

    int Queued() const { return pending_; }

    Context* context;

private:
    // Raw room rather than optionals: making an optional per slot wrote 32 flags on as many cache
    // lines for every receiver, one per shading point (CornellBench). A bin's first counts_ slots
    // hold rays; a bin is emptied only after all its rays are traced, so a trace that throws
    // leaves every ray of the bin for the destructor.
    struct alignas(RayKind) Slot {
        unsigned char bytes[sizeof(RayKind)];
    };

    RayKind& At(int bin, int i) { return *std::launder(reinterpret_cast<RayKind*>(&bins_[bin][i])); }

    void Drop(int bin) {
        for (int i = 0; i < counts_[bin]; ++i)
            At(bin, i).~RayKind();
        pending_ = static_cast<std::uint8_t>(pending_ - counts_[bin]);
        counts_[bin] = 0;
    }

    // The sign bit decides, so a negative zero goes with the negatives, as the packet
    // traversal reads it.
    static int Octant(const Vector& d) {
        return 4 * std::signbit(d.x) + 2 * std::signbit(d.y) + std::signbit(d.z);
    }

    Slot bins_[8][4];
    std::uint8_t counts_[8] = {};
    std::uint8_t pending_ = 0;
};

} // namespace Vorel
