#pragma once

#include "interface/Map.h"
#include "interface/TextureBlocks.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The map kinds. Each streams the Map base first, then its own fields.

namespace Vorel::Interface::Maps {

class Checker : public Map {
public:
    Colour colour1{0, 0, 0, 1};
    Colour colour2{0, 0, 0, 1};
    // Width of the blend across square edges.
    float softness = 0;

    Checker() : Map(get_subclass_code<Checker>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, colour1, colour2, softness);
    }
};

// A bitmap texture. The stream order of the four selectors differs from their member order.
class Texture2D : public Map {
public:
    std::wstring filePath;
    // 0 mean of red, green and blue; 1 alpha; else 0.
    std::uint32_t monoChannel = 0;
    // 0 the texel's colour, 1 its alpha in all three channels, else black.
    std::uint32_t rgbSource = 0;
    // 2 takes the nearest texel unfiltered.
    std::uint32_t filtering = 0;
    // 0 the texel's alpha, 1 the mean of red, green and blue, else 1.
    std::uint32_t alphaSource = 0;
    bool skipAlphaScale = false;
    BitmapCropPlacementInfo crop;
    OutputModifier output;

    Texture2D() : Map(get_subclass_code<Texture2D>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, filePath, filtering, monoChannel, rgbSource, alphaSource,
                     skipAlphaScale, crop, output);
    }
};

class Noise : public Map {
public:
    Colour colour1{0, 0, 0, 1};
    Colour colour2{0, 0, 0, 1};
    float phase = 0;
    float size = 25;
    float levels = 3;
    float thresholdHigh = 1;
    float thresholdLow = 0;
    // 0 regular, 1 fractal, 2 turbulence.
    std::uint32_t noiseType = 0;

    Noise() : Map(get_subclass_code<Noise>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, colour1, colour2, phase, size, levels, thresholdHigh, thresholdLow,
                     noiseType);
    }
};

// Layers of maps with masks, two slots per layer.
class Composite : public Map {
public:
    std::vector<std::int32_t> layerModes;
    std::vector<float> layerOpacities;

    Composite() : Map(get_subclass_code<Composite>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, layerModes, layerOpacities);
    }
};

class RgbMultiply : public Map {
public:
    // Alpha of the product: 0 from the first map, 1 from the second, 2 the product of both.
    std::uint32_t alphaMode = 0;

    RgbMultiply() : Map(get_subclass_code<RgbMultiply>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, alphaMode);
    }
};

class Mix : public Map {
public:
    float amount = 0;
    float curveLower = 0.3f;
    float curveUpper = 0.7f;
    bool useCurve = false;
    Colour colour1{1, 1, 1, 1};
    Colour colour2{1, 1, 1, 1};

    Mix() : Map(get_subclass_code<Mix>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, amount, curveLower, curveUpper, useCurve, colour1, colour2);
    }
};

class Mask : public Map {
public:
    bool invertMask = false;

    Mask() : Map(get_subclass_code<Mask>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, invertMask);
    }
};

// gain * max(base, 0) ^ (input * exponent) per channel.
class Exponential : public Map {
public:
    float gain = 1;
    float base = 2;
    float exponent = 1;

    Exponential() : Map(get_subclass_code<Exponential>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, gain, base, exponent);
    }
};

// The renderer builds no map from it, only a placeholder node under its id.
class GradientRamp : public Map {
public:
    std::uint32_t rampValue1 = 0;
    std::uint32_t rampValue2 = 0;

    GradientRamp() : Map(get_subclass_code<GradientRamp>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, rampValue1, rampValue2);
    }
};

// Swirl, Marble, PerlinMarble and Tile are carried for their parameters; the renderer's nodes
// for them evaluate to white. Each starts with two colours.
class Swirl : public Map {
public:
    Colour colour1{0, 0, 0, 1};
    Colour colour2{0, 0, 0, 1};
    std::array<float, 8> values{0, 0, 0, 0.5f, 0.5f, 0, 0, 0};
    std::uint32_t integerValue = 4;
    float finalValue = 0;

    Swirl() : Map(get_subclass_code<Swirl>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, colour1, colour2, values, integerValue, finalValue);
    }
};

class Marble : public Map {
public:
    Colour colour1{0, 0, 0, 1};
    Colour colour2{1, 1, 1, 1};
    std::array<float, 2> values{0, 0};

