#pragma once

#include "core/ImageInitialiser.h"
#include "core/Pixel.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FIBITMAP;

namespace Vorel {

class Colour;
class Colour8;

namespace ColourCorrection {
class ColourCorrectionManager;
}

// The operations on FreeImage bitmaps that the image loader and the texture cache share.
// A function that returns a bitmap hands it to the caller; one that takes a bitmap to convert,
// rescale or load from unloads it.
namespace ImageWrapper {

struct BitmapUnloader {
    void operator()(FIBITMAP* bitmap) const;
};
using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapUnloader>;

void InitialiseLibrary();
void DeinitialiseLibrary();

FIBITMAP* LoadDIB(const std::wstring& path);
FIBITMAP* LoadDIBFromMemory(const std::vector<unsigned char>& bytes);

// Copies the w by h block at (x0, y0), top row first, into `out`, resized to w * h when its
// size differs. Only the part inside the bitmap is written. With `morton` the block must be a
// square of a power of two and the texels go in Morton order.
bool GetSubImage(FIBITMAP* bitmap, unsigned x0, unsigned y0, unsigned w, unsigned h,
                 std::vector<Colour>& out, bool morton,
                 const ColourCorrection::ColourCorrectionManager* manager);
bool GetSubImage(FIBITMAP* bitmap, unsigned x0, unsigned y0, unsigned w, unsigned h,
                 std::vector<Colour8>& out, bool morton,
                 const ColourCorrection::ColourCorrectionManager* manager);

unsigned GetWidth(FIBITMAP* bitmap);
unsigned GetHeight(FIBITMAP* bitmap);

// Sizes `out` to w * h (new entries take `fill`) and returns the part of the requested block
// that lies inside the bitmap; a block that starts outside it gives a region without area.
template <typename Texel>
Pixel::Region ClampSubImageRegion(FIBITMAP* bitmap, unsigned x0, unsigned y0, unsigned w,
                                  unsigned h, std::vector<Texel>& out, const Texel& fill) {
    const std::size_t size = std::size_t(w) * h;
    if (out.size() != size)
        out.resize(size, fill);
    const std::uint64_t x1 = std::min<std::uint64_t>(GetWidth(bitmap), std::uint64_t(x0) + w);
    const std::uint64_t y1 = std::min<std::uint64_t>(GetHeight(bitmap), std::uint64_t(y0) + h);
    if (x0 >= x1 || y0 >= y1)
        return Pixel::Region(x0, y0, x0, y0);
    return Pixel::Region(x0, y0, x1, y1);
}

FIBITMAP* ScaleBitmap(FIBITMAP* bitmap, unsigned width, unsigned height);
FIBITMAP* ConvertToRGBA8(FIBITMAP* bitmap);
void FreeBitmap(FIBITMAP* bitmap);

bool IsHDR(FIBITMAP* bitmap);
bool IsLDR(FIBITMAP* bitmap);
bool ShouldLoadTextureWithGammaCorrection(FIBITMAP* bitmap);

bool GetXMPMetaData(FIBITMAP* bitmap, std::string& packet);
bool SetXMPMetaData(FIBITMAP* bitmap, const std::string& packet);

} // namespace ImageWrapper
} // namespace Vorel
