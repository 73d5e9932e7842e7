#pragma once

#include "core/Colour.h"
#include "core/Vector.h"
#include "core/Vector2.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vorel {

class ColourMap2D;
class ImageSplitter;

// Draws directions from an environment map in latitude-longitude layout with a probability that
// follows the map's brightness, for the sky light and the portals.
//
// The map is cut into regions by brightness (ImageSplitter). A region is chosen with
// probability share = its latitude-weighted luminance over the total, and a point uniform in its
// pixel rectangle is turned into a direction. A pixel at latitude lat spans (2 pi / W)(pi / H)
// cos lat of solid angle, so the density per unit solid angle is
//     share * W * H / (area * 2 pi^2 * cos lat),
// which integrates to 1 over the sphere. Cumulative weights and densities are kept in double;
// a region of share 0 is never drawn. The sample's colour is the region's average colour.
//
// Pixel (X, Y) of a W by H map is latitude (Y - H/2) pi / H and longitude (X - W/2) 2 pi / W, the
// direction (cos lat sin lon, -cos lat cos lon, -sin lat): row 0 looks up, column W/2 along -y.
class LatLongMapSampler {
public:
    struct Sample {
        Colour colour;
        Vector direction;
        // The density per unit solid angle of the direction.
        float weight = 0;
    };

    class SampleReceiver {
    public:
        virtual void ReceiveSample(const Sample& sample) = 0;

    protected:
        ~SampleReceiver() = default;
    };

    struct Region {
        int x = 0, y = 0, width = 0, height = 0;
        long long area = 0;
        Colour averageColour;
        // Its probability: the drawn share of the total intensity.
        double share = 0;
    };

    // Null when the map gives no light to sample by (every pixel black): the densities would
    // not be numbers.
    static std::shared_ptr<LatLongMapSampler> Create(const ColourMap2D& map,
                                                     std::uint64_t regionBudget);
    ~LatLongMapSampler();
    LatLongMapSampler(const LatLongMapSampler&) = delete;
    LatLongMapSampler& operator=(const LatLongMapSampler&) = delete;

    // count samples, one ReceiveSample each, drawn with the calling thread's generators: the
    // same samples as DrawSample gives for the numbers the generators return in turn. A receiver
    // must not draw from those generators itself: numbers are taken a few draws ahead.
    void GenerateSamples(std::uint64_t count, SampleReceiver& receiver) const;
    // The sample that u (choosing the region) and u1, u2 (the point in it) give, each in [0, 1).
    Sample DrawSample(double u, double u1, double u2) const;
    // The density with which this direction is drawn; need not be unit length.
    float GetProbability(const Vector& direction) const;
    // The region u in [0, 1) picks: the first whose cumulative sum is above u.
    std::size_t ChooseRegion(double u) const;

    // With a visualisation folder set that could be made: adds a drawn sample's colour to the
    // samples image.
    void AddSampleTakenImpl(const Sample& sample, const Colour& colour) const;
    bool IsRecordingSamples() const { return visualisationFolder_.has_value(); }

    const std::vector<Region>& GetRegions() const { return regions_; }
    const std::vector<double>& GetCumulativeSums() const { return cumulative_; }
    const ImageSplitter& GetSplitter() const { return *splitter_; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }

    // Latitude and longitude of a continuous pixel position, and back.
    static Vector DirectionOfPixel(double x, double y, int width, int height);
    static Point2 PixelOfDirection(const Vector& direction, int width, int height);

private:
    LatLongMapSampler(const ColourMap2D& map, std::uint64_t regionBudget);
    void PopulateSampleRegions(std::uint64_t regionBudget);
    void BuildGuide();
    double Density(const Region& region, double cosLatitude) const;
    Sample SampleInRegion(const Region& region, double u1, double u2) const;

    const ColourMap2D& map_;
    std::unique_ptr<ImageSplitter> splitter_;
    std::vector<Region> regions_;
    // Normalised running sums of the regions' intensities; the last is 1.
    std::vector<double> cumulative_;
    // A guide table (Chen and Asau's cutpoints): guide_[j] is the first region whose sum is
    // above j / (guide_.size() - 1), so a draw searches only between two neighbouring entries
    // instead of all the sums, whose binary search missed the cache at every step.
    std::vector<std::uint32_t> guide_;
    double totalIntensity_ = 0;
    int width_ = 1;
    int height_ = 1;
    std::optional<std::string> visualisationFolder_;
    mutable std::mutex samplesTakenMutex_;
    // The samples image at the map's full size, filled as samples are taken.
    mutable std::vector<Colour> samplesTaken_;
};

} // namespace Vorel