    Marble() : Map(get_subclass_code<Marble>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, colour1, colour2, values);
    }
};

class PerlinMarble : public Map {
public:
    Colour colour1{0, 0, 0, 1};
    Colour colour2{1, 1, 1, 1};
    std::array<float, 4> values{0, 8, 0.85f, 0.7f};

    PerlinMarble() : Map(get_subclass_code<PerlinMarble>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, colour1, colour2, values);
    }
};

// The tile counts and the last four fields travel in another order than they are declared.
class Tile : public Map {
public:
    Colour colour1{1, 1, 1, 1};
    Colour colour2{0, 0, 0, 1};
    bool patternFlag1 = false;
    bool patternFlag2 = false;
    std::array<float, 11> patternValues{0, 0, 0, 0.5f, 0.5f, 0.5f, 0, 0.05f, 0, 1, 1};
    float tileValue1 = 0;
    float tileValue2 = 0;
    bool tileFlag1 = false;
    bool tileFlag2 = false;
    std::uint32_t tileCountA = 2;
    std::uint32_t tileCountB = 2;

    Tile() : Map(get_subclass_code<Tile>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, colour1, colour2, patternFlag1, patternFlag2, patternValues,
                     tileCountB, tileCountA, tileValue1, tileValue2, tileFlag1, tileFlag2);
    }
};

class Constant : public Map {
public:
    Colour colour{0, 0, 0, 1};

    Constant() : Map(get_subclass_code<Constant>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, colour);
    }
};

// A variable form: curveMode 0 sends two linear values, any other mode the curve with only the
// table columns its channel flags select.
class ColourCorrectionMap : public Map {
public:
    // Percentages and a hue in degrees; the map node scales them.
    std::array<float, 15> corrections{};
    std::uint32_t curveMode = 0;
    float linearValue1 = 0;
    float linearValue2 = 0;
    float curveValue = 0;
    bool curveChannel1 = false;
    bool curveChannel2 = false;
    bool curveChannel3 = false;
    // curveTable[column][row]; column 0 always travels with a curve.
    float curveTable[4][4] = {};
    float curveFinal = 0;

    ColourCorrectionMap() : Map(get_subclass_code<ColourCorrectionMap>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, corrections, curveMode);
        if (curveMode == 0) {
            StreamFields(stream, linearValue1, linearValue2);
            return;
        }
        StreamFields(stream, curveValue, curveChannel1, curveChannel2, curveChannel3);
        const bool columnTravels[4] = {true, curveChannel1, curveChannel2, curveChannel3};
        for (int column = 0; column < 4; ++column)
            if (columnTravels[column])
                StreamFields(stream, curveTable[column][0], curveTable[column][1],
                             curveTable[column][2], curveTable[column][3]);
        StreamFields(stream, curveFinal);
    }
};

// The analytic daylight sky.
class Sky : public Map {
public:
    float latitude = 0;
    float longitude = 0;
    float timeOfDay = 0;
    std::int32_t dayOfYear = 0;
    float standardMeridian = 0;
    float turbidity = 0;
    // True: sunZenith and sunAzimuth (radians) are used as given.
    bool useSunAngles = false;
    float sunZenith = 0;
    float sunAzimuth = 0;
    // Angular radius of the sun disc, radians.
    float sunRadius = 1;
    Colour groundColour{0, 0, 0, 1};
    float skyMultiplier = 1;
    float sunMultiplier = 1;

    Sky() : Map(get_subclass_code<Sky>()) {}

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, latitude, longitude, timeOfDay, dayOfYear, standardMeridian, turbidity,
                     useSunAngles, sunZenith, sunAzimuth, sunRadius, groundColour, skyMultiplier,
                     sunMultiplier);
    }
};

// The host's background.
class SketchUpBackground : public Map {
public:
    Colour colour{1, 1, 1, 1};
    std::optional<Colour> skyColour;
    std::optional<Colour> groundColour;

    SketchUpBackground() : Map(get_subclass_code<SketchUpBackground>()) {}
    SketchUpBackground(const Colour& background, const std::optional<Colour>& sky,
                       const std::optional<Colour>& ground);

    template <class Stream> void serialize(Stream& stream) {
        Map::serialize(stream);
        StreamFields(stream, colour, skyColour, groundColour);
    }
};

} // namespace Vorel::Interface::Maps
