#pragma once

#include "core/Colour.h"
#include "core/CurveTable.h"

namespace Vorel {
namespace ColourCorrection {

// Per-channel curves that texture output modifiers apply to red, green and blue; alpha is kept.
class ColourConversionTable {
public:
    virtual ~ColourConversionTable() = default;
    virtual Colour Convert(const Colour& c) const = 0;
    // Equal only to a table of the same kind with curves of equal entries.
    virtual bool operator==(const ColourConversionTable& other) const = 0;
};

// No curve: the colour as it is.
class DefaultColourConversionTable : public ColourConversionTable {
public:
    Colour Convert(const Colour& c) const override { return c; }
    bool operator==(const ColourConversionTable& other) const override;
};

// One curve for red, green and blue.
class ColourConversionTableMono : public ColourConversionTable {
public:
    explicit ColourConversionTableMono(const CurveTable& curve) : curve_(curve) {}

    Colour Convert(const Colour& c) const override;
    bool operator==(const ColourConversionTable& other) const override;

private:
    CurveTable curve_;
};

// A curve for each of red, green and blue.
class ColourConversionTableRGB : public ColourConversionTable {
public:
    ColourConversionTableRGB(const CurveTable& red, const CurveTable& green, const CurveTable& blue)
        : red_(red), green_(green), blue_(blue) {}

    Colour Convert(const Colour& c) const override;
    bool operator==(const ColourConversionTable& other) const override;

private:
    CurveTable red_;
    CurveTable green_;
    CurveTable blue_;
};

} // namespace ColourCorrection
} // namespace Vorel
