/*
 * Turns an image into a FreeImage bitmap of the wanted pixel format and writes it to the target by
 * way of a temporary file. The overloads without a type pick one from the extension, and every
 * save ends in the wide-path overload with an explicit type and format. That one checks the pair,
 * has MakeBitmap convert the pixels and has WriteBitmap attach metadata, encode and commit.
 * Integer formats pass through the colour manager and are clamped to [0, 1]; float formats are
 * copied unchanged. Failures come back as a null bitmap or a WriteResult.
 */
#include "core/SaveImageToFile.h"

#include "core/DefaultColourCorrection.h"
#include "core/FreeImageStreamIO.h"
#include "core/Image.h"
#include "core/ImageErrorLogger.h"
#include "core/ImageWrapper.h"
#include "core/Logstream.h"
#include "core/ReplacingFile.h"
#include "core/StringConversion.h"
#include "core/XMPSerializer.h"

#include <FreeImage.h>

#include <cmath>
#include <fstream>

namespace Vorel {

namespace {

using ImageWrapper::BitmapPtr;

struct FileTypeInfo {
    FREE_IMAGE_FORMAT format;
    int flags;
};

// Indexed by the value of OutputFile, so the order must follow that enum: PNG is 3 and finds
// FIF_PNG in the fourth entry.
const FileTypeInfo FileTypes[] = {
    {FIF_BMP, 0},    {FIF_JPEG, JPEG_QUALITYSUPERB},
    {FIF_TARGA, 0},  {FIF_PNG, 0},
    {FIF_TIFF, 0},   {FIF_GIF, 0},
    {FIF_J2K, 0},    {FIF_PBM, 0},
    {FIF_PBMRAW, 0}, {FIF_PPM, 0},
    {FIF_PPMRAW, 0}, {FIF_PGM, 0},
    {FIF_PGMRAW, 0}, {FIF_XPM, 0},
    {FIF_EXR, 0},    {FIF_HDR, 0},
};

void LogLine(const std::string& message) {
    Logstream::Out().TimeStamp(message);
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Types 0 to 13 run from BMP to XPM, so EXR and HDR accept only the float formats, while TIFF
// accepts every format. An accepted type is also a valid index into FileTypes, which WriteBitmap
// relies on.
bool IsAllowed(OutputFile fileType, ColourFormat format) {
    const int type = static_cast<int>(fileType);
    switch (format) {
    case ColourFormat::Palette8:
    case ColourFormat::RGB565:
    case ColourFormat::RGB24:
    case ColourFormat::RGBA32:
        return type >= 0 && type <= 13;
    case ColourFormat::RGB16:
    case ColourFormat::RGBA16:
        return fileType == OutputFile::PNG || fileType == OutputFile::TIFF;
    case ColourFormat::RGBF:
    case ColourFormat::RGBAF:
        return fileType == OutputFile::TIFF || fileType == OutputFile::EXR ||
               fileType == OutputFile::HDR;
    }
    return false;
}

// [0, 1] with NaN at the top, so a broken sample shows as white rather than as an arbitrary
// integer.
float Unit(float x) {
    // The test is negated because every comparison with NaN is false: NaN takes this branch along
    // with values above 1 and positive infinity.
    if (!(x <= 1.0f))
        return 1.0f;
    return x > 0.0f ? x : 0.0f;
}

// The first clamp keeps the manager's input within [0, 1], so highlights above 1 are clipped, not
// compressed. Alpha goes through the same steps as the colours.
Colour ToFileColour(const Colour& linear,
                    const ColourCorrection::ColourCorrectionManager& manager) {
    const Colour c = manager.LinearToBitmapOutColour(
        Colour(Unit(linear.r), Unit(linear.g), Unit(linear.b), Unit(linear.a)));
    // Clamped again: the float to integer conversion must stay in range whatever the manager.
    return Colour(Unit(c.r), Unit(c.g), Unit(c.b), Unit(c.a));
}

// Rounds to the nearest step for c in [0, 1]: 0.5 gives 128, and 1 gives 255.5, which is cut to
// 255.
BYTE ToByte(float c) {
    return static_cast<BYTE>(c * 255.0f + 0.5f);
}

WORD ToWord(float c) {
    return static_cast<WORD>(c * 65535.0f);
}

// Fills a 32-bit bitmap first and lets FreeImage derive the smaller formats from it. The result is
// null if the allocation or a conversion fails.
BitmapPtr MakeEightBit(const Image& image, ColourFormat format,
                       const ColourCorrection::ColourCorrectionManager& manager) {
    const unsigned width = image.GetWidth();
    const unsigned height = image.GetHeight();
    BitmapPtr rgba(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 32,
                                      FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
    if (!rgba)
        return nullptr;
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(rgba.get(), static_cast<int>(height - 1 - y));
        for (unsigned x = 0; x < width; ++x) {
            const Colour c = ToFileColour(image(x, y), manager);
            BYTE* p = line + 4 * std::size_t(x);
            // The byte order of a 32-bit pixel depends on the platform, hence FreeImage's index
            // constants instead of 0 to 3.
            p[FI_RGBA_RED] = ToByte(c.r);
            p[FI_RGBA_GREEN] = ToByte(c.g);
            p[FI_RGBA_BLUE] = ToByte(c.b);
            p[FI_RGBA_ALPHA] = ToByte(c.a);
        }
    }
    switch (format) {
    case ColourFormat::Palette8: {
        // The NNQUANT quantiser takes 24-bit input, so alpha is dropped first. A failed conversion
        // gives a null result instead of reaching the quantiser.
        const BitmapPtr rgb(FreeImage_ConvertTo24Bits(rgba.get()));
        return BitmapPtr(rgb ? FreeImage_ColorQuantize(rgb.get(), FIQ_NNQUANT) : nullptr);
    }
    case ColourFormat::RGB565:
        return BitmapPtr(FreeImage_ConvertTo16Bits565(rgba.get()));
    case ColourFormat::RGB24:
        return BitmapPtr(FreeImage_ConvertTo24Bits(rgba.get()));
    // Of the formats MakeBitmap sends here, only RGBA32 is left, and the bitmap already has that
    // layout.
    default:
        return BitmapPtr(FreeImage_Clone(rgba.get()));
    }
}

// Writes the words straight into the final bitmap, with lines flipped as in MakeEightBit; null if
// the allocation fails.
BitmapPtr MakeSixteenBit(const Image& image, bool withAlpha,
                         const ColourCorrection::ColourCorrectionManager& manager) {
    const unsigned width = image.GetWidth();
    const unsigned height = image.GetHeight();
    BitmapPtr bitmap(FreeImage_AllocateT(withAlpha ? FIT_RGBA16 : FIT_RGB16,
                                         static_cast<int>(width), static_cast<int>(height)));
    if (!bitmap)
        return nullptr;
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap.get(), static_cast<int>(height - 1 - y));
        for (unsigned x = 0; x < width; ++x) {
            const Colour c = ToFileColour(image(x, y), manager);
            // The struct must match the type allocated above: a pixel takes 8 bytes with alpha and
            // 6 without, so a mismatch would misplace pixels or run past the line.
            if (withAlpha)
                reinterpret_cast<FIRGBA16*>(line)[x] =
                    FIRGBA16{ToWord(c.r), ToWord(c.g), ToWord(c.b), ToWord(c.a)};
            else
                reinterpret_cast<FIRGB16*>(line)[x] =
                    FIRGB16{ToWord(c.r), ToWord(c.g), ToWord(c.b)};
        }
    }
    return bitmap;
}

// Takes no manager and does not clamp: negative values, values above 1, infinities and NaN all
// reach the bitmap, and OverflowsHalf later looks at them for EXR.
BitmapPtr MakeFloat(const Image& image, bool withAlpha) {
    const unsigned width = image.GetWidth();
    const unsigned height = image.GetHeight();
    BitmapPtr bitmap(FreeImage_AllocateT(withAlpha ? FIT_RGBAF : FIT_RGBF, static_cast<int>(width),
                                         static_cast<int>(height)));
    if (!bitmap)
        return nullptr;
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap.get(), static_cast<int>(height - 1 - y));
        for (unsigned x = 0; x < width; ++x) {
            const Colour& c = image(x, y);
            if (withAlpha)
                reinterpret_cast<FIRGBAF*>(line)[x] = FIRGBAF{c.r, c.g, c.b, c.a};
            else
                reinterpret_cast<FIRGBF*>(line)[x] = FIRGBF{c.r, c.g, c.b};
        }
    }
    return bitmap;
}

