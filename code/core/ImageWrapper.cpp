/*
 * Decodes pictures through FreeImage and copies blocks of its bitmaps into vectors of pixels, top
 * row first. LoadDIB reads a file's bytes, repeatedly if need be, and DecodeFromMemory checks the
 * header, decodes, widens single-channel data to RGB floats and shrinks sides that are too long.
 * The raw bitmaps returned belong to the caller. ScaleBitmap and ConvertToRGBA8 consume the bitmap
 * they are given, while GetSubImage and the metadata functions only borrow it. ImageInitialiser
 * counts its instances so that the library is started once and stopped once.
 */
#include "core/ImageWrapper.h"

#include "core/Colour.h"
#include "core/DefaultColourCorrection.h"
#include "core/ImageErrorLogger.h"
#include "core/Logstream.h"
#include "core/PictureHeaderCheck.h"
#include "core/RegularFile.h"
#include "core/StringConversion.h"

#include <FreeImage.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>

namespace Vorel {
namespace ImageWrapper {

// Set by constant initialisation, before any constructor of a static object runs, so the order in
// which translation units start does not matter.
int ImageInitialiser::count = 0;

namespace {

// With the pause below, a file that cannot be decoded costs at most 30 x 20 = 600 ms of requested
// waiting.
constexpr int LoadAttempts = 30;
constexpr auto RetryPause = std::chrono::milliseconds(20);

// A decoded bitmap, or none; isFinal when no later attempt can decode the same bytes.
struct Decoded {
    BitmapPtr bitmap;
    bool isFinal = false;
};

// Closes only the stream; the bytes it wraps still belong to the caller's vector.
struct MemoryCloser {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};

// A 16-bit unsigned 65535 becomes 1 and a signed -32767 becomes -1. The division is done in double
// because a float cannot hold every 32-bit integer exactly.
template <typename Sample> float ScalarToFloat(Sample value) {
    if constexpr (std::is_floating_point_v<Sample>)
        return static_cast<float>(value);
    else
        return static_cast<float>(static_cast<double>(value) /
                                  static_cast<double>(std::numeric_limits<Sample>::max()));
}

// Sample must match the type of the source bitmap, and the target must be FIT_RGBF of the same
// size. Both store their rows in the same order, so y needs no flip here.
template <typename Sample> void CopyScalarRows(FIBITMAP* from, FIBITMAP* to) {
    const unsigned width = FreeImage_GetWidth(from);
    const unsigned height = FreeImage_GetHeight(from);
    for (unsigned y = 0; y < height; ++y) {
        // Asked for on each row, because FreeImage pads its scan lines and one row need not start
        // where the last one's pixels end.
        const Sample* in = reinterpret_cast<const Sample*>(FreeImage_GetScanLine(from, y));
        FIRGBF* out = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(to, y));
        for (unsigned x = 0; x < width; ++x) {
            const float v = ScalarToFloat(in[x]);
            out[x] = FIRGBF{v, v, v};
        }
    }
}

// FreeImage cannot turn single-channel 16-bit, 32-bit or float bitmaps (bump maps, mostly) into
// 32-bit ones, so they would fail to load. Integer samples are scaled by their type's maximum,
// as FreeImage does for 16 bits; float samples are kept.
BitmapPtr PromoteScalarToRGBF(BitmapPtr bitmap) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap.get());
    if (type != FIT_UINT16 && type != FIT_INT16 && type != FIT_UINT32 && type != FIT_INT32 &&
        type != FIT_FLOAT && type != FIT_DOUBLE)
        return bitmap;
    // When this fails the source is unloaded too, as the parameter owns it, and the load counts as
    // failed.
    BitmapPtr promoted(FreeImage_AllocateT(FIT_RGBF, static_cast<int>(GetWidth(bitmap.get())),
                                           static_cast<int>(GetHeight(bitmap.get()))));
    if (!promoted)
        return nullptr;
    switch (type) {
    case FIT_UINT16:
        CopyScalarRows<std::uint16_t>(bitmap.get(), promoted.get());
        break;
    case FIT_INT16:
        CopyScalarRows<std::int16_t>(bitmap.get(), promoted.get());
        break;
    case FIT_UINT32:
        CopyScalarRows<std::uint32_t>(bitmap.get(), promoted.get());
        break;
    case FIT_INT32:
        CopyScalarRows<std::int32_t>(bitmap.get(), promoted.get());
        break;
    case FIT_FLOAT:
        CopyScalarRows<float>(bitmap.get(), promoted.get());
        break;
    // Only FIT_DOUBLE is left, after the test at the top.
    default:
        CopyScalarRows<double>(bitmap.get(), promoted.get());
        break;
    }
    // The new bitmap starts without metadata; without this GetXMPMetaData would find no packet in
    // a promoted picture.
    FreeImage_CloneMetadata(promoted.get(), bitmap.get());
    return promoted;
}

