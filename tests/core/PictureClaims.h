#pragma once

// Small pictures of each format the loader meets, as FreeImage writes them, and the same files
// with their header changed to claim a huge size: header bombs, which loading must refuse
// before it decodes. Shared by the tests and the fuzzers' seeds.

#include <FreeImage.h>
#include <boost/crc.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KorvaneTest {

struct PictureFormat {
    FREE_IMAGE_FORMAT format;
    const char* name;
    bool isHDR;
    unsigned bpp;
    int saveFlags;
};

// JPEG and WebP lose nothing that matters here. FreeImage writes no DDS, SGI or XBM file: those are
// written here (see HandWrittenPicture).
inline const std::vector<PictureFormat>& PictureFormats() {
    static const std::vector<PictureFormat> formats = {
        {FIF_PNG, "png", false, 32, 0},
        {FIF_JPEG, "jpg", false, 24, 0},
        {FIF_BMP, "bmp", false, 24, 0},
        {FIF_TIFF, "tif", false, 32, 0},
        {FIF_TARGA, "tga", false, 32, 0},
        {FIF_PPM, "ppm", false, 24, PNM_SAVE_RAW},
        {FIF_EXR, "exr", true, 0, 0},
        {FIF_EXR, "zip.exr", true, 0, EXR_ZIP},
        {FIF_HDR, "hdr", true, 0, 0},
        {FIF_PFM, "pfm", true, 0, 0},
        {FIF_WEBP, "webp", false, 24, WEBP_LOSSLESS},
        {FIF_GIF, "gif", false, 8, 0},
        {FIF_DDS, "dds", false, 32, 0},
        {FIF_SGI, "sgi", false, 24, 0},
        {FIF_XBM, "xbm", false, 1, 0},
    };
    return formats;
}

struct PictureBytes {
    std::vector<std::uint8_t> bytes;
    unsigned width = 0;
    unsigned height = 0;
};

namespace PictureClaimsDetail {

inline std::size_t Find(const std::vector<std::uint8_t>& bytes, const std::string& text) {
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                                [](std::uint8_t byte, char c) { return byte == std::uint8_t(c); });
    if (at == bytes.end())
        throw std::runtime_error("no \"" + text + "\" in the picture");
    return std::size_t(at - bytes.begin());
}

inline void Replace(std::vector<std::uint8_t>& bytes, const std::string& from,
                    const std::string& to) {
    const std::size_t at = Find(bytes, from);
    bytes.erase(bytes.begin() + std::ptrdiff_t(at),
                bytes.begin() + std::ptrdiff_t(at + from.size()));
    bytes.insert(bytes.begin() + std::ptrdiff_t(at), to.begin(), to.end());
}

inline void PutBig(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i)
        bytes.at(at + std::size_t(i)) = std::uint8_t(value >> (8 * (n - 1 - i)));
}

inline void PutLittle(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value,
                      int n) {
    for (int i = 0; i < n; ++i)
        bytes.at(at + std::size_t(i)) = std::uint8_t(value >> (8 * i));
}

inline std::uint32_t GetLittle(const std::vector<std::uint8_t>& bytes, std::size_t at, int n) {
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i)
        value |= std::uint32_t(bytes.at(at + std::size_t(i))) << (8 * i);
    return value;
}

} // namespace PictureClaimsDetail

