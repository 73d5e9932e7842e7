#pragma once

#include "core/Colour.h"
#include "core/ColourConversionTable.h"

#include <memory>

namespace Vorel {

class OutputModifier;

// The last stage of a bitmap lookup: tone curve, level, offset, output amount, inversion, clamp
// and alpha from the colour, in that order. Read-only while workers apply it.
class OutputModify {
public:
    // No curve, clamp on, invert and alpha-from-RGB off, amount 1, offset 0, level 1.
    OutputModify();
    explicit OutputModify(const OutputModifier& modifier);

    Colour Apply(const Colour& c) const;
    float Apply(float x) const;

    // The same kind of table with the same curves, and every number and flag equal (bump
    // amount included, though the stage does not use it).
    friend bool operator==(const OutputModify& a, const OutputModify& b);

private:
    std::unique_ptr<ColourCorrection::ColourConversionTable> table_;
    bool clamp_ = true;
    bool invert_ = false;
    bool alphaFromRGB_ = false;
    float outputAmount_ = 1;
    float rgbOffset_ = 0;
    float rgbLevel_ = 1;
    float bumpAmount_ = 1;
};

} // namespace Vorel
