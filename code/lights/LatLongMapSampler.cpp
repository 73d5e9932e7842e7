#include "lights/LatLongMapSampler.h"

#include "core/Globals.h"
#include "core/Logstream.h"
#include "core/Pi.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomGeneratorSobol.h"
#include "core/ThreadRandomGen.h"
#include "lights/ImageSplitter.h"
#include "lights/SplitVisualizer.h"
#include "maps/ColourMap2D.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <system_error>

namespace Vorel {

namespace {

// The largest double below 1: generators that can return 1 are kept inside [0, 1).
constexpr double BelowOne = 0.99999999999999989;

double Unit(double u) {
    return std::isnan(u) ? 0.0 : std::clamp(u, 0.0, BelowOne);
}

// The direction of a continuous pixel position, and the cosine of its latitude.
Vector DirectionAndCosine(double x, double y, int width, int height, double& cosLatitude) {
    const double latitude = (y - height / 2.0) * PiDouble / height;
    const double longitude = (x - width / 2.0) * 2.0 * PiDouble / width;
    cosLatitude = std::cos(latitude);
    return Vector(float(cosLatitude * std::sin(longitude)),
                  float(-cosLatitude * std::cos(longitude)), float(-std::sin(latitude)));
}

// sin and cos of x in [-pi, pi] (the latitudes and longitudes of draws): a quarter-turn
// reduction with pi / 2 in three parts (so that r keeps its relative accuracy next to a multiple
// of pi / 2) and Taylor polynomials on [-pi / 4, pi / 4], truncated below 1e-19. Each result is
// within a few units in the last place of the true value, like libm's, which costs three times
// as much (its general range reduction and slow-path checks).
void QuarterTurnSinCos(double x, double& sine, double& cosine) {
    constexpr double TwoOverPi = 2 / PiDouble;
    // pi / 2 = Part1 + Part2 + Part3; Part1 and Part2 have 33 significant bits, so k times them
    // is exact for the k of |x| <= pi.
    constexpr double Part1 = 1.57079632673412561417e+00;
    constexpr double Part2 = 6.07710050630396597660e-11;
    constexpr double Part3 = 2.02226624879595063154e-21;
    // Rounded half away from zero: a tie leaves |r| = pi / 4, still inside the polynomials' range.
    const int quadrant = int(x * TwoOverPi + (x < 0.0 ? -0.5 : 0.5));
    const double k = quadrant;
    const double r = ((x - k * Part1) - k * Part2) - k * Part3;
    const double r2 = r * r;
    // 1/3!, 1/5!, ... 1/17! and 1/2!, 1/4!, ... 1/18!.
    const double s =
        r + r * r2 *
                (-1.0 / 6 +
                 r2 * (1.0 / 120 +
                       r2 * (-1.0 / 5040 +
                             r2 * (1.0 / 362880 +
                                   r2 * (-1.0 / 39916800 +
                                         r2 * (1.0 / 6227020800 +
                                               r2 * (-1.0 / 1307674368000 +
                                                     r2 * (1.0 / 355687428096000))))))));
    const double c =
        1.0 +
        r2 * (-0.5 +
              r2 * (1.0 / 24 +
                    r2 * (-1.0 / 720 +
                          r2 * (1.0 / 40320 +
                                r2 * (-1.0 / 3628800 +
                                      r2 * (1.0 / 479001600 +
                                            r2 * (-1.0 / 87178291200 +
                                                  r2 * (1.0 / 20922789888000 +
                                                        r2 * (-1.0 / 6402373705728000)))))))));
    switch (quadrant & 3) {
    case 0: sine = s; cosine = c; break;
    case 1: sine = c; cosine = -s; break;
    case 2: sine = -s; cosine = -c; break;
    default: sine = -c; cosine = s; break;
    }
}

// v as a float, or nothing when a value within a relative 2^-40 of v could round to another
// float. The fast sine and cosine are far closer than that to libm's, so a float given here is
// the one libm's values give.
bool RoundsSafely(double v, float& result) {
    constexpr double Margin = 1.0 / (1ull << 40);
    result = float(v);
    return std::fabs(v) > 1e-30 && float(v * (1.0 + Margin)) == result &&
           float(v * (1.0 - Margin)) == result;
}

// One log line and false when the folder cannot be made; the images are then skipped.
bool MakeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        Logstream::Out() << "Sky visualisation: cannot create the folder " << folder << ": "
                         << error.message() << std::endl;
        return false;
    }
    return true;
}

} // namespace

std::shared_ptr<LatLongMapSampler> LatLongMapSampler::Create(const ColourMap2D& map,
                                                             std::uint64_t regionBudget) {
    std::shared_ptr<LatLongMapSampler> sampler(new LatLongMapSampler(map, regionBudget));
    if (!(sampler->totalIntensity_ > 0.0) || !std::isfinite(sampler->totalIntensity_))
        return nullptr;
    return sampler;
}

LatLongMapSampler::LatLongMapSampler(const ColourMap2D& map, std::uint64_t regionBudget)
    : map_(map) {
    if (const std::optional<std::string>& folder = Globals::GetSkylightVisualisationPath())
        visualisationFolder_ = *folder;
    PopulateSampleRegions(regionBudget);
}

