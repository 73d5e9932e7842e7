#include "core/PoissonDisk.h"

#include "core/RandomGeneratorMersenne.h"
#include "core/ThreadRandomGen.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Vorel {

namespace {

constexpr int Offsets[9][2] = {{0, 0},  {1, 0},   {1, 1},  {0, 1}, {-1, 1},
                               {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
constexpr int MaxMissesInARow = 1000;

} // namespace

PoissonDisk::PoissonDisk(float side, unsigned long count) : side_(side), radius_(side) {
    if (!(side > 0.0f) || !std::isfinite(side))
        throw std::invalid_argument("Poisson disk: side " + std::to_string(side) +
                                    " is not a positive size");
    points_.reserve(count);
    while (AddPoints(radius_, count))
        radius_ *= 0.95f;
}

bool PoissonDisk::AddPoints(float radius, unsigned long count) {
    RandomGeneratorMersenne& generator = GetThreadRandomGen();
    const float radiusSquared = radius * radius;
    int misses = 0;
    while (points_.size() < count && misses < MaxMissesInARow) {
        const float y = static_cast<float>(generator.getScalar(side_));
        const float x = static_cast<float>(generator.getScalar(side_));
        const Point2 candidate(x, y);
        if (IsGreaterThanDistance(radiusSquared, candidate)) {
            points_.push_back(candidate);
            misses = 0;
        } else {
            ++misses;
        }
    }
    return points_.size() < count;
}

bool PoissonDisk::IsGreaterThanDistance(float distanceSquared, const Point2& p) const {
    for (const Point2& point : points_) {
        for (const auto& offset : Offsets) {
            const float dx = point.x + side_ * offset[0] - p.x;
            const float dy = point.y + side_ * offset[1] - p.y;
            if (dx * dx + dy * dy < distanceSquared)
                return false;
        }
    }
    return true;
}

} // namespace Vorel
