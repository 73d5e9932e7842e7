#pragma once

#include "scene/Context.h"
#include "scene/RayQuad.h"

#include <cstdint>
#include <optional>

namespace Vorel {

// Gathers rays that leave one point and traces them four at a time as one common-origin packet.
// The caller traces what is left after its last Add with Flush. Lives on the stack.
template <class RayKind> class CommonOriginsRayQuadBuilder {
public:
    explicit CommonOriginsRayQuadBuilder(Context& context) : context_(context) {}
    CommonOriginsRayQuadBuilder(const CommonOriginsRayQuadBuilder&) = delete;
    CommonOriginsRayQuadBuilder& operator=(const CommonOriginsRayQuadBuilder&) = delete;

    // True when the ray completed a packet, which has then been traced.
    bool Add(const RayKind& ray) {
        rays_[count_].emplace(ray);
        if (++count_ < 4)
            return false;
        RayQuad packet(&*rays_[0], &*rays_[1], &*rays_[2], &*rays_[3], true);
        context_.Trace(packet);
        for (std::optional<RayKind>& r : rays_)
            r.reset();
        count_ = 0;
        return true;
    }

    // Traces the rays still held one at a time.
    void Flush() {
        for (std::uint8_t i = 0; i < count_; ++i) {
            context_.Trace(*rays_[i]);
            rays_[i].reset();
        }
        count_ = 0;
    }

    std::uint8_t GetCount() const { return count_; }

private:
    Context& context_;
    std::optional<RayKind> rays_[4];
    std::uint8_t count_ = 0;
};

} // namespace Vorel