BitmapPtr MakeBitmap(const Image& image, ColourFormat format,
                     const ColourCorrection::ColourCorrectionManager& manager) {
    switch (format) {
    case ColourFormat::RGB16:
        return MakeSixteenBit(image, false, manager);
    case ColourFormat::RGBA16:
        return MakeSixteenBit(image, true, manager);
    case ColourFormat::RGBF:
        return MakeFloat(image, false);
    case ColourFormat::RGBAF:
        return MakeFloat(image, true);
    // The four formats of up to 32 bits; MakeEightBit tells them apart itself.
    default:
        return MakeEightBit(image, format, manager);
    }
}

// Half floats, OpenEXR's default, end at 65,504: a brighter finite value would be written as an
// infinity. Such a picture is written with 32-bit channels; any other keeps the smaller file.
bool OverflowsHalf(FIBITMAP* bitmap) {
    constexpr float HalfMax = 65504.0f;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const std::size_t channels = type == FIT_RGBAF ? 4 : type == FIT_RGBF ? 3 : 0;
    const std::size_t count = channels * FreeImage_GetWidth(bitmap);
    for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); ++y) {
        const float* line = reinterpret_cast<const float*>(FreeImage_GetScanLine(bitmap, int(y)));
        // Infinities are passed over: a half can hold one, so wider channels would gain nothing.
        for (std::size_t i = 0; i < count; ++i)
            if (std::fabs(line[i]) > HalfMax && std::isfinite(line[i]))
                return true;
    }
    return false;
}

