/*
 * Saves the frame buffer's colours to an image file along with metadata about the render. A save
 * refreshes the stored metadata, fills a new image through the caller's callback or by copying
 * rows, attaches the metadata, blanks unweighted pixels and hands the result to SaveImageToFile.
 * The metadata outlives a save and is shared between calls, so the public methods take lock_ and
 * the private helper expects it to be held.
 */
#include "render/ImageWriter.h"

#include "core/ColourCorrectionManager.h"
#include "core/Globals.h"
#include "core/LoggingOverflowHandler.h"
#include "core/SaveImageToFile.h"
#include "scene/InvalidationAccumulator.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <vector>

namespace Vorel {

namespace {

bool IsFloatingPointFile(const std::wstring& path) {
    std::wstring extension = GetExtension(path);
    // Lower-casing the local copy lets ".EXR" or ".Hdr" match the two literals below, dot
    // included.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return extension == L".hdr" || extension == L".exr";
}

// A pixel that no sample weighs into carries alpha -1 inside the frame buffer; files get
// transparent black instead.
void ClearUnweightedMarkers(Image& image) {
    for (std::uint32_t y = 0; y < image.GetHeight(); ++y)
        for (std::uint32_t x = 0; x < image.GetWidth(); ++x)
            if (image(x, y).a < 0)
                image(x, y) = Colour(0, 0, 0, 0);
}

// A count beyond int is reported and then capped instead of wrapping negative: 2147483647 passes
// unchanged, 2147483648 comes back as 2147483647.
int ToInt(std::uint64_t value) {
    if (value <= 2147483647ull)
        return static_cast<int>(value);
    LoggingOverflowHandler()(boost::numeric::cPosOverflow);
    return 2147483647;
}

} // namespace

void ImageWriter::SetMetadata(float gamma, std::uint64_t traced) {
    const std::lock_guard<std::mutex> lock(lock_);
    SetMetadataLocked(gamma, traced);
}

// Needs lock_ held by the caller. Save already owns it and std::mutex is not recursive, so Save
// cannot go through SetMetadata.
void ImageWriter::SetMetadataLocked(float gamma, std::uint64_t traced) {
    MetaData& metadata = metadata_;
    metadata.SetProperty("History",
                         static_cast<int>(Globals::GetMeltHistory()->Get().GetFlags()));
    metadata.SetProperty("fbsamples", ToInt(traced));
    metadata.SetProperty("Gamma", gamma);
    if (const std::optional<Pixel::Region>& region = Globals::GetRenderSettings().GetRegion()) {
        Pixel::Region ordered = *region;
        ordered.ValidateRegion();
        metadata.SetProperty("Region", std::vector<int>{static_cast<int>(ordered.min.x),
                                                        static_cast<int>(ordered.min.y),
                                                        static_cast<int>(ordered.max.x),
                                                        static_cast<int>(ordered.max.y)});
    } else {
        // metadata_ lives on between calls, so without this an earlier region would still be
        // written after the setting was cleared.
        metadata.RemoveProperty("Region");
    }
}

bool ImageWriter::Save(const std::wstring& path,
                       const ColourCorrection::ColourCorrectionManager& manager,
                       std::uint64_t traced, const Grid<Colour>& colours,
                       const std::function<void(Image&)>& unclamped) {
    const std::lock_guard<std::mutex> lock(lock_);
    SetMetadataLocked(manager.GetDeviceGamma(), traced);
    Image copy(static_cast<std::uint32_t>(colours.width),
               static_cast<std::uint32_t>(colours.height));
    if (IsFloatingPointFile(path)) {
        unclamped(copy);
    } else {
        for (std::uint32_t y = 0; y < copy.GetHeight(); ++y)
            if (copy.GetWidth() > 0)
                std::memcpy(&copy(0, y), &colours(0, y), copy.GetWidth() * sizeof(Colour));
    }
    // Set after the fill, so it replaces any metadata the callback put on the image.
    copy.GetMetaData() = metadata_;
    ClearUnweightedMarkers(copy);
    return SaveImageToFile(path, copy, &manager);
}

MetaData ImageWriter::GetMetaData() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return metadata_;
}

} // namespace Vorel
