#pragma once

#include <cstddef>
#include <cstdint>

namespace Vorel {

// The longest side a loaded picture keeps; a longer one is scaled down once decoded.
constexpr unsigned MaxLoadedSide = 16000;
// The most pixels a picture may claim: as many as the largest picture loading keeps. A longer
// side is decoded and scaled down, but a header claiming more is refused before its pixels are
// decoded: 68 bytes of PNG can claim 100,000 x 100,000 pixels, 40 GB to allocate and zero.
constexpr std::uint64_t MaxDecodedPixels = std::uint64_t(MaxLoadedSide) * MaxLoadedSide;

// What the picture loader learns of a file before FreeImage decodes its pixels.
struct PictureHeader {
    enum class Verdict {
        Decodable,
        Unreadable,    // empty, or too long for FreeImage's memory stream
        UnknownFormat, // no format FreeImage reads
        Damaged,       // an OpenEXR file that does not lie whole (see IsWholeOpenExr), or a GIF,
                       // DDS or SGI file that ends before its size
        TooManyPixels, // its header claims more than MaxDecodedPixels
    };
    Verdict verdict = Verdict::Unreadable;
    int format = -1;   // FreeImage's FREE_IMAGE_FORMAT, FIF_UNKNOWN until known
    int loadFlags = 0; // what FreeImage is asked to load it with
    // As claimed by a header that FreeImage's reader can read alone, or that we read for GIF, DDS
    // and SGI; else 0 by 0, and the loader judges the size once decoded.
    unsigned width = 0;
    unsigned height = 0;
};

// Every check the picture loader runs on a file's bytes before FreeImage decodes its pixels.
PictureHeader CheckPictureHeader(const unsigned char* bytes, std::size_t size);

} // namespace Vorel
