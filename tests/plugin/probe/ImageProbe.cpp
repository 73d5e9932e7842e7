// Prints an image's pixels for the plug-in's end-to-end suites, which have no image reader of
// their own: "<width> <height>", then one line per pixel, rows from the top, "r g b a" as
// floats (8-bit channels divided by 255, 16-bit ones by 65535). Exits 1 with a message when the
// file cannot be read.
#include <FreeImage.h>

#include <cstdio>
#include <memory>

namespace {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

void PrintPixel(double r, double g, double b, double a) {
    std::printf("%.9g %.9g %.9g %.9g\n", r, g, b, a);
}

bool PrintRow(FIBITMAP* bitmap, unsigned y) {
    const unsigned width = FreeImage_GetWidth(bitmap);
    const BYTE* row = FreeImage_GetScanLine(bitmap, int(y));
    switch (FreeImage_GetImageType(bitmap)) {
    case FIT_RGBAF:
        for (unsigned x = 0; x < width; ++x) {
            const auto& p = reinterpret_cast<const FIRGBAF*>(row)[x];
            PrintPixel(p.red, p.green, p.blue, p.alpha);
        }
        return true;
    case FIT_RGBF:
        for (unsigned x = 0; x < width; ++x) {
            const auto& p = reinterpret_cast<const FIRGBF*>(row)[x];
            PrintPixel(p.red, p.green, p.blue, 1);
        }
        return true;
    case FIT_BITMAP: {
        if (FreeImage_GetBPP(bitmap) != 32)
            return false;
        for (unsigned x = 0; x < width; ++x) {
            const BYTE* p = row + 4 * x;
            PrintPixel(p[FI_RGBA_RED] / 255.0, p[FI_RGBA_GREEN] / 255.0, p[FI_RGBA_BLUE] / 255.0,
                       p[FI_RGBA_ALPHA] / 255.0);
        }
        return true;
    }
    case FIT_RGBA16:
        for (unsigned x = 0; x < width; ++x) {
            const auto& p = reinterpret_cast<const FIRGBA16*>(row)[x];
            PrintPixel(p.red / 65535.0, p.green / 65535.0, p.blue / 65535.0, p.alpha / 65535.0);
        }
        return true;
    default:
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 1;
    }
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(argv[1], 0);
    Bitmap bitmap(format == FIF_UNKNOWN ? nullptr : FreeImage_Load(format, argv[1], 0));
    if (!bitmap) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    if (FreeImage_GetImageType(bitmap.get()) == FIT_BITMAP && FreeImage_GetBPP(bitmap.get()) != 32)
        bitmap.reset(FreeImage_ConvertTo32Bits(bitmap.get()));
    const unsigned height = FreeImage_GetHeight(bitmap.get());
    std::printf("%u %u\n", FreeImage_GetWidth(bitmap.get()), height);
    // FreeImage keeps the bottom row first.
    for (unsigned y = height; y-- > 0;)
        if (!PrintRow(bitmap.get(), y)) {
            std::fprintf(stderr, "unsupported pixel type in %s\n", argv[1]);
            return 1;
        }
    return 0;
}
