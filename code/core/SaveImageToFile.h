#pragma once

#include <string>

class Image;

namespace Vorel {
namespace ColourCorrection {
class ColourCorrectionManager;
}
} // namespace Vorel

// The file type written.
enum class OutputFile {
    BMP = 0,
    JPEG = 1,
    TGA = 2,
    PNG = 3,
    TIFF = 4,
    GIF = 5,
    JPEG2000 = 6,
    PBM = 7,
    PBMRaw = 8,
    PPM = 9,
    PPMRaw = 10,
    PGM = 11,
    PGMRaw = 12,
    XPM = 13,
    EXR = 14,
    HDR = 15,
};

// The pixel format written. Up to RGBA32 the channels go through the colour manager into
// bytes; RGB16 and RGBA16 into 16-bit words; RGBF and RGBAF stay linear floats.
enum class ColourFormat {
    Palette8 = 0,
    RGB565 = 1,
    RGB24 = 2,
    RGBA32 = 3,
    RGB16 = 4,
    RGBA16 = 5,
    RGBF = 6,
    RGBAF = 7,
};

namespace Vorel {

// Saving never throws and never destroys the file that was there: the new file is written
// under a temporary name and renamed over the old one only when it is complete. A failure
// gives false and one log line. A null manager means no correction.
bool SaveImageToFile(const std::wstring& path, const Image& image,
                     const ColourCorrection::ColourCorrectionManager* manager = nullptr);
bool SaveImageToFile(OutputFile fileType, ColourFormat format, const std::wstring& path,
                     const Image& image,
                     const ColourCorrection::ColourCorrectionManager* manager = nullptr);
// The path is UTF-8, like every narrow path here.
bool SaveImageToFile(const std::string& path, const Image& image,
                     const ColourCorrection::ColourCorrectionManager* manager = nullptr);
bool SaveImageToFile(OutputFile fileType, ColourFormat format, const std::string& path,
                     const Image& image,
                     const ColourCorrection::ColourCorrectionManager* manager = nullptr);

// From the last "." to the end, the dot included; empty without a dot.
std::string GetExtension(const std::string& path);
std::wstring GetExtension(const std::wstring& path);

// The floating-point formats.
bool IsHDR(ColourFormat format);

// Each byte becomes one wide character, so only ASCII survives unchanged.
std::wstring StringToWideString(const std::string& text);

} // namespace Vorel
