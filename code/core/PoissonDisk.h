#pragma once

#include "core/Vector2.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vorel {

class RandomNumberGenerator;

// A dart-throwing Poisson-disk set of 2D points in a square that wraps at its edges, so the set
// tiles the plane (image-plane sample positions). When darts keep missing, the radius shrinks
// by 5% and the points already placed stay, so the set always reaches its count.
class PoissonDisk {
public:
    // Darts from a generator of its own, seeded with seed: the set is the same on any thread,
    // whatever the thread's generators have given before. Throws std::invalid_argument for a
    // side that is not a positive finite number.
    PoissonDisk(float side, unsigned long count, std::uint32_t seed);
    // A set placed before (by the constructor above, offline): its points and the radius it
    // ended at, as given.
    PoissonDisk(float side, const Point2* points, std::size_t count, float radius);

    const Point2& Get(std::size_t index) const { return points_[index]; }
    std::size_t size() const { return points_.size(); }
    float Radius() const { return radius_; }

    // Places points from generator until count are placed or 1000 darts in a row have missed.
    // True when it failed to place them all.
    bool AddPoints(float radius, unsigned long count, RandomNumberGenerator& generator);
    // True when p is at least sqrt(distanceSquared) from every point and its wrapped copies.
    bool IsGreaterThanDistance(float distanceSquared, const Point2& p) const;

private:
    float side_;
    std::vector<Point2> points_;
    float radius_;
};

} // namespace Vorel
