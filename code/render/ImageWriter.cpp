#include "render/ImageWriter.h"

#include "core/ColourCorrectionManager.h"
#include "core/Globals.h"
#include "core/LoggingOverflowHandler.h"
#include "core/Parallel.h"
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

int ToInt(std::uint64_t value) {
    if (value <= 2147483647ull)
        return static_cast<int>(value);
    LoggingOverflowHandler()(boost::numeric::cPosOverflow);
    return 2147483647;
}

} // namespace

std::unique_ptr<Image> ImageWriter::MakeImageFor(std::uint64_t width, std::uint64_t height) const {
    {
        const std::lock_guard<std::mutex> lock(lock_);
        if (image_ && ((image_->GetWidth() == width && image_->GetHeight() == height) ||
                       image_->HoldsInPlace(static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height))))
            return nullptr;
    }
    return std::make_unique<Image>(static_cast<std::uint32_t>(width),
                                   static_cast<std::uint32_t>(height));
}

void ImageWriter::TakeImage(std::unique_ptr<Image> image) {
    if (!image)
        return;
    const std::lock_guard<std::mutex> lock(lock_);
    image_ = std::move(image);
    ++changes_;
}

void ImageWriter::TakeSize(std::uint64_t width, std::uint64_t height) {
    const std::lock_guard<std::mutex> lock(lock_);
    if (image_ && (image_->GetWidth() != width || image_->GetHeight() != height))
        image_->ResetInPlace(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    ++changes_;
}

void ImageWriter::KeepSize(std::uint64_t width, std::uint64_t height) {
    if (!image_ || image_->GetWidth() != width || image_->GetHeight() != height) {
        image_ = std::make_unique<Image>(static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height));
        ++changes_;
    }
}

void ImageWriter::Keep(const Grid<Colour>& colours, const Pixel::Region& area) {
    Keep(colours, area, {});
}

void ImageWriter::Keep(const Grid<Colour>& colours, const Pixel::Region& area,
                       const std::function<void(std::uint64_t y)>& alongside) {
    const std::lock_guard<std::mutex> lock(lock_);
    KeepSize(colours.width, colours.height);
    ++changes_;
    const std::uint64_t areaWidth = area.max.x - area.min.x;
    if (areaWidth == 0)
        return;
    Image& target = *image_;
    ParallelFor(area.min.y, area.max.y, [&](unsigned long y) {
        std::memcpy(&target(static_cast<std::uint32_t>(area.min.x), static_cast<std::uint32_t>(y)),
                    &colours(area.min.x, y), areaWidth * sizeof(Colour));
        if (alongside)
            alongside(y);
    });
}

void ImageWriter::KeepAlong(const Grid<Colour>& colours, const Pixel::Region& area,
                            const std::function<void(const RowKeeper& keepRow)>& rows) {
    std::uint64_t token = 0;
    KeepComparing(colours, area, token,
                  [&rows](const RowKeeper& keepRow, const Image*) { rows(keepRow); });
}

void ImageWriter::KeepComparing(const Grid<Colour>& colours, const Pixel::Region& area,
                                std::uint64_t& token, const ComparedRows& rows) {
    const std::lock_guard<std::mutex> lock(lock_);
    KeepSize(colours.width, colours.height);
    const bool isUnchanged = token == changes_;
    token = ++changes_;
    const std::uint64_t areaWidth = area.max.x - area.min.x;
    Image& target = *image_;
    rows(
        [&](std::uint64_t y) {
            if (areaWidth > 0)
                std::memcpy(&target(static_cast<std::uint32_t>(area.min.x),
                                    static_cast<std::uint32_t>(y)),
                            &colours(area.min.x, y), areaWidth * sizeof(Colour));
        },
        isUnchanged ? &target : nullptr);
}

void ImageWriter::SetMetadata(float gamma, std::uint64_t traced) {
    const std::lock_guard<std::mutex> lock(lock_);
    if (image_)
        SetMetadataLocked(gamma, traced);
}

void ImageWriter::SetMetadataLocked(float gamma, std::uint64_t traced) {
    MetaData& metadata = image_->GetMetaData();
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
        metadata.RemoveProperty("Region");
    }
}

bool ImageWriter::Save(const std::wstring& path,
                       const ColourCorrection::ColourCorrectionManager& manager,
                       std::uint64_t traced, std::uint64_t width, std::uint64_t height,
                       const std::function<void(Image&)>& unclamped) {
    const std::lock_guard<std::mutex> lock(lock_);
    if (!image_)
        KeepSize(width, height);
    SetMetadataLocked(manager.GetDeviceGamma(), traced);
    Image copy(*image_);
    if (IsFloatingPointFile(path))
        unclamped(copy);
    ClearUnweightedMarkers(copy);
    return SaveImageToFile(path, copy, &manager);
}

MetaData ImageWriter::GetMetaData() const {
    const std::lock_guard<std::mutex> lock(lock_);
    return image_ ? image_->GetMetaData() : MetaData();
}

} // namespace Vorel
