/*
 * Holds a picture as a vector of linear colours with its size, name, flags and metadata, and fills
 * it from a file, a memory buffer or a FreeImage bitmap. The path and buffer loads first reset the
 * picture through StartLoad, then decode and hand the bitmap to the third Load, which owns it from
 * then on. That one reads the metadata, sizes the pixels and has GetSubImage convert them, and
 * valid_ records the outcome.
 */
#include "core/Image.h"

#include "core/HugePages.h"
#include "core/ImageErrorLogger.h"
#include "core/ImageWrapper.h"
#include "core/Logstream.h"
#include "core/StringConversion.h"
#include "core/XMPError.h"

#include <FreeImage.h>

#include <cassert>
#include <utility>

struct Image::ImagePrivateInternals {
    MetaData metaData;
};

namespace {

const Vorel::Colour OpaqueBlack(0.0f, 0.0f, 0.0f, 1.0f);

// Load calls this inside its catch block, where a second exception from the conversion would
// escape.
std::string NameForLog(const std::wstring& name) {
    try {
        return Vorel::ToNativeLocaleString(name);
    } catch (const std::exception&) {
        return "?";
    }
}

} // namespace

Image::Image() : internals_(std::make_unique<ImagePrivateInternals>()) {}

// The frame buffer makes its kept picture at every new size, in the render's time (RenderBench,
// Headless/1, first_ms). Filled on one thread, the fresh pages of a first 512 x 512 image in a
// process took 27 to 96 ms to fault in on a loaded virtual machine; mapped on the worker team
// first, 10 to 21 ms.
Image::Image(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), valid_(true),
      internals_(std::make_unique<ImagePrivateInternals>()) {
    // Widened before multiplying: 70000 x 70000 is 4.9 billion, beyond 32 bits.
    const std::size_t count = std::size_t(width) * height;
    pixels_.reserve(count);
    // This must stand between reserve and assign: reserve fixes the storage without writing to it,
    // and assign then fills that same storage, as count is within its capacity.
    Vorel::PopulateFreshPages(pixels_.data(), count * sizeof(Vorel::Colour));
    pixels_.assign(count, OpaqueBlack);
}

// Fresh storage costs its page faults again, as the constructor's comment says; the frame
// buffer's first size holds a 512 x 512 picture, which had taken 4 to 9 ms of the first render
// of a process at that size (RenderBench, Headless/1, first iteration).
void Image::ResetInPlace(std::uint32_t width, std::uint32_t height) {
    assert(HoldsInPlace(width, height));
    // Within capacity, assign reuses the storage. Only the product counts: storage for 512 x 512
    // also takes 1024 x 256, both 262144 pixels.
    pixels_.assign(std::size_t(width) * height, OpaqueBlack);
    width_ = width;
    height_ = height;
    name_.clear();
    loadedHDR_ = false;
    valid_ = true;
    internals_->metaData = MetaData();
}

// The outcome of Load is dropped here, so callers ask IsValid. Delegating to Image() first gives
// Load the internals it writes metadata into.
Image::Image(const std::wstring& path,
             const Vorel::ColourCorrection::ColourCorrectionManager* manager)
    : Image() {
    Load(path, manager);
}

// The internals are copied, not shared, so editing one image's metadata leaves the other's alone.
// The source's pointer must not be null, which the constructors and the move keep true.
Image::Image(const Image& other)
    : width_(other.width_), height_(other.height_), pixels_(other.pixels_), name_(other.name_),
      loadedHDR_(other.loadedHDR_), valid_(other.valid_),
      internals_(std::make_unique<ImagePrivateInternals>(*other.internals_)) {}

Image::Image(Image&& other) : Image() {
    *this = std::move(other);
}

