#pragma once

#include "core/ColourCorrectionManager.h"
#include "core/CurveTable.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Vorel {
namespace ColourCorrection {

// A LUT file that cannot be used; the message says why.
class LutLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Display correction through per-channel curves read from a LUT text file. Files written and
// bitmaps read stay linear.
class LUTColourCorrection : public ColourCorrectionManager {
public:
    // Throws LutLoadError when the file cannot be used.
    explicit LUTColourCorrection(const std::wstring& path);

    Colour LinearToDeviceColour(const Colour& c) const override;
    Colour LinearToBitmapOutColour(const Colour& c) const override { return c; }
    Colour BitmapInToLinearColour(const Colour& c) const override { return c; }
    Colour BitmapInToLinearColour(const Colour8& c) const override;
    Colour ReverseBitmapIn(const Colour& c) const override { return c; }
    float GetBitmapInputGamma() const override { return 1.0f; }
    float GetDeviceGamma() const override { return 1.0f; }
    // Only the same object: reloading a file always installs it again, so edits take effect.
    bool operator==(const ColourCorrectionManager& other) const override { return &other == this; }

    const std::wstring& GetPath() const { return path_; }
    std::uint16_t GetOutputMaximum() const { return outputMaximum_; }
    std::uint16_t GetInputMaximum() const { return inputMaximum_; }
    const CurveTable& GetRed() const { return red_; }
    const CurveTable& GetGreen() const { return green_; }
    const CurveTable& GetBlue() const { return blue_; }

private:
    void LoadLUT();

    std::wstring path_;
    std::uint16_t outputMaximum_ = 0;
    std::uint16_t inputMaximum_ = 0;
    CurveTable red_;
    CurveTable green_;
    CurveTable blue_;
};

} // namespace ColourCorrection
} // namespace Vorel
