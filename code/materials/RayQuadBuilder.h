#pragma once

#include "scene/Context.h"
#include "scene/RayQuad.h"

#include <cmath>
#include <cstdint>
#include <optional>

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

    // True when this call completed a packet, which has then been traced.
    bool Add(const RayKind& ray) {
        const int bin = Octant(ray.direction);
        bins_[bin][counts_[bin]].emplace(ray);
        ++counts_[bin];
        ++pending_;
        if (counts_[bin] < 4)
            return false;
        std::optional<RayKind>(&rays)[4] = bins_[bin];
        RayQuad packet(&*rays[0], &*rays[1], &*rays[2], &*rays[3], false);
        context->Trace(packet);
        for (std::optional<RayKind>& r : rays)
            r.reset();
        counts_[bin] = 0;
        pending_ -= 4;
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
                    for (int i = 0; i < counts_[bin]; ++i) {
                        context->Trace(*bins_[bin][i]);
                        bins_[bin][i].reset();
                    }
                    counts_[bin] = 0;
                }
        pending_ = 0;
    }

    int Queued() const { return pending_; }

    Context* context;

private:
    // The sign bit decides, so a negative zero goes with the negatives, as the packet
    // traversal reads it.
    static int Octant(const Vector& d) {
        return 4 * std::signbit(d.x) + 2 * std::signbit(d.y) + std::signbit(d.z);
    }

    std::optional<RayKind> bins_[8][4];
    std::uint8_t counts_[8] = {};
    std::uint8_t pending_ = 0;
};

} // namespace Vorel
