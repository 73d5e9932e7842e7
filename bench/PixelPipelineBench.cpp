// The pixel pipeline on one worker, each step beside a plain peer on the same data in the same
// iteration (warm caches: the inputs are reused every iteration):
// - CalculateFilteredColour over a 256 x 256 image (Mitchell 1.8, Gaussian 3) against a plain
//   loop over the same window with weights computed beforehand; the outputs are checked equal.
//   The Window rows do the same through WindowFilter a row at a time, as the update filters,
//   set-up included.
// - Camera::GenerateRay against the bare perspective formula over precomputed world vectors.
// Each reports ns per item for both and ratio = ours / peer (goal: 1.5 or less).
// - PixelSample's display colour (identity tone mapper, neutral saturation and contrast) against
//   a loop that clamps the same cached colours and takes their mean: ns per sample (goal: 4 or
//   less).

#include "render/Filter.h"
#include "render/FrameBufferSample.h"
#include "render/PixelFilterFunctor.h"
#include "render/PixelSample.h"
#include "scene/Camera.h"
#include "scene/PixelSampleStatics.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

using namespace Vorel;
using Clock = std::chrono::steady_clock;

// Every benchmark here runs the renderer's code and then a hand-written peer within one iteration,
// with three clock reads splitting the time between them, and hands both totals to ReportRatio.
// The filter and camera benchmarks first compare results with their peer and abort the process on
// a difference, so that a ratio stands for equal work. The results of both halves go into one sum
// passed to DoNotOptimize, which keeps the compiler from dropping the loops. The peers depend on
// details of the code they mirror, such as the order of additions and where doubles are narrowed,
// so a change to one side may need the same change in the other.
constexpr std::uint64_t ImageSide = 256;

Grid<Colour> RandomImage() {
    // The fixed seed gives every filter benchmark the same image, so their rows can be compared
    // with each other.
    std::mt19937 random(17);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    Grid<Colour> grid(ImageSide, ImageSide);
    for (Colour& c : grid.data)
        c = Colour(value(random), value(random), value(random), 1);
    return grid;
}

// The peer: the same window and the same weights, read from a table made before timing.
class PlainFilterLoop {
public:
    // The table holds weights for offsets of zero and up in each direction, and must reach the
    // largest offset the window below can produce. For a width of 1.8 the half width is 0.9, so
    // there are ceil(1.4) + 1 = 3 columns, for offsets 0, 1 and 2.
    explicit PlainFilterLoop(const Filter& filter)
        : halfWidth_(filter.width / 2), halfHeight_(filter.height / 2),
          columns_(std::uint32_t(std::ceil(halfWidth_ + 0.5f)) + 1),
          rows_(std::uint32_t(std::ceil(halfHeight_ + 0.5f)) + 1), weights_(columns_ * rows_) {
        for (std::uint32_t dy = 0; dy < rows_; ++dy)
            for (std::uint32_t dx = 0; dx < columns_; ++dx)
                weights_[dy * columns_ + dx] = filter.ComputePixelWeight(dx, dy);
    }

    // The window runs over whole pixels, both ends included, and is cut off at the image's
    // borders. For x = 10 and a half width of 0.9 it goes from floor(9.6) = 9 to ceil(11.4) = 12;
    // for x = 0 the lower end, -1, becomes 0.
    Colour operator()(const Grid<Colour>& image, std::int64_t x, std::int64_t y) const {
        const std::int64_t last = std::int64_t(ImageSide) - 1;
        const float px = float(x) + 0.5f;
        const float py = float(y) + 0.5f;
        const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t(std::floor(px - halfWidth_)));
        const std::int64_t x1 = std::min(last, std::int64_t(std::ceil(px + halfWidth_)));
        const std::int64_t y0 = std::max<std::int64_t>(0, std::int64_t(std::floor(py - halfHeight_)));
        const std::int64_t y1 = std::min(last, std::int64_t(std::ceil(py + halfHeight_)));
        float r = 0, g = 0, b = 0, a = 0, w = 0;
        for (std::int64_t j = y0; j <= y1; ++j) {
            // The absolute offset picks the weight, so one quadrant of the table serves all four
            // sides of the pixel.
            const float* row = &weights_[std::size_t(std::abs(j - y)) * columns_];
            for (std::int64_t i = x0; i <= x1; ++i) {
                const float weight = row[std::abs(i - x)];
                // Written as a negation so that a NaN weight is skipped too, along with zero and
                // negative ones.
                if (!(weight > 0.0f))
                    continue;
                const Colour& c = image.data[std::size_t(j) * ImageSide + std::size_t(i)];
                r += c.r * weight;
                g += c.g * weight;
                b += c.b * weight;
                a += c.a * weight;
                w += weight;
            }
        }
        // Dividing by the weights actually used keeps the brightness at the borders, where part of
        // the window is missing. At least one weight must be positive, or this is 0 / 0.
        return Colour(r / w, g / w, b / w, a / w);
    }

