#include "render/FrameBuffer.h"

#include "core/ColourCorrectionManager.h"
#include "core/Globals.h"
#include "core/LoggingOverflowHandler.h"
#include "core/SaveImageToFile.h"
#include "render/Filter.h"
#include "render/PixelFilterFunctor.h"
#include "scene/InvalidationAccumulator.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <algorithm>
#include <cwctype>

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

// Any thread: the update lock keeps a render-thread update from writing the colours and the
// filter being read, and the lock order (update, colour manager, image) is the update's own.
bool FrameBuffer::SaveToImageFile(const std::wstring& path) {
    const std::lock_guard<std::mutex> update(updateLock);
    const CriticalSection::StLock colourLock(Globals::GetColourManagerCriticalSection());
    const std::lock_guard<std::mutex> image(imageLock);
    const ColourCorrection::ColourCorrectionManager& manager =
        Globals::GetColourManager(colourLock);
    if (!saveImage)
        saveImage = std::make_unique<Image>(static_cast<std::uint32_t>(colours.width),
                                            static_cast<std::uint32_t>(colours.height));
    SetImageMetadata(manager.GetDeviceGamma());
    Image copy(*saveImage);
    if (IsFloatingPointFile(path))
        GetImageForHDRImages(copy);
    ClearUnweightedMarkers(copy);
    return SaveImageToFile(path, copy, &manager);
}

void FrameBuffer::SetImageMetadata(float gamma) {
    MetaData& metadata = saveImage->GetMetaData();
    metadata.SetProperty("History",
                         static_cast<int>(Globals::GetMeltHistory()->Get().GetFlags()));
    metadata.SetProperty("fbsamples", ToInt(diagFrameBufferSampleCount.load()));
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

void FrameBuffer::GetImageForHDRImages(Image& image) {
    const Grid<Colour> size(image.GetWidth(), image.GetHeight());
    for (std::uint32_t y = 0; y < image.GetHeight(); ++y)
        for (std::uint32_t x = 0; x < image.GetWidth(); ++x)
            image(x, y) = CalculateFilteredColour(Pixel::Position(x, y), Element(0), true,
                                                  pixelColours, pixelColoursHDR, filter, size);
}

void FrameBuffer::ResetSaveCounters() {
    Globals::GetMeltHistory()->Reset();
    diagFrameBufferSampleCount = 0;
}

} // namespace Vorel
