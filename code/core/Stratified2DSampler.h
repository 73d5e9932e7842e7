#pragma once

#include "core/Vector2.h"

#include <functional>
#include <iosfwd>
#include <vector>

namespace Vorel {

// Importance sampling of a weight over a rectangle: the rectangle is cut into r x r cells,
// each weighted by |f| at its centre, and a cell is chosen from the cumulative weights before a
// uniform point inside it.
class Stratified2DSampler {
public:
    using WeightFunction = std::function<float(float a, float b)>;

    // Throws std::bad_function_call for an empty function, and std::invalid_argument for a rate
    // below 1 or weights that are all 0 (no distribution to sample).
    Stratified2DSampler(int rate, float a0, float a1, float b0, float b1,
                        const WeightFunction& weight);

    // A point (a, b) from the calling thread's generator, and its density over the rectangle.
    // A cell of weight 0 is never chosen, so the density is never 0.
    Point2 GenerateSample(float& density) const;
    // The density GenerateSample reports for points of the cell holding p; 0 outside the
    // rectangle.
    float GetDensity(const Point2& p) const;

    friend std::ostream& operator<<(std::ostream& out, const Stratified2DSampler& sampler);

private:
    float a0_, a1_, b0_, b1_;
    float aRange_, bRange_;
    float cellWidth_, cellHeight_;
    int rate_;
    std::vector<float> weights_;
    std::vector<float> cumulative_;
};

} // namespace Vorel