// Bits of dx in the even positions, bits of dy in the odd ones.
std::size_t MortonIndex(unsigned dx, unsigned dy) {
    std::size_t index = 0;
    // For dx = 3 and dy = 1, dx sets bits 0 and 2 and dy sets bit 1, which gives 7. Sixteen rounds
    // cover offsets up to 65535, hence the side limit of 65536 in AcceptsRequest.
    for (unsigned bit = 0; bit < 16; ++bit) {
        index |= std::size_t((dx >> bit) & 1u) << (2 * bit);
        index |= std::size_t((dy >> bit) & 1u) << (2 * bit + 1);
    }
    return index;
}

// 64 & 63 is 0, but 96 & 95 is 64. Zero would pass the bit test and needs its own.
bool IsPowerOfTwo(unsigned n) {
    return n != 0 && (n & (n - 1)) == 0;
}

// Morton order only addresses a square block of a power-of-two side (up to the 16-bit offsets
// it interleaves) that starts inside the bitmap; anything else would write past the block.
bool AcceptsRequest(FIBITMAP* bitmap, unsigned x0, unsigned y0, unsigned w, unsigned h,
                    bool morton) {
    if (!morton)
        return true;
    // A 64 x 64 block is accepted and a 48 x 48 one refused. The block may still reach past the
    // right or bottom edge; CopyBlock reads only the part inside.
    return w == h && IsPowerOfTwo(w) && w <= 65536 && x0 < FreeImage_GetWidth(bitmap) &&
           y0 < FreeImage_GetHeight(bitmap);
}

// Shared by both GetSubImage functions: readPixel turns column x of a scan line into a texel, so
// this loop needs to know nothing of the bitmap's layout. Callers must have checked the request
// and the pixel type.
template <typename Texel, typename ReadPixel>
void CopyBlock(FIBITMAP* bitmap, unsigned x0, unsigned y0, unsigned w, unsigned h,
               std::vector<Texel>& out, bool morton, const Texel& fill, ReadPixel readPixel) {
    const Pixel::Region inside = ClampSubImageRegion(bitmap, x0, y0, w, h, out, fill);
    const unsigned height = FreeImage_GetHeight(bitmap);
    for (unsigned y = unsigned(inside.min.y); y < inside.max.y; ++y) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y));
        for (unsigned x = unsigned(inside.min.x); x < inside.max.x; ++x) {
            // Counted from the requested corner, not the clamped one, so pixels keep their place
            // in the block. With x0 = 10, y0 = 20 and w = 4, pixel (12, 21) goes to 1 * 4 + 2 = 6.
            const std::size_t index =
                morton ? MortonIndex(x - x0, y - y0) : std::size_t(y - y0) * w + (x - x0);
            out[index] = readPixel(line, x);
        }
    }
}

// For the log only: a path with a character that has no multibyte form cannot name a file.
std::string PrintablePath(const std::wstring& path) {
    std::string text;
    // Converted one character at a time, so that one bad character costs a single question mark
    // and the rest stays readable.
    for (const wchar_t c : path) {
        try {
            text += ToNativeLocaleString(std::wstring(1, c));
        } catch (const std::exception&) {
            text += '?';
        }
    }
    return text;
}