// A metadata failure is kept apart only for its own log message; the caller returns false for it
// too.
enum class WriteResult { Written, MetaDataFailed, Failed };

// Attaches metadata for JPEG, PNG and TIFF only, and does so before any file is created, so a
// failure there leaves nothing to remove. Standard exceptions from either step become a result
// here.
WriteResult WriteBitmap(OutputFile fileType, FIBITMAP* bitmap, const MetaData& metaData,
                        const std::wstring& path) {
    if (fileType == OutputFile::JPEG || fileType == OutputFile::PNG ||
        fileType == OutputFile::TIFF) {
        try {
            std::string packet;
            XMPSerializer::Save(metaData, packet);
            if (!ImageWrapper::SetXMPMetaData(bitmap, packet))
                return WriteResult::MetaDataFailed;
        } catch (const std::exception&) {
            return WriteResult::MetaDataFailed;
        }
    }
    try {
        // Declared before the stream, so on an early return the stream is closed first and the
        // uncommitted temporary file is removed after it.
        ReplacingFile file(ToNativeLocaleString(path));
        std::fstream stream(file.GetTemporaryPath(),
                            std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
        if (!stream.good())
            return WriteResult::Failed;
        const FileTypeInfo& info = FileTypes[static_cast<int>(fileType)];
        int flags = info.flags;
        if (fileType == OutputFile::EXR && OverflowsHalf(bitmap))
            flags |= EXR_FLOAT;
        if (!FreeImage_SaveToHandle(info.format, bitmap, GetFreeImageStreamIO(), &stream, flags))
            return WriteResult::Failed;
        // The stream buffers: a full disk shows only when the buffer reaches the file.
        stream.flush();
        stream.close();
        // The fail state persists, so this one test covers both the flush and the close. It must
        // come before Commit, which would otherwise put a cut-off file in the target's place.
        if (stream.fail())
            return WriteResult::Failed;
        file.Commit();
        return WriteResult::Written;
    } catch (const std::exception&) {
        return WriteResult::Failed;
    }
}

// One body for narrow and wide paths; "shot.0001.exr" gives ".exr".
template <typename String> String ExtensionOf(const String& path) {
    const auto dot = path.rfind('.');
    return dot == String::npos ? String() : path.substr(dot);
}

} // namespace

