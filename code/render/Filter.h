#pragma once

#include <cstdint>
#include <vector>

namespace Vorel {

// A pixel reconstruction filter over a width x height support centred on the pixel (offsets
// from -width/2 to +width/2, borders included). Filters are immutable and shared between
// worker threads through shared pointers to const.
class Filter {
public:
    Filter(float filterWidth, float filterHeight) : width(filterWidth), height(filterHeight) {}
    virtual ~Filter() = default;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // The weight at offset (x, y) in pixels from the pixel centre; 0 outside the support.
    virtual float Evaluate(float x, float y) const = 0;

    // The weights of source pixels by their distance from the output pixel, for every distance
    // that can weigh anything; all farther pixels weigh 0. Empty (0 columns) when an extent is
    // not finite and positive: then ComputePixelWeight is the only source.
    struct PixelWeights {
        const float* values;
        std::uint32_t columns;
        std::uint32_t rows;
    };

    // What one source pixel dx columns and dy rows from the output pixel adds: the filter at the
    // middle of the part of the pixel inside the support, times that part's area.
    float ComputePixelWeight(std::uint32_t dx, std::uint32_t dy) const;
    // The same weights, computed once by each kind's constructor, so filtering a pixel costs no
    // virtual call or exp per source pixel (PixelPipelineBench: 2.3-2.9x a plain loop without).
    PixelWeights GetPixelWeights() const {
        return {weights_.data(), tableColumns_, tableRows_};
    }
    // One weight through the table.
    float GetPixelWeight(std::uint32_t dx, std::uint32_t dy) const;
    // The source columns of rows dy from the output pixel that weigh anything (a positive
    // weight), by their signed offset from its column, in increasing order: [first, last).
    // Empty past the table and without one.
    struct Tap {
        std::int32_t offset;
        float weight;
    };
    struct RowTaps {
        const Tap* first;
        const Tap* last;
    };
    RowTaps GetRowTaps(std::uint32_t dy) const;

    const float width;
    const float height;

protected:
    // The last step of every kind's constructor: Evaluate must be callable.
    void BuildWeightTable();

    bool IsInside(float x, float y) const {
        return !(x < -width / 2 || x > width / 2 || y < -height / 2 || y > height / 2);
    }

private:
    std::vector<float> weights_;
    // Row dy's taps are taps_[tapStart_[dy]] up to taps_[tapStart_[dy + 1]].
    std::vector<Tap> taps_;
    std::vector<std::size_t> tapStart_;
    std::uint32_t tableColumns_ = 0;
    std::uint32_t tableRows_ = 0;
};

class BoxFilter final : public Filter {
public:
    BoxFilter(float filterWidth, float filterHeight);
    float Evaluate(float x, float y) const override;
};

// Not normalised: the peak is width * height / 4.
class TriangleFilter final : public Filter {
public:
    TriangleFilter(float filterWidth, float filterHeight);
    float Evaluate(float x, float y) const override;
};

// A Gaussian shifted down so that it reaches exactly 0 at the support's border whatever the
// width; alpha is the falloff over the half-width.
class GaussianFilter final : public Filter {
public:
    GaussianFilter(float filterWidth, float filterHeight, float alpha);
    float Evaluate(float x, float y) const override;

    const float alphaX, alphaY, expX, expY;
};

// Mitchell and Netravali, "Reconstruction Filters in Computer Graphics" (SIGGRAPH 1988), scaled
// so the support maps to [-0.5, 0.5]: only the inner piece of the cubic is ever reached.
class MitchellFilter final : public Filter {
public:
    MitchellFilter(float filterWidth, float filterHeight, float b, float c);
    float Evaluate(float x, float y) const override;
    float Evaluate1D(float x) const;

    const float B, C, invWidth, invHeight;
};

} // namespace Vorel
