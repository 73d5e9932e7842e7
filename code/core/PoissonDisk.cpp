#include "core/PoissonDisk.h"

#include "core/RandomGeneratorMersenne.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Vorel {

namespace {

constexpr int MaxMissesInARow = 1000;

// The smallest square of a - b over a and its two copies a side away. Each difference is the float
// the test against all nine copies of a point computed, and a float sum is monotonic in each of
// its terms, so the nearest copy per axis decides as the nine copies did, dart for dart: a third
// of the products and no branch per copy. With the dart's own cell tested first, the image
// plane's set took 6.6 ms instead of 12.3 on one thread while the other workers of the first
// pass waited for it (RenderBench, Headless/1, first iteration).
float NearestSquare(float a, float side, float b) {
    const float here = a - b, above = a + side - b, below = a - side - b;
    return std::min(here * here, std::min(above * above, below * below));
}

// Whether point or one of its wrapped copies lies nearer to p than sqrt(distanceSquared).
bool IsNear(const Point2& point, float side, float distanceSquared, const Point2& p) {
    return NearestSquare(point.x, side, p.x) + NearestSquare(point.y, side, p.y) < distanceSquared;
}

// The points placed so far in square cells a hundredth wider than the radius, so that every
// point near enough to reject a dart lies in the dart's cell or one of the eight around it
// (wrapping at the edges). A dart is judged by the same test as against every point: the set
// comes out the same, point for point, while a dart costs a few tests instead of one per point
// (the first render of a process built the set in 140 ms: RenderBench, Headless/1).
class Buckets {
public:
    Buckets(float side, float radius, const std::vector<Point2>& points) : points_(points) {
        const float across = std::floor(side / (radius * 1.01f));
        if (!(across >= 3.0f))
            return; // the neighbours would overlap: every point is tested
        cells_ = across < float(MaxCells) ? int(across) : MaxCells;
        cellSide_ = side / float(cells_);
        first_.assign(std::size_t(cells_) * std::size_t(cells_), None);
        for (std::size_t i = 0; i < points_.size(); ++i)
            Add(i);
    }

    bool IsUsable() const { return cells_ > 0; }

    // After points_ grew by the point at index.
    void Add(std::size_t index) {
        if (!IsUsable())
            return;
        const std::size_t cell = CellOf(points_[index]);
        next_.resize(points_.size(), None);
        next_[index] = first_[cell];
        first_[cell] = std::uint32_t(index);
    }

    // The dart's own cell first: a dart that misses mostly lands near a point there.
    template <class Test> bool AnyNear(const Point2& p, const Test& test) const {
        const int cx = Column(p.x), cy = Column(p.y);
        if (AnyIn(cx, cy, test))
            return true;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if ((i != 0 || j != 0) && AnyIn(Wrap(cx + i), Wrap(cy + j), test))
                    return true;
        return false;
    }

private:
    static constexpr int MaxCells = 1024;
    static constexpr std::uint32_t None = 0xFFFFFFFFu;

    int Wrap(int c) const { return c < 0 ? c + cells_ : (c >= cells_ ? c - cells_ : c); }

    template <class Test> bool AnyIn(int x, int y, const Test& test) const {
        for (std::uint32_t k = first_[std::size_t(y) * std::size_t(cells_) + std::size_t(x)];
             k != None; k = next_[k])
            if (test(points_[k]))
                return true;
        return false;
    }

    int Column(float v) const { return std::clamp(int(v / cellSide_), 0, cells_ - 1); }
    std::size_t CellOf(const Point2& p) const {
        return std::size_t(Column(p.y)) * std::size_t(cells_) + std::size_t(Column(p.x));
    }

    const std::vector<Point2>& points_;
    int cells_ = 0;
    float cellSide_ = 0;
    std::vector<std::uint32_t> first_;
    std::vector<std::uint32_t> next_;
};

} // namespace

PoissonDisk::PoissonDisk(float side, unsigned long count, std::uint32_t seed)
    : side_(side), radius_(side) {
    if (!(side > 0.0f) || !std::isfinite(side))
        throw std::invalid_argument("Poisson disk: side " + std::to_string(side) +
                                    " is not a positive size");
    RandomGeneratorMersenne generator(seed);
    points_.reserve(count);
    while (AddPoints(radius_, count, generator))
        radius_ *= 0.95f;
}

PoissonDisk::PoissonDisk(float side, const Point2* points, std::size_t count, float radius)
    : side_(side), points_(points, points + count), radius_(radius) {}

bool PoissonDisk::AddPoints(float radius, unsigned long count, RandomNumberGenerator& generator) {
    const float radiusSquared = radius * radius;
    Buckets buckets(side_, radius, points_);
    Point2 candidate;
    const auto near = [&](const Point2& point) {
        return IsNear(point, side_, radiusSquared, candidate);
    };
    int misses = 0;
    while (points_.size() < count && misses < MaxMissesInARow) {
        const float y = static_cast<float>(generator.getScalar(side_));
        const float x = static_cast<float>(generator.getScalar(side_));
        candidate = Point2(x, y);
        const bool accepted = buckets.IsUsable() ? !buckets.AnyNear(candidate, near)
                                                 : IsGreaterThanDistance(radiusSquared, candidate);
        if (accepted) {
            points_.push_back(candidate);
            buckets.Add(points_.size() - 1);
            misses = 0;
        } else {
            ++misses;
        }
    }
    return points_.size() < count;
}

bool PoissonDisk::IsGreaterThanDistance(float distanceSquared, const Point2& p) const {
    for (const Point2& point : points_)
        if (IsNear(point, side_, distanceSquared, p))
            return false;
    return true;
}

} // namespace Vorel