// Compares the extension without regard to ASCII case, so ".PNG" matches ".png". An unknown or
// absent extension is logged and gives false before the image is looked at.
bool SaveImageToFile(const std::wstring& path, const Image& image,
                     const ColourCorrection::ColourCorrectionManager* manager) {
    std::string extension;
    // Plain narrowing could turn a foreign letter into an ASCII one: U+0165 would become 0x65, an
    // "e". The "?" matches no entry in the table.
    for (const wchar_t c : GetExtension(path))
        extension += c < 0x80 ? static_cast<char>(c) : '?';
    extension = Lower(extension);
    struct Choice {
        const char* extension;
        ColourFormat format;
        OutputFile fileType;
    };
    // Each pair must also pass IsAllowed, or the save is refused as an invalid type. Types without
    // a row, such as JPEG2000 or PPM, can be written only through the overload that names the
    // type.
    static const Choice choices[] = {
        {".gif", ColourFormat::Palette8, OutputFile::GIF},
        {".jpg", ColourFormat::RGB24, OutputFile::JPEG},
        {".jpeg", ColourFormat::RGB24, OutputFile::JPEG},
        {".bmp", ColourFormat::RGBA32, OutputFile::BMP},
        {".tga", ColourFormat::RGBA32, OutputFile::TGA},
        {".png", ColourFormat::RGBA16, OutputFile::PNG},
        {".tif", ColourFormat::RGBA16, OutputFile::TIFF},
        {".tiff", ColourFormat::RGBA16, OutputFile::TIFF},
        {".hdr", ColourFormat::RGBF, OutputFile::HDR},
        {".exr", ColourFormat::RGBAF, OutputFile::EXR},
    };
    for (const Choice& choice : choices)
        if (extension == choice.extension)
            return SaveImageToFile(choice.fileType, choice.format, path, image, manager);
    LogLine("SaveImageToFile: Unrecognized image file format");
    return false;
}

bool SaveImageToFile(OutputFile fileType, ColourFormat format, const std::wstring& path,
                     const Image& image, const ColourCorrection::ColourCorrectionManager* manager) {
    ImageWrapper::InstallImageErrorLogger();
    if (!image.IsValid()) {
        LogLine("SaveImageToFile: Invalid image");
        return false;
    }
    // Must precede WriteBitmap, which uses the type as an array index without checking it.
    if (!IsAllowed(fileType, format)) {
        LogLine("SaveImageToFile: Invalid image type");
        return false;
    }
    // Stays alive until the function returns, so the reference handed to MakeBitmap is valid even
    // when the caller gave no manager.
    const ColourCorrection::DefaultColourCorrection identity;
    const BitmapPtr bitmap = MakeBitmap(image, format, manager != nullptr ? *manager : identity);
    const WriteResult result = bitmap
                                   ? WriteBitmap(fileType, bitmap.get(), image.GetMetaData(), path)
                                   : WriteResult::Failed;
    if (result == WriteResult::MetaDataFailed) {
        LogLine("SaveImage: Failed to set meta data");
        return false;
    }
    if (result == WriteResult::Failed) {
        LogLine("SaveImageToFile: Image save failed");
        return false;
    }
    return true;
}

bool SaveImageToFile(const std::string& path, const Image& image,
                     const ColourCorrection::ColourCorrectionManager* manager) {
    return SaveImageToFile(ToWideStringFromUTF8String(path), image, manager);
}

bool SaveImageToFile(OutputFile fileType, ColourFormat format, const std::string& path,
                     const Image& image, const ColourCorrection::ColourCorrectionManager* manager) {
    return SaveImageToFile(fileType, format, ToWideStringFromUTF8String(path), image, manager);
}

std::string GetExtension(const std::string& path) {
    return ExtensionOf(path);
}

std::wstring GetExtension(const std::wstring& path) {
    return ExtensionOf(path);
}

// Relies on the enum's order: RGBA16 is 5, RGBF 6 and RGBAF 7. An integer format added after them
// would wrongly count as floating point.
bool IsHDR(ColourFormat format) {
    return static_cast<int>(format) > 5;
}

std::wstring StringToWideString(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    // Where char is signed, a byte such as 0xE9 is negative and would widen to a wrong value;
    // going through unsigned char gives 0xE9.
    for (const char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

} // namespace Vorel