LatLongMapSampler::~LatLongMapSampler() {
    if (!visualisationFolder_ || !(totalIntensity_ > 0.0))
        return;
    if (MakeFolder(*visualisationFolder_))
        SplitVisualizer::VisualizeSamplesTaken(*visualisationFolder_ + "/Splits_Samples.hdr",
                                               samplesTaken_, map_.GetWidth(), map_.GetHeight());
}

void LatLongMapSampler::PopulateSampleRegions(std::uint64_t regionBudget) {
    regions_.clear();
    cumulative_.clear();
    totalIntensity_ = 0;
    splitter_ = std::make_unique<ImageSplitter>(map_, 0.0f, 0.0f, std::max<std::uint64_t>(regionBudget, 1),
                                                visualisationFolder_.has_value());
    width_ = splitter_->GetHelper().width;
    height_ = splitter_->GetHelper().height;
    const std::vector<SubImage*>& leaves = splitter_->GetSplits();
    regions_.reserve(leaves.size());
    cumulative_.reserve(leaves.size());
    for (const SubImage* leaf : leaves) {
        Region region;
        region.x = leaf->region.x0;
        region.y = leaf->region.y0;
        region.width = leaf->region.Width();
        region.height = leaf->region.Height();
        region.area = leaf->region.Area();
        region.averageColour = leaf->averageColour;
        regions_.push_back(region);
        totalIntensity_ += leaf->intensity;
        cumulative_.push_back(totalIntensity_);
    }
    if (!(totalIntensity_ > 0.0) || !std::isfinite(totalIntensity_))
        return;
    double previous = 0;
    for (std::size_t i = 0; i < regions_.size(); ++i) {
        cumulative_[i] /= totalIntensity_;
        regions_[i].share = cumulative_[i] - previous;
        previous = cumulative_[i];
    }
    // Drawing relies on the last sum reaching every u below 1.
    regions_.back().share += 1.0 - cumulative_.back();
    cumulative_.back() = 1.0;
    BuildGuide();

    // Recording needs somewhere to go: without the folder the samples image is never sized.
    if (visualisationFolder_ && !MakeFolder(*visualisationFolder_))
        visualisationFolder_.reset();
    if (visualisationFolder_) {
        const std::string& f = *visualisationFolder_;
        SplitVisualizer::VisualizeSplit(f + "/Splits.hdr", *splitter_);
        SplitVisualizer::VisualizeSplitIntensities(f + "/Splits_Intensities.hdr", *splitter_);
        SplitVisualizer::VisualizeSplitAverageColour(f + "/Splits_Averages.hdr", *splitter_);
        SplitVisualizer::VisualizeSplitVariance(f + "/Splits_Variance.hdr", *splitter_);
        SplitVisualizer::VisualizeSplitContrast(f + "/Splits_Contrast.hdr", *splitter_);
        SplitVisualizer::VisualizeGreyScale(f + "/Splits_GreyScale.hdr", *splitter_);
        samplesTaken_.assign(std::size_t(std::max(map_.GetWidth(), 0)) *
                                 std::size_t(std::max(map_.GetHeight(), 0)),
                             Colour(0, 0, 0, 0));
    }
}

void LatLongMapSampler::BuildGuide() {
    // As many entries as regions, rounded up to a power of two so that u times it is exact.
    std::size_t cells = 1;
    while (cells < cumulative_.size())
        cells *= 2;
    guide_.resize(cells + 1);
    std::size_t region = 0;
    for (std::size_t j = 0; j <= cells; ++j) {
        const double start = double(j) / double(cells);
        while (region < cumulative_.size() && !(cumulative_[region] > start))
            ++region;
        guide_[j] = std::uint32_t(region);
    }
}

std::size_t LatLongMapSampler::ChooseRegion(double u) const {
    u = Unit(u);
    // u lies in [j, j + 1) / cells, so the first sum above it is one of guide_[j] ..
    // guide_[j + 1]: the same region a search of all the sums finds.
    const std::size_t cells = guide_.size() - 1;
    const std::size_t j = std::min(std::size_t(u * double(cells)), cells - 1);
    const auto found = std::upper_bound(cumulative_.begin() + guide_[j],
                                        cumulative_.begin() + guide_[j + 1], u);
    return std::min(std::size_t(found - cumulative_.begin()), cumulative_.size() - 1);
}

Vector LatLongMapSampler::DirectionOfPixel(double x, double y, int width, int height) {
    double cosLatitude;
    return DirectionAndCosine(x, y, width, height, cosLatitude);
}

Point2 LatLongMapSampler::PixelOfDirection(const Vector& v, int width, int height) {
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    const double latitude = -std::asin(std::clamp(double(v.z) / length, -1.0, 1.0));
    const double longitude = std::atan2(double(v.x), -double(v.y));
    return Point2(float(width * longitude / (2.0 * PiDouble) + width / 2.0),
                  float(height * latitude / PiDouble + height / 2.0));
}

