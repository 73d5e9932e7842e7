#pragma once

#include "scene/EyeRays.h"

#include <cstdint>
#include <optional>

namespace Vorel {

class Context;

// Gathers eye rays into packets of four whose direction signs agree (one bucket per octant), so
// that a packet's traversal visits the kd-tree children in one order. Rays are kept by value.
class RayQuadBuilder {
public:
    explicit RayQuadBuilder(Context& tracingContext) : context(&tracingContext) {}
    ~RayQuadBuilder() { Flush(); }
    RayQuadBuilder(const RayQuadBuilder&) = delete;
    RayQuadBuilder& operator=(const RayQuadBuilder&) = delete;

    // True when this call traced a packet.
    bool Add(const PrimaryEyeRay& ray);
    // Traces every queued ray alone.
    void Flush();
    int Queued() const { return total_; }

    Context* context;

private:
    std::optional<PrimaryEyeRay> buckets_[8][4];
    std::uint8_t counts_[8] = {};
    std::uint8_t total_ = 0;
};

// Packets of any four consecutive rays, for cameras whose rays share one origin.
class CommonOriginsRayQuadBuilder {
public:
    explicit CommonOriginsRayQuadBuilder(Context& tracingContext) : context(&tracingContext) {}
    ~CommonOriginsRayQuadBuilder() { Flush(); }
    CommonOriginsRayQuadBuilder(const CommonOriginsRayQuadBuilder&) = delete;
    CommonOriginsRayQuadBuilder& operator=(const CommonOriginsRayQuadBuilder&) = delete;

    bool Add(const PrimaryEyeRay& ray);
    void Flush();
    int Queued() const { return count_; }

    Context* context;

private:
    std::optional<PrimaryEyeRay> rays_[4];
    std::uint8_t count_ = 0;
};

} // namespace Vorel