private:
    // The order of these members matters: they are initialised in this order, and the table's size
    // is computed from the half sizes and then from the columns and rows.
    float halfWidth_, halfHeight_;
    std::uint32_t columns_, rows_;
    std::vector<float> weights_;
};

// Both times must cover the same number of items. For example, 0.65536 ms over 65,536 pixels is 10
// ns each. The item count also sets the library's own rate, which covers both halves because these
// benchmarks don't use manual time.
void ReportRatio(benchmark::State& state, double oursSeconds, double peerSeconds, double items) {
    state.counters["ours_ns"] = oursSeconds * 1e9 / items;
    state.counters["peer_ns"] = peerSeconds * 1e9 / items;
    state.counters["ratio"] = oursSeconds / peerSeconds;
    state.SetItemsProcessed(std::int64_t(items));
}

// Runs in two stages: an untimed pass that compares every pixel of both ways, then the timed
// iterations. The flag chooses between one call per pixel and a WindowFilter that fills a whole
// row.
void FilteredColour(benchmark::State& state, std::shared_ptr<const Filter> filter,
                    bool throughWindow = false) {
    const Grid<Colour> image = RandomImage();
    const PlainFilterLoop peer(*filter);
    // Ours over row y into out: through WindowFilter a row at a time, as the update filters.
    std::vector<Colour> out(ImageSide);
    // An empty optional means one call per pixel; otherwise the window writes the row. Either way
    // the result lands in out, so the check below needs no cases.
    const auto oursRow = [&](const std::optional<WindowFilter>& window, std::uint64_t y) {
        if (window) {
            window->Row(y, 0, ImageSide, nullptr, out.data());
            return;
        }
        for (std::uint64_t x = 0; x < ImageSide; ++x)
            out[x] = CalculateFilteredColour(Pixel::Position(x, y), Element{}, false, image,
                                             image, filter, image);
    };
    std::optional<WindowFilter> checked;
    if (throughWindow)
        checked.emplace(image, filter, image);
    for (std::uint64_t y = 0; y < ImageSide; ++y) {
        oursRow(checked, y);
        for (std::uint64_t x = 0; x < ImageSide; ++x) {
            const Colour& a = out[x];
            const Colour b = peer(image, std::int64_t(x), std::int64_t(y));
            // The comparison is exact, to the last bit, so the peer has to add the same terms in
            // the same order; even a harmless-looking reordering of its loops could end in the
            // abort.
            if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a) {
                std::cerr << "outputs differ at " << x << ", " << y << '\n';
                std::abort();
            }
        }
    }
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        float sum = 0;
        if (throughWindow) {
            // Built anew in each iteration and after the clock starts, so that the set-up is part
            // of the measured time. The window used for the check is a separate one.
            const std::optional<WindowFilter> window(std::in_place, image, filter, image);
            for (std::uint64_t y = 0; y < ImageSide; ++y) {
                oursRow(window, y);
                for (std::uint64_t x = 0; x < ImageSide; ++x)
                    sum += out[x].g;
            }
        } else {
            // Calls the function directly instead of going through oursRow, so no time goes into
            // storing the row.
            for (std::uint64_t y = 0; y < ImageSide; ++y)
                for (std::uint64_t x = 0; x < ImageSide; ++x)
                    sum += CalculateFilteredColour(Pixel::Position(x, y), Element{}, false,
                                                   image, image, filter, image)
                               .g;
        }
        const Clock::time_point middle = Clock::now();
        for (std::uint64_t y = 0; y < ImageSide; ++y)
            for (std::uint64_t x = 0; x < ImageSide; ++x)
                sum += peer(image, std::int64_t(x), std::int64_t(y)).g;
        const Clock::time_point end = Clock::now();
        benchmark::DoNotOptimize(sum);
        oursSeconds += std::chrono::duration<double>(middle - start).count();
        peerSeconds += std::chrono::duration<double>(end - middle).count();
    }
    ReportRatio(state, oursSeconds, peerSeconds,
                double(state.iterations()) * ImageSide * ImageSide);
}

// Away from the borders the peer looks at offsets -1 to 2 in each direction, 16 pixels, and skips
// those without a positive weight.
void FilteredColourMitchell(benchmark::State& state) {
    FilteredColour(state, std::make_shared<MitchellFilter>(1.8f, 1.8f, 1.0f / 3, 1.0f / 3));
}
BENCHMARK(FilteredColourMitchell);