Decoded DecodeFromMemory(const std::vector<unsigned char>& bytes) {
    // The header is judged before FreeImage sees the bytes, so an excessive size is refused before
    // memory is allocated for its pixels.
    const PictureHeader header = CheckPictureHeader(bytes.data(), bytes.size());
    switch (header.verdict) {
    case PictureHeader::Verdict::Decodable:
        break;
    case PictureHeader::Verdict::UnknownFormat:
        // Not final: LoadDIB reads the file again, and its contents may have changed by then.
        Logstream::Out().TimeStamp("Unknown image format or file not found.");
        return {};
    case PictureHeader::Verdict::TooManyPixels:
        Logstream::Out().TimeStamp("Image too large: the file claims " +
                                   std::to_string(header.width) + " x " +
                                   std::to_string(header.height) + " pixels, more than " +
                                   std::to_string(MaxDecodedPixels));
        // A header is whole before any pixel is written, so its claim stands on every attempt.
        return {nullptr, true};
    default:
        return {};
    }
    // FreeImage only reads through the pointer; its interface is not const-correct.
    std::unique_ptr<FIMEMORY, MemoryCloser> memory(
        FreeImage_OpenMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())));
    if (!memory)
        return {};
    BitmapPtr bitmap(FreeImage_LoadFromMemory(static_cast<FREE_IMAGE_FORMAT>(header.format),
                                              memory.get(), header.loadFlags));
    if (!bitmap)
        return {};
    // Promoted here so that both loading paths deliver types which Image::Load can convert.
    bitmap = PromoteScalarToRGBF(std::move(bitmap));
    if (!bitmap)
        return {};
    const unsigned width = GetWidth(bitmap.get());
    const unsigned height = GetHeight(bitmap.get());
    // Each side is limited on its own, so a picture with one side too long changes its
    // proportions. ScaleBitmap takes the released bitmap, and if it fails the null result counts
    // as a failed decode.
    if (width > MaxLoadedSide || height > MaxLoadedSide)
        return {BitmapPtr(ScaleBitmap(bitmap.release(), std::min(width, MaxLoadedSide),
                                      std::min(height, MaxLoadedSide)))};
    return {std::move(bitmap)};
}

} // namespace

void BitmapUnloader::operator()(FIBITMAP* bitmap) const {
    FreeImage_Unload(bitmap);
}

void InitialiseLibrary() {
    FreeImage_Initialise(FALSE);
}

void DeinitialiseLibrary() {
    FreeImage_DeInitialise();
}

// With three instances the count goes 0, 1, 2, 3 and only the first step starts the library; on
// the way down only the step from 1 to 0 stops it.
ImageInitialiser::ImageInitialiser() {
    if (count++ == 0)
        InitialiseLibrary();
}

ImageInitialiser::~ImageInitialiser() {
    if (--count == 0)
        DeinitialiseLibrary();
}

// Returns a bitmap the caller must unload, or null after logging the path.
FIBITMAP* LoadDIB(const std::wstring& path) {
    std::string nativePath;
    try {
        nativePath = ToNativeLocaleString(path);
    } catch (const std::exception&) {
        // A path without a native form cannot be opened, so there is nothing to retry.
        Logstream::Out().TimeStamp("An error occured while reading: [" + PrintablePath(path) + "]");
        return nullptr;
    }
    for (int attempt = 0; attempt < LoadAttempts; ++attempt) {
        std::vector<unsigned char> bytes;
        // The whole file is read afresh on each attempt, so a later one sees what was written in
        // between.
        const ReadOutcome outcome = ReadRegularFile(nativePath, bytes);
        // Waiting would not help here, so the remaining attempts are skipped, as they are for a
        // final verdict below.
        if (outcome == ReadOutcome::NotAFile)
            break;
        if (outcome == ReadOutcome::Empty)
            continue;
        if (outcome == ReadOutcome::Read) {
            Decoded decoded = DecodeFromMemory(bytes);
            if (decoded.bitmap)
                return decoded.bitmap.release();
            if (decoded.isFinal)
                break;
        }
        std::this_thread::sleep_for(RetryPause);
    }
    Logstream::Out().TimeStamp("An error occured while reading: [" + nativePath + "]");
    return nullptr;
}

