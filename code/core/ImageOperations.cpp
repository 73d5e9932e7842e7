/*
 * Compares two images pixel by pixel and copies rectangles between images at unchanged
 * coordinates. Stitch reads four integers from the source's metadata, raises negative ones to 0
 * and leaves the copying to ImageCopy, which cuts the rectangle to both images. Metadata that is
 * missing or of the wrong length is logged, and the destination stays as it was.
 */
#include "core/ImageOperations.h"

#include "core/Image.h"
#include "core/Logstream.h"
#include "core/StringConversion.h"

#include <boost/numeric/conversion/cast.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Vorel {

namespace {

std::string NameForLog(const std::wstring& name) {
    try {
        return ToNativeLocaleString(name);
    } catch (const std::exception&) {
        return "?";
    }
}

} // namespace

// With tolerance 0.1, pixel differences of 0.05, 0.2 and 0.4 give a count of 2 and a mean of 0.3:
// pixels within the tolerance do not dilute the mean.
void CompareImages(const Image& a, const Image& b, float tolerance, unsigned& count,
                   float& meanError) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) {
        meanError = 1.0f;
        return;
    }
    count = 0;
    meanError = 0.0f;
    const std::vector<Colour>& pa = a.GetPixels();
    const std::vector<Colour>& pb = b.GetPixels();
    // Bounded by both vectors, since GetPixels lets callers resize them apart from the width and
    // height.
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        const float e = (std::fabs(pa[i].r - pb[i].r) + std::fabs(pa[i].g - pb[i].g) +
                         std::fabs(pa[i].b - pb[i].b) + std::fabs(pa[i].a - pb[i].a)) /
                        4.0f;
        // A difference equal to the tolerance passes. Until the loop ends, meanError holds the
        // sum.
        if (e > tolerance) {
            ++count;
            meanError += e;
        }
    }
    meanError = count > 0 ? meanError / static_cast<float>(count) : 0.0f;
}

void ImageCopy(Image& destination, const Image& source, const Pixel::Region& region) {
    using boost::numeric_cast;
    // The checked casts come before the clamping, so a coordinate too large for 32 bits throws
    // instead of wrapping round to a small one.
    const std::uint32_t x0 = numeric_cast<std::uint32_t>(region.min.x);
    const std::uint32_t y0 = numeric_cast<std::uint32_t>(region.min.y);
    const std::uint32_t x1 = std::min(
        {numeric_cast<std::uint32_t>(region.max.x), source.GetWidth(), destination.GetWidth()});
    const std::uint32_t y1 = std::min(
        {numeric_cast<std::uint32_t>(region.max.y), source.GetHeight(), destination.GetHeight()});
    // The maximum is exclusive. A region from 10 to 700 with a source 640 wide and a destination
    // 512 wide copies columns 10 to 511; a region that starts beyond the limit copies nothing.
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            destination(x, y) = source(x, y);
}

// No offset is applied, so the partial render must be laid out in the destination's own
// coordinates.
void Stitch(Image& destination, const Image& source) {
    std::vector<int> corners;
    if (!source.GetMetaData().GetProperty("Region", corners)) {
        Logstream::Out() << "Missing meta data in " << NameForLog(source.GetName()) << std::endl;
        return;
    }
    if (corners.size() != 4) {
        Logstream::Out() << "ImageStitch source:" << NameForLog(source.GetName()) << std::endl;
        Logstream::Out() << "incorrect region array size of" << corners.size() << " expecting 4"
                         << std::endl;
        return;
    }
    // The values come from a file: a negative corner stops at the image's edge.
    const auto coordinate = [](int value) { return std::uint64_t(std::max(value, 0)); };
    // Each corner now lies between 0 and 2147483647, for example -3 becomes 0, which the casts in
    // ImageCopy accept.
    ImageCopy(destination, source,
              Pixel::Region(coordinate(corners[0]), coordinate(corners[1]), coordinate(corners[2]),
                            coordinate(corners[3])));
}

} // namespace Vorel
