/*
 * Gathers eye rays into packets of four and traces each packet as it fills, with Add returning
 * true at that moment. One builder sorts rays by the signs of their direction; the other keeps a
 * single group and declares a common origin. Flush traces the remainder singly, so it must follow
 * the last Add.
 */
#include "render/RayQuadBuilder.h"

#include "scene/Context.h"
#include "scene/RayQuad.h"

#include <cmath>

namespace Vorel {

namespace {

// A negative zero counts as negative, as the packet's traversal reads the sign bit.
int Octant(const Vector& d) {
    // Gives 0 to 7: direction (-1, 2, -3) yields 4 + 0 + 1 = 5.
    return 4 * std::signbit(d.x) + 2 * std::signbit(d.y) + std::signbit(d.z);
}

void TracePacket(Context& context, std::optional<PrimaryEyeRay> (&rays)[4], bool commonOrigin) {
    RayQuad packet(&*rays[0], &*rays[1], &*rays[2], &*rays[3], commonOrigin);
    context.Trace(packet);
    // The packet was built from pointers to these rays, so they are emptied only after the trace.
    for (auto& ray : rays)
        ray.reset();
}

} // namespace

bool RayQuadBuilder::Add(const PrimaryEyeRay& ray) {
    const int octant = Octant(ray.direction);
    buckets_[octant][counts_[octant]].emplace(ray);
    ++counts_[octant];
    ++total_;
    if (counts_[octant] < 4)
        return false;
    TracePacket(*context, buckets_[octant], false);
    counts_[octant] = 0;
    total_ -= 4;
    return true;
}

void RayQuadBuilder::Flush() {
    if (total_ == 0)
        return;
    for (int octant = 0; octant < 8; ++octant) {
        for (int i = 0; i < counts_[octant]; ++i) {
            context->Trace(*buckets_[octant][i]);
            buckets_[octant][i].reset();
        }
        counts_[octant] = 0;
    }
    total_ = 0;
}

bool CommonOriginsRayQuadBuilder::Add(const PrimaryEyeRay& ray) {
    rays_[count_].emplace(ray);
    if (++count_ < 4)
        return false;
    TracePacket(*context, rays_, true);
    count_ = 0;
    return true;
}

void CommonOriginsRayQuadBuilder::Flush() {
    for (int i = 0; i < count_; ++i) {
        context->Trace(*rays_[i]);
        rays_[i].reset();
    }
    count_ = 0;
}

} // namespace Vorel
