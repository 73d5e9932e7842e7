#include "render/Filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Vorel {

namespace {

// The length of the source pixel's span [d - 0.5, d + 0.5] that lies inside a support of the
// given extent. The span at distance 0 holds the centre, so both borders of a support narrower
// than a pixel cut it, and its middle stays at 0.
float Coverage(float extent, std::uint32_t d) {
    if (d == 0)
        return std::clamp(extent, 0.0f, 1.0f);
    return std::clamp(extent / 2 - float(d) + 0.5f, 0.0f, 1.0f);
}

float MiddleOfCoverage(std::uint32_t d, float coverage) {
    return d == 0 ? 0.0f : float(d) - 0.5f + coverage / 2;
}

// Enough table entries to reach past the support, where every weight is 0. Extents that are
// not finite and positive get no table and are computed directly.
std::uint32_t TableSize(float extent) {
    if (!(extent > 0.0f) || !(extent < 4096.0f))
        return 0;
    return std::uint32_t(std::ceil(extent / 2 + 0.5f)) + 1;
}

} // namespace

float Filter::ComputePixelWeight(std::uint32_t dx, std::uint32_t dy) const {
    const float coverageX = Coverage(width, dx);
    const float coverageY = Coverage(height, dy);
    const float f = Evaluate(MiddleOfCoverage(dx, coverageX), MiddleOfCoverage(dy, coverageY));
    const float weight = coverageX * coverageY * f;
    // A support narrower than a pixel so narrow that the weight underflows (or its shape's
    // scale overflows) still weighs the sample's own pixel: no other pixel reaches into the
    // window, so any positive weight gives the same colour.
    if (dx == 0 && dy == 0 && width > 0 && width < 1 && height > 0 && height < 1 &&
        !(weight > 0.0f))
        return 1.0f;
    return weight;
}

void Filter::BuildWeightTable() {
    tableColumns_ = TableSize(width);
    tableRows_ = TableSize(height);
    if (tableColumns_ == 0 || tableRows_ == 0) {
        tableColumns_ = tableRows_ = 0;
        return;
    }
    weights_.resize(std::size_t(tableColumns_) * tableRows_);
    for (std::uint32_t dy = 0; dy < tableRows_; ++dy)
        for (std::uint32_t dx = 0; dx < tableColumns_; ++dx)
            weights_[std::size_t(dy) * tableColumns_ + dx] = ComputePixelWeight(dx, dy);
    // Columns of no weight are left out here rather than skipped per pixel: a Mitchell 1.8
    // window visits 9 columns instead of 16 (PixelPipelineBench, WindowMitchell: 0.61 to 0.41
    // of the plain loop).
    const auto reach = std::int32_t(tableColumns_) - 1;
    for (std::uint32_t dy = 0; dy < tableRows_; ++dy) {
        tapStart_.push_back(taps_.size());
        for (std::int32_t offset = -reach; offset <= reach; ++offset) {
            const float weight =
                weights_[std::size_t(dy) * tableColumns_ + std::size_t(std::abs(offset))];
            if (weight > 0.0f)
                taps_.push_back({offset, weight});
        }
    }
    tapStart_.push_back(taps_.size());
}

Filter::RowTaps Filter::GetRowTaps(std::uint32_t dy) const {
    if (dy >= tableRows_)
        return {nullptr, nullptr};
    return {taps_.data() + tapStart_[dy], taps_.data() + tapStart_[dy + 1]};
}

float Filter::GetPixelWeight(std::uint32_t dx, std::uint32_t dy) const {
    const PixelWeights weights = GetPixelWeights();
    if (weights.columns == 0)
        return ComputePixelWeight(dx, dy);
    if (dx < weights.columns && dy < weights.rows)
        return weights.values[std::size_t(dy) * weights.columns + dx];
    return 0.0f;
}

BoxFilter::BoxFilter(float filterWidth, float filterHeight) : Filter(filterWidth, filterHeight) {
    BuildWeightTable();
}

float BoxFilter::Evaluate(float x, float y) const {
    return IsInside(x, y) ? 1.0f : 0.0f;
}

TriangleFilter::TriangleFilter(float filterWidth, float filterHeight)
    : Filter(filterWidth, filterHeight) {
    BuildWeightTable();
}

float TriangleFilter::Evaluate(float x, float y) const {
    if (!IsInside(x, y))
        return 0.0f;
    return (width / 2 - std::fabs(x)) * (height / 2 - std::fabs(y));
}

GaussianFilter::GaussianFilter(float filterWidth, float filterHeight, float alpha)
    : Filter(filterWidth, filterHeight), alphaX(alpha / (filterWidth * filterWidth)),
      alphaY(alpha / (filterHeight * filterHeight)),
      expX(std::exp(-0.25f * alphaX * filterWidth * filterWidth)),
      expY(std::exp(-0.25f * alphaY * filterHeight * filterHeight)) {
    BuildWeightTable();
}

float GaussianFilter::Evaluate(float x, float y) const {
    if (!IsInside(x, y))
        return 0.0f;
    return std::max(0.0f, std::exp(-alphaX * x * x) - expX) *
           std::max(0.0f, std::exp(-alphaY * y * y) - expY);
}

MitchellFilter::MitchellFilter(float filterWidth, float filterHeight, float b, float c)
    : Filter(filterWidth, filterHeight), B(b), C(c), invWidth(1.0f / filterWidth),
      invHeight(1.0f / filterHeight) {
    BuildWeightTable();
}

float MitchellFilter::Evaluate(float x, float y) const {
    if (!IsInside(x, y))
        return 0.0f;
    return Evaluate1D(x * invWidth) * Evaluate1D(y * invHeight);
}

float MitchellFilter::Evaluate1D(float x) const {
    const float t = std::fabs(2 * x);
    if (t > 1.0f)
        return ((-B - 6 * C) * t * t * t + (6 * B + 30 * C) * t * t + (-12 * B - 48 * C) * t +
                (8 * B + 24 * C)) /
               6;
    return ((12 - 9 * B - 6 * C) * t * t * t + (-18 + 12 * B + 6 * C) * t * t + (6 - 2 * B)) / 6;
}

} // namespace Vorel
