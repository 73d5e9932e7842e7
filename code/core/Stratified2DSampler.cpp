/*
 * Samples a rectangle in proportion to a weight function that is evaluated only in the
 * constructor, once per cell centre. The constructor builds a running sum over the cells, row by
 * row, and scales it to end at 1. GenerateSample searches that sum for a cell, and GetDensity
 * finds the cell from a point instead; both take the cell's probability from the same differences,
 * so their densities agree.
 */
#include "core/Stratified2DSampler.h"

#include "core/RandomGeneratorMersenne.h"
#include "core/ThreadRandomGen.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

namespace Vorel {

Stratified2DSampler::Stratified2DSampler(int rate, float a0, float a1, float b0, float b1,
                                         const WeightFunction& weight)
    : a0_(a0), a1_(a1), b0_(b0), b1_(b1), aRange_(a1 - a0), bRange_(b1 - b0),
      cellWidth_((a1 - a0) / rate), cellHeight_((b1 - b0) / rate), rate_(rate) {
    if (rate < 1)
        throw std::invalid_argument("stratified sampler: rate " + std::to_string(rate));
    const std::size_t cells = static_cast<std::size_t>(rate) * rate;
    weights_.resize(cells);
    cumulative_.resize(cells);
    double sum = 0;
    for (int i = 0; i < rate; ++i) {
        for (int j = 0; j < rate; ++j) {
            const float a = a0 + (j + 0.5f) / rate * aRange_;
            const float b = b0 + (i + 0.5f) / rate * bRange_;
            const float w = std::fabs(weight(a, b));
            weights_[i * rate + j] = w;
            sum += w;
            cumulative_[i * rate + j] = static_cast<float>(sum);
        }
    }
    // Written as a negated comparison so that a NaN sum is rejected too.
    if (!(sum > 0.0) || !std::isfinite(sum))
        throw std::invalid_argument("stratified sampler: total weight " + std::to_string(sum) +
                                    " leaves nothing to sample");
    // Dividing by the last entry itself makes that entry exactly 1, whatever rounding the
    // conversion to float caused.
    const float total = cumulative_.back();
    for (float& c : cumulative_)
        c /= total;
}

Point2 Stratified2DSampler::GenerateSample(float& density) const {
    RandomNumberGenerator& generator = GetThreadRandomGen();
    const float u1 = static_cast<float>(generator.getScalar());
    const float u2 = static_cast<float>(generator.getScalar());
    const float u3 = static_cast<float>(generator.getScalar());

    // Finds the first cell whose running sum reaches u1. With rate 2 and weights 1, 0, 2, 1 the
    // sums are 0.25, 0.25, 0.75, 1: u1 = 0.3 gives k = 2, row 1 and column 0, with probability
    // 0.5. Cell 1 repeats its predecessor's sum, so the search never stops there.
    std::size_t k =
        std::lower_bound(cumulative_.begin(), cumulative_.end(), u1) - cumulative_.begin();
    k = std::min(k, cumulative_.size() - 1);
    // Only u1 = 0 can land on leading cells of weight 0.
    while (k + 1 < cumulative_.size() && cumulative_[k] <= 0.0f)
        ++k;
    const int row = static_cast<int>(k) / rate_;
    const int column = static_cast<int>(k) % rate_;
    const float probability = cumulative_[k] - (k == 0 ? 0.0f : cumulative_[k - 1]);
    density = probability / (cellWidth_ * cellHeight_);
    return Point2(a0_ + (column + u2) * cellWidth_, b0_ + (row + u3) * cellHeight_);
}

float Stratified2DSampler::GetDensity(const Point2& p) const {
    const float a = (p.x - a0_) / cellWidth_;
    const float b = (p.y - b0_) / cellHeight_;
    // A NaN coordinate fails these comparisons and gets density 0 before it can reach the integer
    // casts.
    if (!(a >= 0.0f && b >= 0.0f && a <= rate_ && b <= rate_))
        return 0.0f;
    // The far edges belong to the last cells.
    const int column = std::min(static_cast<int>(a), rate_ - 1);
    const int row = std::min(static_cast<int>(b), rate_ - 1);
    const std::size_t k = static_cast<std::size_t>(row) * rate_ + column;
    const float probability = cumulative_[k] - (k == 0 ? 0.0f : cumulative_[k - 1]);
    return probability / (cellWidth_ * cellHeight_);
}

std::ostream& operator<<(std::ostream& out, const Stratified2DSampler& sampler) {
    out << "stratified sampler"
        << "a: " << sampler.a0_ << " " << sampler.a1_ << "b: " << sampler.b0_ << " " << sampler.b1_
        << "sampling rate: " << sampler.rate_;
    // Prints the unscaled weights, each labelled column first, then row.
    for (int i = 0; i < sampler.rate_; ++i)
        for (int j = 0; j < sampler.rate_; ++j)
            out << j << "," << i << " :" << sampler.weights_[i * sampler.rate_ + j];
    return out;
}

} // namespace Vorel
