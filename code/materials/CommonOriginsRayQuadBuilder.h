#pragma once

#include "scene/Context.h"
#include "scene/RayQuad.h"

#include <cstdint>
#include <optional>

namespace Vorel {

// Gathers rays that leave one point (a pinhole camera's eye rays, the occlusion, reflection and
// refraction rays of one hit) and traces any four consecutive ones as one common-origin packet.
// The owner traces what is left with Flush; the builder never traces on destruction.
template <class RayKind> class CommonOriginsRayQuadBuilder {
public:
    explicit CommonOriginsRayQuadBuilder(Context& tracingContext) : context(&tracingContext) {}
    CommonOriginsRayQuadBuilder(const CommonOriginsRayQuadBuilder&) = delete;
    CommonOriginsRayQuadBuilder& operator=(const CommonOriginsRayQuadBuilder&) = delete;

    // True when the ray completed a packet, which has then been traced.
    bool Add(const RayKind& ray) {
        rays_[count_].emplace(ray);
        if (++count_ < 4)
            return false;
        RayQuad packet(&*rays_[0], &*rays_[1], &*rays_[2], &*rays_[3], true);
        context->Trace(packet);
        for (std::optional<RayKind>& r : rays_)
            r.reset();
        count_ = 0;
        return true;
    }

    // Traces the rays still held one at a time.
    void Flush() {
        for (std::uint8_t i = 0; i < count_; ++i) {
            context->Trace(*rays_[i]);
            rays_[i].reset();
        }
        count_ = 0;
    }

    int Queued() const { return count_; }

    Context* context;

private:
    std::optional<RayKind> rays_[4];
    std::uint8_t count_ = 0;
};

} // namespace Vorel