double LatLongMapSampler::Density(const Region& region, double cosLatitude) const {
    return region.share * double(width_) * double(height_) /
           (double(region.area) * 2.0 * PiDouble * PiDouble * std::max(cosLatitude, 0.0));
}

LatLongMapSampler::Sample LatLongMapSampler::DrawSample(double u, double u1, double u2) const {
    // The first sum above u: a region of share 0 never is.
    return SampleInRegion(regions_[ChooseRegion(u)], u1, u2);
}

LatLongMapSampler::Sample LatLongMapSampler::SampleInRegion(const Region& region, double u1,
                                                            double u2) const {
    const double x = region.x + region.width * Unit(u1);
    const double y = region.y + region.height * Unit(u2);
    Sample sample;
    sample.colour = region.averageColour;
    // The fast sine and cosine where every float they give is certain to be libm's (all but
    // about one draw in 10^4), else libm. EnvironmentLightBench room: sin and cos were a tenth
    // of the full path's time.
    const double latitude = (y - height_ / 2.0) * PiDouble / height_;
    const double longitude = (x - width_ / 2.0) * 2.0 * PiDouble / width_;
    double sinLatitude, cosLatitude, sinLongitude, cosLongitude;
    QuarterTurnSinCos(latitude, sinLatitude, cosLatitude);
    QuarterTurnSinCos(longitude, sinLongitude, cosLongitude);
    if (RoundsSafely(cosLatitude * sinLongitude, sample.direction.x) &&
        RoundsSafely(-cosLatitude * cosLongitude, sample.direction.y) &&
        RoundsSafely(-sinLatitude, sample.direction.z) &&
        RoundsSafely(Density(region, cosLatitude), sample.weight))
        return sample;
    sample.direction = DirectionAndCosine(x, y, width_, height_, cosLatitude);
    sample.weight = float(Density(region, cosLatitude));
    return sample;
}

void LatLongMapSampler::GenerateSamples(std::uint64_t count, SampleReceiver& receiver) const {
    RandomNumberGenerator& sobol = GetThreadSobolGen();
    RandomNumberGenerator& mersenne = GetThreadRandomGen();
    // A few draws at a time: their numbers first (each generator in its own order, as one draw
    // after another would take them), then their regions, whose cache misses then overlap
    // instead of waiting one by one behind the generators' locks (the Sobol numbers take one lock
    // for the batch). With the guide table and the
    // splitter's compact leaf lookup: EnvironmentLightBench room full_over_bare 0.19-0.20 ->
    // 0.28-0.30 on a loaded machine.
    constexpr std::uint64_t Batch = 16;
    double numbers[Batch][3];
    double regionNumbers[Batch];
    const Region* chosen[Batch];
    for (std::uint64_t first = 0; first < count; first += Batch) {
        const std::uint64_t n = std::min(Batch, count - first);
        sobol.getScalars(regionNumbers, n);
        for (std::uint64_t k = 0; k < n; ++k) {
            numbers[k][0] = regionNumbers[k];
            numbers[k][1] = mersenne.getScalar();
            numbers[k][2] = mersenne.getScalar();
        }
        for (std::uint64_t k = 0; k < n; ++k) {
            chosen[k] = &regions_[ChooseRegion(numbers[k][0])];
            __builtin_prefetch(chosen[k]);
        }
        for (std::uint64_t k = 0; k < n; ++k)
            receiver.ReceiveSample(SampleInRegion(*chosen[k], numbers[k][1], numbers[k][2]));
    }
}

float LatLongMapSampler::GetProbability(const Vector& direction) const {
    const Point2 pixel = PixelOfDirection(direction, width_, height_);
    const int x = std::clamp(int(pixel.x), 0, width_ - 1);
    const int y = std::clamp(int(pixel.y), 0, height_ - 1);
    const std::size_t leaf = splitter_->GetLeafIndex(x, y);
    const double length = std::sqrt(double(direction.x) * direction.x +
                                    double(direction.y) * direction.y +
                                    double(direction.z) * direction.z);
    const double z = std::clamp(double(direction.z) / length, -1.0, 1.0);
    return float(Density(regions_[leaf], std::sqrt(1.0 - z * z)));
}

void LatLongMapSampler::AddSampleTakenImpl(const Sample& sample, const Colour& colour) const {
    if (!visualisationFolder_)
        return;
    const int width = map_.GetWidth(), height = map_.GetHeight();
    const Point2 p = PixelOfDirection(sample.direction, width, height);
    const int x = int(p.x), y = int(p.y);
    if (!(p.x >= 0.0f) || !(p.y >= 0.0f) || x >= width || y >= height)
        return;
    const std::size_t index = std::size_t(y) * std::size_t(width) + std::size_t(x);
    std::lock_guard<std::mutex> lock(samplesTakenMutex_);
    // The map may have been given another size since the image was made.
    if (index >= samplesTaken_.size())
        return;
    Colour& pixel = samplesTaken_[index];
    pixel.r += colour.r;
    pixel.g += colour.g;
    pixel.b += colour.b;
}

} // namespace Vorel