// One attempt is enough, as the bytes in memory do not change between tries.
FIBITMAP* LoadDIBFromMemory(const std::vector<unsigned char>& bytes) {
    return DecodeFromMemory(bytes).bitmap.release();
}

// On false, out is left untouched, because each refusal comes before CopyBlock is called.
bool GetSubImage(FIBITMAP* bitmap, unsigned x0, unsigned y0, unsigned w, unsigned h,
                 std::vector<Colour>& out, bool morton,
                 const ColourCorrection::ColourCorrectionManager* manager) {
    if (bitmap == nullptr || !AcceptsRequest(bitmap, x0, y0, w, h, morton))
        return false;
    // Stands in for a null manager, so the pixel loop needs no test. It must outlive toLinear,
    // which refers to it.
    const ColourCorrection::DefaultColourCorrection identity;
    const ColourCorrection::ColourCorrectionManager& toLinear =
        manager != nullptr ? *manager : identity;
    const Colour fill(0.0f, 0.0f, 0.0f, 1.0f);
    // Joins two steps for each pixel: read gives the stored channels as floats, and the manager
    // makes them linear. The fill colour does not pass through the manager.
    auto convert = [&](auto read) {
        CopyBlock(bitmap, x0, y0, w, h, out, morton, fill, [&](const BYTE* line, unsigned x) {
            return toLinear.BitmapInToLinearColour(read(line, x));
        });
    };
    switch (FreeImage_GetImageType(bitmap)) {
    case FIT_BITMAP:
        if (FreeImage_GetBPP(bitmap) != 32)
            return false;
        convert([](const BYTE* line, unsigned x) {
            const BYTE* p = line + 4 * std::size_t(x);
            // The FI_RGBA constants give each channel's place in the platform's byte order. A byte
            // of 255 becomes 1 and 51 becomes 0.2.
            return Colour(p[FI_RGBA_RED] / 255.0f, p[FI_RGBA_GREEN] / 255.0f,
                          p[FI_RGBA_BLUE] / 255.0f, p[FI_RGBA_ALPHA] / 255.0f);
        });
        return true;
    case FIT_RGB16:
        convert([](const BYTE* line, unsigned x) {
            const FIRGB16& p = reinterpret_cast<const FIRGB16*>(line)[x];
            // These pixels carry no alpha, so they are opaque.
            return Colour(p.red / 65535.0f, p.green / 65535.0f, p.blue / 65535.0f, 1.0f);
        });
        return true;
    case FIT_RGBA16:
        convert([](const BYTE* line, unsigned x) {
            const FIRGBA16& p = reinterpret_cast<const FIRGBA16*>(line)[x];
            return Colour(p.red / 65535.0f, p.green / 65535.0f, p.blue / 65535.0f,
                          p.alpha / 65535.0f);
        });
        return true;
    case FIT_RGBF:
        convert([](const BYTE* line, unsigned x) {
            const FIRGBF& p = reinterpret_cast<const FIRGBF*>(line)[x];
            // Float channels are not scaled or clamped, so values above 1 reach the manager as
            // they are.
            return Colour(p.red, p.green, p.blue, 1.0f);
        });
        return true;
    case FIT_RGBAF:
        convert([](const BYTE* line, unsigned x) {
            const FIRGBAF& p = reinterpret_cast<const FIRGBAF*>(line)[x];
            return Colour(p.red, p.green, p.blue, p.alpha);
        });
        return true;
    default:
        return false;
    }
}