// An uncompressed 32-bit DDS file, or a verbatim 8-bit RGB SGI file, with a few levels.
inline PictureBytes HandWrittenPicture(const PictureFormat& format, unsigned width,
                                       unsigned height) {
    using namespace PictureClaimsDetail;
    std::vector<std::uint8_t> b;
    const auto little = [&b](std::size_t at, std::uint32_t value) { PutLittle(b, at, value, 4); };
    const auto big16 = [&b](std::size_t at, std::uint32_t value) { PutBig(b, at, value, 2); };
    if (format.format == FIF_DDS) {
        b.assign(128 + 4 * width * height, 0);
        b[0] = 'D', b[1] = 'D', b[2] = 'S', b[3] = ' ';
        little(4, 124);    // the surface description's size
        little(8, 0x100f); // caps, height, width, pitch and pixel format are set
        little(12, height);
        little(16, width);
        little(20, 4 * width);
        little(76, 32);   // the pixel format's size
        little(80, 0x41); // RGB with alpha
        little(88, 32);
        little(92, 0x00ff0000);
        little(96, 0x0000ff00);
        little(100, 0x000000ff);
        little(104, 0xff000000);
        little(108, 0x1000); // a texture
    } else if (format.format == FIF_SGI) {
        b.assign(512 + 3 * width * height, 0);
        big16(0, 474); // the magic number; storage 0 is verbatim
        b[3] = 1;      // bytes per channel
        big16(4, 3);   // dimensions
        big16(6, width);
        big16(8, height);
        big16(10, 3); // channels
        b[19] = 255;  // the largest value
    } else if (format.format == FIF_XBM) {
        std::string text = "#define t_width " + std::to_string(width) + "\n#define t_height " +
                           std::to_string(height) + "\nstatic char t_bits[] = {\n";
        for (unsigned i = 0; i < (width + 7) / 8 * height; ++i)
            text += (i ? ", 0x" : "0x") + std::to_string(5 * i % 10) + "5";
        text += "};\n";
        return {std::vector<std::uint8_t>(text.begin(), text.end()), width, height};
    } else {
        throw std::runtime_error(std::string("FreeImage cannot write ") + format.name);
    }
    const std::size_t header = format.format == FIF_DDS ? 128 : 512;
    for (std::size_t i = header; i < b.size(); ++i)
        b[i] = std::uint8_t(7 * (i - header));
    return {b, width, height};
}

// A small picture in the format, with a few levels.
inline PictureBytes SmallPicture(const PictureFormat& format, unsigned width = 2,
                                 unsigned height = 2) {
    if (!FreeImage_FIFSupportsWriting(format.format))
        return HandWrittenPicture(format, width, height);
    struct Closer {
        void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
        void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
    };
    const std::unique_ptr<FIBITMAP, Closer> bitmap(
        format.isHDR ? FreeImage_AllocateT(FIT_RGBF, int(width), int(height))
                     : FreeImage_Allocate(int(width), int(height), int(format.bpp)));
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap.get(), int(y));
        if (format.isHDR)
            for (unsigned x = 0; x < width; ++x)
                reinterpret_cast<FIRGBF*>(line)[x] =
                    FIRGBF{0.5f * float(x), 2.0f, 0.25f * float(y)};
        else
            for (unsigned i = 0; i < width * format.bpp / 8; ++i)
                line[i] = BYTE(40 * y + 7 * i);
    }
    const std::unique_ptr<FIMEMORY, Closer> memory(FreeImage_OpenMemory());
    if (!FreeImage_SaveToMemory(format.format, bitmap.get(), memory.get(), format.saveFlags))
        throw std::runtime_error(std::string("FreeImage cannot write ") + format.name);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory.get(), &data, &size);
    return {std::vector<std::uint8_t>(data, data + size), width, height};
}

// A scanline OpenEXR file of one part made to claim 2^20 by 256 pixels (OpenEXR reads no header
// of a longer line), with as many offsets as that size has chunks, each pointing at the first
// chunk: the file still lies whole, so the layout check passes it on to the size check.
inline void ClaimingHugeOpenExr(PictureBytes& picture) {
    using namespace PictureClaimsDetail;
    std::vector<std::uint8_t>& b = picture.bytes;
    picture.width = 1u << 20;
    picture.height = 256;
    std::size_t at = 8;
    std::size_t window = 0;
    int linesPerChunk = 1;
    while (b.at(at) != 0) {
        const std::size_t name = at;
        while (b.at(at) != 0)
            ++at;
        const std::string attribute(b.begin() + std::ptrdiff_t(name),
                                    b.begin() + std::ptrdiff_t(at));
        while (b.at(++at) != 0) {
        }
        const std::size_t size = GetLittle(b, at + 1, 4);
        at += 5;
        if (attribute == "dataWindow")
            window = at;
        else if (attribute == "compression")
            linesPerChunk = b.at(at) == 3 ? 16 : 1; // ZIP, else none as FreeImage writes
        at += size;
    }
    const std::size_t table = at + 1;
    const std::uint32_t oldLines = GetLittle(b, window + 12, 4) - GetLittle(b, window + 4, 4) + 1;
    const std::size_t oldCount = (oldLines + linesPerChunk - 1) / linesPerChunk;
    const std::size_t newCount = (picture.height + linesPerChunk - 1) / linesPerChunk;
    PutLittle(b, window + 8, GetLittle(b, window, 4) + picture.width - 1, 4);
    PutLittle(b, window + 12, GetLittle(b, window + 4, 4) + picture.height - 1, 4);
    const std::uint32_t firstChunk =
        GetLittle(b, table, 4) + std::uint32_t(8 * (newCount - oldCount));
    std::vector<std::uint8_t> offsets(8 * newCount);
    for (std::size_t i = 0; i < newCount; ++i)
        PutLittle(offsets, 8 * i, firstChunk, 4);
    b.erase(b.begin() + std::ptrdiff_t(table), b.begin() + std::ptrdiff_t(table + 8 * oldCount));
    b.insert(b.begin() + std::ptrdiff_t(table), offsets.begin(), offsets.end());
}

