#pragma once

namespace Vorel {

// The part of a shading sample that counts its occlusion rays blocked by something opaque. The
// materials library's occluding samples derive from it; occlusion rays find it in their parent
// sample with a checked cast. Rays of one packet may count at once, from any worker.
class OcclusionCounter {
public:
    virtual void CountOccludedRay() = 0;

protected:
    ~OcclusionCounter() = default;
};

} // namespace Vorel