Image& Image::operator=(const Image& other) {
    if (this != &other) {
        // The copy is finished before this image changes, so running out of memory leaves it as it
        // was.
        Image copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Image& Image::operator=(Image&& other) {
    if (this == &other)
        return *this;
    // Allocated first, as it may throw and both images are still whole here. The source receives
    // it below, so GetMetaData stays usable on a moved-from image.
    auto fresh = std::make_unique<ImagePrivateInternals>();
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    pixels_ = std::move(other.pixels_);
    other.pixels_.clear();
    name_ = std::move(other.name_);
    other.name_.clear();
    loadedHDR_ = std::exchange(other.loadedHDR_, false);
    valid_ = std::exchange(other.valid_, false);
    internals_ = std::exchange(other.internals_, std::move(fresh));
    return *this;
}

// Defaulted here and not in the header because unique_ptr needs the complete ImagePrivateInternals
// to delete it.
Image::~Image() = default;

void Image::DestroyContents() {
    // Clearing keeps the capacity, so HoldsInPlace still answers for the old storage.
    pixels_.clear();
    name_.clear();
    width_ = 0;
    height_ = 0;
    loadedHDR_ = false;
    valid_ = false;
}

MetaData& Image::GetMetaData() {
    return internals_->metaData;
}

const MetaData& Image::GetMetaData() const {
    return internals_->metaData;
}

void Image::StartLoad(std::wstring name) {
    Vorel::ImageWrapper::InstallImageErrorLogger();
    if (!pixels_.empty())
        DestroyContents();
    // Set after DestroyContents, which clears the name. It stays when decoding fails.
    name_ = std::move(name);
}

bool Image::Load(const std::wstring& path,
                 const Vorel::ColourCorrection::ColourCorrectionManager* manager) {
    StartLoad(path);
    FIBITMAP* bitmap = Vorel::ImageWrapper::LoadDIB(path);
    return bitmap != nullptr && Load(bitmap, manager);
}

bool Image::Load(const std::vector<unsigned char>& fileContents,
                 const Vorel::ColourCorrection::ColourCorrectionManager* manager) {
    StartLoad(L"<memory buffer>");
    FIBITMAP* bitmap = Vorel::ImageWrapper::LoadDIBFromMemory(fileContents);
    return bitmap != nullptr && Load(bitmap, manager);
}

bool Image::Load(FIBITMAP* bitmap,
                 const Vorel::ColourCorrection::ColourCorrectionManager* manager) {
    using namespace Vorel::ImageWrapper;
    // Owned from here on, so each way out unloads the bitmap.
    BitmapPtr source(bitmap);
    if (!source)
        return false;

    std::string packet;
    GetXMPMetaData(source.get(), packet);
    try {
        XMPSerializer::Load(packet, GetMetaData());
    } catch (const std::exception& error) {
        // A damaged packet costs the metadata, not the picture.
        Vorel::Logstream::Out().TimeStamp("Ignoring the meta data of " + NameForLog(name_) + ": " +
                                          error.what());
    }

    width_ = Vorel::ImageWrapper::GetWidth(source.get());
    height_ = Vorel::ImageWrapper::GetHeight(source.get());
    pixels_.resize(std::size_t(width_) * height_, OpaqueBlack);

    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(source.get());
    // Single-channel 16-bit, 32-bit and float files also arrive here as FIT_RGBF, because the
    // decoder promotes them, and so count as HDR.
    if (type == FIT_RGB16 || type == FIT_RGBA16 || type == FIT_RGBF || type == FIT_RGBAF) {
        loadedHDR_ = true;
        valid_ = GetSubImage(source.get(), 0, 0, width_, height_, pixels_, false, manager);
        return valid_;
    }
    loadedHDR_ = false;
    // GetSubImage takes standard bitmaps only at 32 bits a pixel, so palette and 24-bit pictures
    // are converted first. A failed conversion gives null and an invalid image.
    const BitmapPtr converted(FreeImage_ConvertTo32Bits(source.get()));
    valid_ =
        converted && GetSubImage(converted.get(), 0, 0, width_, height_, pixels_, false, manager);
    return valid_;
}

// For example (0.2, 0.1, 0, 0.5) becomes (0.4, 0.2, 0, 0.5). The test for zero keeps infinities
// and NaN out of the result.
void UndoPremultipliedAlpha(Vorel::Colour& c) {
    if (c.a == 0.0f) {
        c = Vorel::Colour(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    c.r /= c.a;
    c.g /= c.a;
    c.b /= c.a;
}