// The half width of 1.5 gives the same 4 x 4 candidate pixels as the Mitchell filter, since
// floor(x - 1) and ceil(x + 2) are again x - 1 and x + 2.
void FilteredColourGaussian(benchmark::State& state) {
    FilteredColour(state, std::make_shared<GaussianFilter>(3.0f, 3.0f, 10.0f));
}
BENCHMARK(FilteredColourGaussian);

// The same filter as FilteredColourMitchell, so the two rows differ just in how the filter is
// applied.
void WindowMitchell(benchmark::State& state) {
    FilteredColour(state, std::make_shared<MitchellFilter>(1.8f, 1.8f, 1.0f / 3, 1.0f / 3), true);
}
BENCHMARK(WindowMitchell);

void WindowGaussian(benchmark::State& state) {
    FilteredColour(state, std::make_shared<GaussianFilter>(3.0f, 3.0f, 10.0f), true);
}
BENCHMARK(WindowGaussian);

// The perspective formula alone, over the world vectors the camera holds: the same values a
// primary eye ray carries (origin, direction, range, both differential rays).
struct BareRay {
    Point origin;
    Vector direction;
    float nearDistance, farDistance;
    Point xOrigin, yOrigin;
    Vector xDirection, yDirection;
};

// The squares are summed in double and narrowed to float before the root; doing it all in float
// could change the last bits and fail the comparison with the camera. The vector must not be zero,
// as its inverse length would be infinite.
Vector NormaliseBare(const Vector& v) {
    const float inverse =
        1.0f / std::sqrt(float(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z));
    return Vector(v.x * inverse, v.y * inverse, v.z * inverse);
}

// Filled by position in GenerateRayBeside. The eight floats are interchangeable to the compiler,
// so a change in their order here must be made there as well.
struct BareCamera {
    Point position;
    Vector right, up, view;
    float width, height, distance, scale, nearDistance, farDistance, dx, dy;

    // Takes u and v measured from the middle of the image plane. With a width of 1.5 and a scale
    // of 1, u = 0.5 lies 0.75 along right.
    Vector PlaneOffset(float u, float v) const {
        return right * (u * width * scale) + up * (v * height * scale);
    }

    BareRay operator()(float x, float y) const {
        // Moves the origin from the image's corner to its middle: x = 0.3 and y = 0.7 become u =
        // -0.2 and v = 0.2.
        const float u = x - 0.5f, v = y - 0.5f;
        const Vector towardsPlane = view * distance;
        BareRay ray;
        ray.origin = position;
        ray.direction = NormaliseBare(PlaneOffset(u, v) + towardsPlane);
        // With a view vector of unit length this is the cosine between the ray and the view.
        // Dividing by it turns a depth along the view into a length along the ray: at a cosine of
        // 0.5, a near depth of 0.1 is reached after 0.2.
        const float c = float(double(ray.direction.x) * view.x +
                              double(ray.direction.y) * view.y + double(ray.direction.z) * view.z);
        ray.nearDistance = nearDistance / c;
        ray.farDistance = farDistance / c;
        ray.xOrigin = position;
        ray.yOrigin = position;
        // The x neighbour lies a step along right, but the y neighbour a step against up, hence
        // the minus sign. Both start from the camera's position, so only their directions differ
        // from the main ray's.
        ray.xDirection = NormaliseBare(PlaneOffset(u + dx, v) + towardsPlane);
        ray.yDirection = NormaliseBare(PlaneOffset(u, v - dy) + towardsPlane);
        return ray;
    }
};

