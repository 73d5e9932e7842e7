/*
 * Paints an ImageSplitter's map, regions or weighted luminance, or a grid of summed samples, into
 * an image and saves it. The splitter's helper sets the image size, so region corners and pixels
 * lie on the same grid and need no scaling. The pictures that show one value per region share a
 * path: a small function turns a leaf into a colour and FillLeaves paints it over the leaf's
 * rectangle.
 */
#include "lights/SplitVisualizer.h"

#include "core/Image.h"
#include "core/SaveImageToFile.h"
#include "lights/ImageSplitter.h"

#include <algorithm>
#include <functional>

namespace Vorel::SplitVisualizer {

namespace {

Image Blank(const ImageSplitter& splitter) {
    return Image(std::uint32_t(splitter.GetHelper().width),
                 std::uint32_t(splitter.GetHelper().height));
}

Colour Grey(float v) {
    return Colour(v, v, v, 1);
}

// The region's pixels, both far edges included; a later region overwrites a shared border.
void Fill(Image& image, const RectangularRegion& r, const Colour& c) {
    const int w = int(image.GetWidth()), h = int(image.GetHeight());
    const int xe = r.x1 < w ? r.x1 : w - 1;
    const int ye = r.y1 < h ? r.y1 : h - 1;
    if (r.x0 >= xe || r.y0 >= ye)
        return;
    for (int y = r.y0; y <= ye; ++y)
        for (int x = r.x0; x <= xe; ++x)
            image(x, y) = c;
}

// Outlines the region in lines one pixel wide. A far edge at the image's width is pulled back to
// the last column: with 8 columns, x1 = 8 is drawn in column 7.
void OverlayCorners(Image& image, const RectangularRegion& r, const Colour& c) {
    const int w = int(image.GetWidth()), h = int(image.GetHeight());
    const int xe = std::clamp(r.x1, 0, w - 1), ye = std::clamp(r.y1, 0, h - 1);
    if (r.x0 == xe || r.y0 == ye)
        return;
    for (int x = r.x0; x < xe; ++x) {
        image(x, r.y0) = c;
        image(x, ye) = c;
    }
    for (int y = r.y0; y < ye; ++y) {
        image(xe, y) = c;
        image(r.x0, y) = c;
    }
}

bool FillLeaves(const std::string& path, const ImageSplitter& splitter,
                const std::function<Colour(const SubImage&)>& colourOf) {
    Image image = Blank(splitter);
    for (const SubImage* leaf : splitter.GetSplits())
        Fill(image, leaf->region, colourOf(*leaf));
    return SaveImageToFile(path, image);
}

} // namespace

bool VisualizeSplit(const std::string& path, const ImageSplitter& splitter) {
    Image image = Blank(splitter);
    const TextureMap2DSATHelper& helper = splitter.GetHelper();
    for (int y = 0; y < helper.height; ++y)
        for (int x = 0; x < helper.width; ++x)
            image(x, y) = helper.Evaluate(x, y);
    const Colour red(1, 0, 0, 1);
    for (const SubImage* leaf : splitter.GetSplits()) {
        OverlayCorners(image, leaf->region, red);
        Colour& p = image(std::clamp(leaf->splitX, 0, helper.width - 1),
                          std::clamp(leaf->splitY, 0, helper.height - 1));
        // Halves the pixel and adds 1 to red, so the mark shows on the map and on an outline
        // alike: a grey of 0.4 becomes (1.2, 0.2, 0.2), an outline pixel (1.5, 0, 0).
        p = Colour(p.r * 0.5f + 1.0f, p.g * 0.5f, p.b * 0.5f, p.a);
    }
    return SaveImageToFile(path, image);
}

bool VisualizeSplitIntensities(const std::string& path, const ImageSplitter& splitter) {
    return FillLeaves(path, splitter, [](const SubImage& s) { return Grey(float(s.intensity)); });
}

bool VisualizeSplitAverageColour(const std::string& path, const ImageSplitter& splitter) {
    return FillLeaves(path, splitter, [](const SubImage& s) { return s.averageColour; });
}

// The first pass finds the largest variance, the second shows each leaf as a fraction of it: 2
// against a largest of 8 is drawn at 0.25.
bool VisualizeSplitVariance(const std::string& path, const ImageSplitter& splitter) {
    float largest = 0;
    for (const SubImage* leaf : splitter.GetSplits())
        largest = std::max(largest, leaf->variance);
    return FillLeaves(path, splitter, [largest](const SubImage& s) {
        // With hardly any variance the ratio would be noise or 0 / 0, so such a map comes out
        // black.
        return Grey(largest < 0.001f ? 0.0f : s.variance / largest);
    });
}

bool VisualizeSplitContrast(const std::string& path, const ImageSplitter& splitter) {
    return FillLeaves(path, splitter, [](const SubImage& s) { return Grey(s.contrast); });
}

bool VisualizeGreyScale(const std::string& path, const ImageSplitter& splitter) {
    Image image = Blank(splitter);
    for (int y = 0; y < splitter.GetHelper().height; ++y)
        for (int x = 0; x < splitter.GetHelper().width; ++x)
            image(x, y) = Grey(splitter.GetTable().GreyValue(x, y));
    return SaveImageToFile(path, image);
}

bool VisualizeSamplesTaken(const std::string& path, const std::vector<Colour>& samples, int width,
                           int height) {
    // The sign tests come first because a negative size would wrap to a huge number in the cast.
    // The product is taken in std::size_t so that it cannot overflow an int. A 4 by 2 picture
    // needs exactly 8 entries, and pixel (1, 1) is entry 5.
    if (width <= 0 || height <= 0 || samples.size() != std::size_t(width) * std::size_t(height))
        return false;
    Image image{std::uint32_t(width), std::uint32_t(height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Colour& s = samples[std::size_t(y) * std::size_t(width) + x];
            image(x, y) = Colour(s.r, s.g, s.b, image(x, y).a);
        }
    return SaveImageToFile(path, image);
}

} // namespace Vorel::SplitVisualizer