// The picture SmallPicture wrote, its header changed to claim far more pixels than loading keeps
// (each format's own limits allowing), all else as it was. The image data is not the claim's.
inline PictureBytes ClaimingHugeSize(const PictureFormat& format, PictureBytes picture) {
    using namespace PictureClaimsDetail;
    std::vector<std::uint8_t>& b = picture.bytes;
    unsigned& w = picture.width;
    unsigned& h = picture.height;
    switch (format.format) {
    case FIF_PNG: { // IHDR's width and height, then its CRC-32
        w = h = 40000;
        PutBig(b, 16, w, 4);
        PutBig(b, 20, h, 4);
        boost::crc_32_type crc;
        crc.process_bytes(b.data() + 12, 17);
        PutBig(b, 29, crc.checksum(), 4);
        break;
    }
    case FIF_JPEG: { // the baseline frame header's lines and samples per line (libjpeg's most)
        w = h = 60000;
        const std::size_t frame = Find(b, "\xff\xc0");
        PutBig(b, frame + 5, h, 2);
        PutBig(b, frame + 7, w, 2);
        break;
    }
    case FIF_BMP: // the info header's width and height
        w = h = 100000;
        PutLittle(b, 18, w, 4);
        PutLittle(b, 22, h, 4);
        break;
    case FIF_TIFF: { // the first directory's ImageWidth and ImageLength, SHORT or LONG
        w = h = 65535;
        const std::size_t directory = GetLittle(b, 4, 4);
        for (std::size_t i = 0; i < GetLittle(b, directory, 2); ++i) {
            const std::size_t entry = directory + 2 + 12 * i;
            const std::uint32_t tag = GetLittle(b, entry, 2);
            if (tag == 256 || tag == 257)
                PutLittle(b, entry + 8, tag == 256 ? w : h,
                          GetLittle(b, entry + 2, 2) == 3 ? 2 : 4);
        }
        break;
    }
    case FIF_TARGA:
        w = h = 65535;
        PutLittle(b, 12, w, 2);
        PutLittle(b, 14, h, 2);
        break;
    case FIF_PPM:
        w = h = 40000;
        Replace(b, "P6\n2 2\n", "P6\n40000 40000\n");
        break;
    case FIF_EXR: // see ClaimingHugeOpenExr
        ClaimingHugeOpenExr(picture);
        break;
    case FIF_HDR:
        w = h = 40000;
        Replace(b, "-Y 2 +X 2\n", "-Y 40000 +X 40000\n");
        break;
    case FIF_PFM:
        w = h = 40000;
        Replace(b, "PF\n2 2\n", "PF\n40000 40000\n");
        break;
    case FIF_WEBP: { // VP8L's 14-bit width - 1 and height - 1, after its signature byte
        w = h = 16384;
        const std::size_t bits = Find(b, "VP8L") + 8 + 1;
        const std::uint32_t rest = GetLittle(b, bits, 4) & 0xf0000000u;
        PutLittle(b, bits, rest | (w - 1) | (h - 1) << 14, 4);
        break;
    }
    case FIF_GIF: { // the logical screen's and the first frame's sizes
        w = h = 65535;
        PutLittle(b, 6, w, 2);
        PutLittle(b, 8, h, 2);
        const std::size_t frame = Find(b, std::string("\x2c\0\0\0\0", 5));
        PutLittle(b, frame + 5, w, 2);
        PutLittle(b, frame + 7, h, 2);
        break;
    }
    case FIF_XBM:
        w = h = 65535;
        Replace(b, "t_width 2\n#define t_height 2", "t_width 65535\n#define t_height 65535");
        break;
    case FIF_DDS:
        w = h = 65535;
        PutLittle(b, 12, h, 4);
        PutLittle(b, 16, w, 4);
        break;
    case FIF_SGI:
        w = h = 65535;
        PutBig(b, 6, w, 2);
        PutBig(b, 8, h, 2);
        break;
    default:
        throw std::runtime_error(std::string("no claim for ") + format.name);
    }
    return picture;
}

} // namespace KorvaneTest
