#include "core/PictureHeaderCheck.h"

#include "core/ImageWrapper.h"
#include "core/OpenExrCheck.h"

#include <FreeImage.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>
#include <memory>
#include <optional>

namespace Vorel {

namespace {

struct MemoryCloser {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};

struct Size {
    unsigned width;
    unsigned height;
};

unsigned Little(const unsigned char* at, int n) {
    unsigned value = 0;
    for (int i = 0; i < n; ++i)
        value |= unsigned(at[i]) << (8 * i);
    return value;
}

unsigned Big(const unsigned char* at, int n) {
    unsigned value = 0;
    for (int i = 0; i < n; ++i)
        value = value << 8 | at[i];
    return value;
}

// FreeImage allocates the first frame at its image descriptor's size, or at the logical screen's
// when asked to play the file back; the descriptor follows the colour table and any extensions.
std::optional<Size> GifSize(const unsigned char* bytes, std::size_t size, int loadFlags) {
    if (size < 13)
        return std::nullopt;
    const Size screen{Little(bytes + 6, 2), Little(bytes + 8, 2)};
    std::size_t at = 13;
    if (bytes[10] & 0x80)
        at += 3u << ((bytes[10] & 7) + 1);
    while (at < size && bytes[at] == 0x21) {
        at += 2;
        while (at < size && bytes[at] != 0)
            at += 1 + std::size_t(bytes[at]);
        ++at;
    }
    if (at + 9 > size || bytes[at] != 0x2c)
        return std::nullopt;
    const Size frame{Little(bytes + at + 5, 2), Little(bytes + at + 7, 2)};
    return loadFlags & GIF_PLAYBACK ? screen : frame;
}

// An XBM file is C text: "#define <name>_width <n>" and "#define <name>_height <n>" lines come
// before the bits, and FreeImage allocates from them before it reads a bit.
std::optional<Size> XbmSize(const unsigned char* bytes, std::size_t size) {
    std::optional<unsigned> width;
    std::optional<unsigned> height;
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    std::istringstream lines(text);
    std::string line;
    while ((!width || !height) && std::getline(lines, line)) {
        std::istringstream words(line);
        std::string define;
        std::string name;
        unsigned long value = 0;
        if (!(words >> define >> name >> value) || define != "#define")
            continue;
        const std::size_t underscore = name.rfind('_');
        const std::string what = underscore == std::string::npos ? name : name.substr(underscore + 1);
        const unsigned clamped =
            unsigned(std::min<unsigned long>(value, std::numeric_limits<unsigned>::max()));
        if (what == "width")
            width = clamped;
        else if (what == "height")
            height = clamped;
    }
    if (!width || !height)
        return std::nullopt;
    return Size{*width, *height};
}

// The size FreeImage allocates for a format whose reader cannot read its header alone, read from
// a header that states it simply; nothing for a header that ends before it.
std::optional<Size> StatedSize(FREE_IMAGE_FORMAT format, const unsigned char* bytes,
                               std::size_t size, int loadFlags) {
    switch (format) {
    case FIF_GIF:
        return GifSize(bytes, size, loadFlags);
    case FIF_DDS: // after "DDS ", the surface description's size, flags, height and width
        if (size < 20)
            return std::nullopt;
        return Size{Little(bytes + 16, 4), Little(bytes + 12, 4)};
    case FIF_SGI: { // a single line when the dimension says 1, as FreeImage reads it
        if (size < 10)
            return std::nullopt;
        const unsigned height = Big(bytes + 4, 2) == 1 ? 1 : Big(bytes + 8, 2);
        return Size{Big(bytes + 6, 2), height};
    }
    case FIF_XBM:
        return XbmSize(bytes, size);
    default:
        return std::nullopt;
    }
}

bool IsStatedInHeader(FREE_IMAGE_FORMAT format) {
    return format == FIF_GIF || format == FIF_DDS || format == FIF_SGI || format == FIF_XBM;
}

} // namespace

PictureHeader CheckPictureHeader(const unsigned char* bytes, std::size_t size) {
    using Verdict = PictureHeader::Verdict;
    PictureHeader header;
    if (size == 0 || size > std::numeric_limits<DWORD>::max())
        return header;
    // FreeImage only reads through the pointer; its interface is not const-correct.
    const std::unique_ptr<FIMEMORY, MemoryCloser> memory(
        FreeImage_OpenMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size)));
    if (!memory)
        return header;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory.get(), 0);
    header.format = format;
    if (format == FIF_UNKNOWN) {
        header.verdict = Verdict::UnknownFormat;
        return header;
    }
    // FreeImage's OpenEXR reader never returns on some damaged files (see IsWholeOpenExr).
    if (format == FIF_EXR && !IsWholeOpenExr(bytes, size)) {
        header.verdict = Verdict::Damaged;
        return header;
    }
    header.loadFlags = format == FIF_JPEG ? JPEG_ACCURATE : 0;
    header.verdict = Verdict::Decodable;
    if (IsStatedInHeader(format)) {
        const std::optional<Size> stated = StatedSize(format, bytes, size, header.loadFlags);
        if (!stated) {
            header.verdict = Verdict::Damaged;
            return header;
        }
        header.width = stated->width;
        header.height = stated->height;
    } else {
        if (!FreeImage_FIFSupportsNoPixels(format))
            return header;
        const ImageWrapper::BitmapPtr claim(
            FreeImage_LoadFromMemory(format, memory.get(), header.loadFlags | FIF_LOAD_NOPIXELS));
        if (!claim)
            return header;
        header.width = FreeImage_GetWidth(claim.get());
        header.height = FreeImage_GetHeight(claim.get());
    }
    if (std::uint64_t(header.width) * header.height > MaxDecodedPixels)
        header.verdict = Verdict::TooManyPixels;
    return header;
}

} // namespace Vorel