// Keeps the stored bytes: the manager is ignored and no colour correction takes place.
// Floating-point and 16-bit bitmaps are refused.
bool GetSubImage(FIBITMAP* bitmap, unsigned x0, unsigned y0, unsigned w, unsigned h,
                 std::vector<Colour8>& out, bool morton,
                 const ColourCorrection::ColourCorrectionManager*) {
    if (bitmap == nullptr || !AcceptsRequest(bitmap, x0, y0, w, h, morton))
        return false;
    // Reading any other layout as four bytes a pixel would run past the scan lines.
    if (FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 32)
        return false;
    CopyBlock(bitmap, x0, y0, w, h, out, morton, Colour8(0u), [](const BYTE* line, unsigned x) {
        const BYTE* p = line + 4 * std::size_t(x);
        // Red goes into the top byte and alpha into the lowest: (255, 128, 0, 255) gives
        // 0xFF8000FF. The casts come before the shifts because a byte would otherwise be promoted
        // to a signed int, whose sign bit a shift by 24 can reach.
        return Colour8(std::uint32_t(p[FI_RGBA_RED]) << 24 | std::uint32_t(p[FI_RGBA_GREEN]) << 16 |
                       std::uint32_t(p[FI_RGBA_BLUE]) << 8 | std::uint32_t(p[FI_RGBA_ALPHA]));
    });
    return true;
}

unsigned GetWidth(FIBITMAP* bitmap) {
    return FreeImage_GetWidth(bitmap);
}

unsigned GetHeight(FIBITMAP* bitmap) {
    return FreeImage_GetHeight(bitmap);
}

// Unloads the given bitmap even when scaling fails and returns null, so the caller must not use or
// free it afterwards.
FIBITMAP* ScaleBitmap(FIBITMAP* bitmap, unsigned width, unsigned height) {
    BitmapPtr source(bitmap);
    return FreeImage_Rescale(source.get(), static_cast<int>(width), static_cast<int>(height),
                             FILTER_BOX);
}

// Consumes its argument as ScaleBitmap does; the result is a separate bitmap that the caller must
// free.
FIBITMAP* ConvertToRGBA8(FIBITMAP* bitmap) {
    BitmapPtr source(bitmap);
    return FreeImage_ConvertTo32Bits(source.get());
}

void FreeBitmap(FIBITMAP* bitmap) {
    if (bitmap != nullptr)
        FreeImage_Unload(bitmap);
}

// The same four types that Image::Load reads without converting to 32 bits. A single-channel
// bitmap that was not promoted counts as LDR.
bool IsHDR(FIBITMAP* bitmap) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    return type == FIT_RGB16 || type == FIT_RGBA16 || type == FIT_RGBF || type == FIT_RGBAF;
}

bool IsLDR(FIBITMAP* bitmap) {
    return !IsHDR(bitmap);
}

bool ShouldLoadTextureWithGammaCorrection(FIBITMAP* bitmap) {
    return IsLDR(bitmap);
}

// The tag stays the bitmap's property, so it is not deleted here. On false, packet keeps its old
// value.
bool GetXMPMetaData(FIBITMAP* bitmap, std::string& packet) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_XMP, bitmap, "XMLPacket", &tag) || tag == nullptr)
        return false;
    const char* value = static_cast<const char*>(FreeImage_GetTagValue(tag));
    if (value == nullptr)
        return false;
    // The stored length counts a terminating zero that a damaged file may not have.
    packet.assign(value, ::strnlen(value, FreeImage_GetTagLength(tag)));
    return true;
}

bool SetXMPMetaData(FIBITMAP* bitmap, const std::string& packet) {
    struct TagDeleter {
        void operator()(FITAG* tag) const { FreeImage_DeleteTag(tag); }
    };
    // FreeImage_SetMetadata stores a copy of the tag, so this one is deleted on return.
    std::unique_ptr<FITAG, TagDeleter> tag(FreeImage_CreateTag());
    if (!tag)
        return false;
    // Counts the terminating zero: a packet of 3 characters is stored with length 4.
    const DWORD length = static_cast<DWORD>(packet.size() + 1);
    FreeImage_SetTagKey(tag.get(), "XMLPacket");
    FreeImage_SetTagType(tag.get(), FIDT_ASCII);
    FreeImage_SetTagLength(tag.get(), length);
    FreeImage_SetTagCount(tag.get(), length);
    // Must follow the type, length and count, because FreeImage uses them to copy the value.
    FreeImage_SetTagValue(tag.get(), packet.c_str());
    FreeImage_SetMetadata(FIMD_XMP, bitmap, "XMLPacket", tag.get());
    return true;
}

} // namespace ImageWrapper
} // namespace Vorel