void GenerateRayBeside(benchmark::State& state) {
    Interface::Camera item;
    item.direction = Vector(0.2f, -0.3f, -1);
    item.up = Vector(0, 1, 0.1f);
    item.planeWidth = 1.5f;
    item.planeHeight = 1;
    item.depthRange.nearDistance = 0.1f;
    item.depthRange.farDistance = 1000;
    SceneNodeMap map;
    const Camera camera(item, map);
    // These are shared statics and keep their values after this benchmark. They are set before the
    // peer copies them and before the first ray is generated, so that both sides use the same step
    // of 1/256.
    PixelSampleStatics::width = 1.0f / ImageSide;
    PixelSampleStatics::height = 1.0f / ImageSide;
    // The vectors come from the camera and not from the item, whose direction isn't of unit length
    // and whose up vector isn't perpendicular to it.
    const BareCamera bare{camera.GetWorldPosition(),
                          camera.GetWorldRight(),
                          camera.GetWorldUp(),
                          camera.GetWorldDirection(),
                          item.planeWidth,
                          item.planeHeight,
                          item.planeDistance,
                          item.scale,
                          item.depthRange.nearDistance,
                          item.depthRange.farDistance,
                          PixelSampleStatics::width,
                          PixelSampleStatics::height};
    // An off-centre point, so that both u and v take part; at the centre PlaneOffset would be zero
    // and a wrong right or up vector would go unnoticed in the main direction.
    const BareRay check = bare(0.3f, 0.7f);
    const PrimaryEyeRay checkRay = camera.GenerateRay(0.3f, 0.7f);
    if (!(check.direction == checkRay.direction) ||
        !(check.yDirection == checkRay.differentials.yRay.direction) ||
        check.farDistance != checkRay.farDistance) {
        std::cerr << "the bare formula and the camera differ\n";
        std::abort();
    }
    constexpr int Side = 128;
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        float sum = 0;
        for (int j = 0; j < Side; ++j)
            for (int i = 0; i < Side; ++i) {
                // Rays go through the centres of a 128 x 128 grid, from 0.5 / 128 to 127.5 / 128
                // in each direction.
                const PrimaryEyeRay ray = camera.GenerateRay((i + 0.5f) / Side, (j + 0.5f) / Side);
                sum += ray.direction.x + ray.differentials.yRay.direction.y + ray.farDistance;
            }
        const Clock::time_point middle = Clock::now();
        for (int j = 0; j < Side; ++j)
            for (int i = 0; i < Side; ++i) {
                const BareRay ray = bare((i + 0.5f) / Side, (j + 0.5f) / Side);
                sum += ray.direction.x + ray.yDirection.y + ray.farDistance;
            }
        const Clock::time_point end = Clock::now();
        benchmark::DoNotOptimize(sum);
        oursSeconds += std::chrono::duration<double>(middle - start).count();
        peerSeconds += std::chrono::duration<double>(end - middle).count();
    }
    ReportRatio(state, oursSeconds, peerSeconds, double(state.iterations()) * Side * Side);
}
BENCHMARK(GenerateRayBeside);

// The order of the arguments decides what happens to NaN: std::max(0.0f, x) returns its first
// argument when the comparison is false, so NaN becomes 0.
float ClampUnit(float x) {
    return std::min(1.0f, std::max(0.0f, x));
}

void DisplayColourBeside(benchmark::State& state) {
    constexpr int Pixels = 128 * 128;
    constexpr int SamplesPerPixel = 4;
    std::mt19937 random(5);
    // Reaches past both ends of the unit range, so that clamping has work to do: about one value
    // in seven is below 0 and two in seven are above 1.
    std::uniform_real_distribution<float> value(-0.25f, 1.5f);
    // Owns the samples, while the pixels keep plain pointers to them. Growing this vector moves
    // the unique_ptrs but not the samples, and being declared first it is destroyed after the
    // pixels.
    std::vector<std::unique_ptr<BeautyFrameBufferSample>> samples;
    std::vector<PixelSample> pixels(Pixels);
    for (PixelSample& pixel : pixels)
        for (int s = 0; s < SamplesPerPixel; ++s) {
            samples.push_back(std::make_unique<BeautyFrameBufferSample>(0.5f, 0.5f, nullptr));
            // Filled in directly, so that the timed loops read a ready colour and nothing has to
            // be rendered.
            samples.back()->cachedColour =
                Colour(value(random), value(random), value(random), 1);
            pixel += samples.back().get();
        }
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        float sum = 0;
        for (const PixelSample& pixel : pixels) {
            const Colour c = pixel.GetColour(nullptr, Element(0));
            sum += c.r + c.g + c.b + c.a;
        }
        const Clock::time_point middle = Clock::now();
        for (const PixelSample& pixel : pixels) {
            float r = 0, g = 0, b = 0, a = 0;
            for (const FrameBufferSample* sample : pixel.samples) {
                // The cast is unchecked, which holds because the set-up above adds no other type
                // of sample.
                const Colour& c = static_cast<const BeautyFrameBufferSample*>(sample)->cachedColour;
                r += ClampUnit(c.r);
                g += ClampUnit(c.g);
                b += ClampUnit(c.b);
                a += ClampUnit(c.a);
            }
            // Needs at least one sample in the pixel; with the four used here the factor is 0.25.
            // Scaling the sum of the channels once gives the sum of their means.
            const float inverse = 1.0f / float(pixel.samples.size());
            sum += (r + g + b + a) * inverse;
        }
        const Clock::time_point end = Clock::now();
        benchmark::DoNotOptimize(sum);
        oursSeconds += std::chrono::duration<double>(middle - start).count();
        peerSeconds += std::chrono::duration<double>(end - middle).count();
    }
    // Counted per sample and not per pixel: 16,384 pixels of four samples are 65,536 items an
    // iteration.
    ReportRatio(state, oursSeconds, peerSeconds,
                double(state.iterations()) * Pixels * SamplesPerPixel);
}
BENCHMARK(DisplayColourBeside);

} // namespace
