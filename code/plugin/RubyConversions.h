#pragma once

// The value rules by which host objects' instance variables become protocol values. Every read
// raises the interpreter's own error (as RubyJump) for a value of the wrong type; nothing here
// catches it.

#include "core/Colour.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "interface/Camera.h"
#include "interface/PolygonMesh.h"

#include <ruby.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace Vorel::Interface {
class TraceOptions;
}

namespace KorvaneRubyExtension {

// The instance variable, nil when it was never set.
VALUE InstanceVariable(VALUE object, const char* name);
// The float rule: Ruby's conversion to double, rounded to float.
float FloatRule(VALUE value);
// The integer rule: a signed 32-bit value stored bit for bit (-1 gives 0xFFFFFFFF).
std::uint32_t IntegerRule(VALUE value);
// The unsigned rule.
std::uint32_t UnsignedRule(VALUE value);
// True unless the value is false; nil counts as true.
inline bool LooseFlag(VALUE value) { return value != Qfalse; }

} // namespace KorvaneRubyExtension

namespace Utilities {

struct GammaCorrection_Parameters {
    float inputGamma = 1;
    float outputGamma = 1;
    float displayGamma = 1;
};

struct GI_Parameters {
    bool enabled = false;
    std::uint32_t numberOfPhotons = 0;
    std::uint32_t numberOfPhotonPaths = 0;
    std::uint32_t giSubsampling = 0;
    std::optional<float> giClamping;
};

struct ExposureControl_Parameters {
    bool toneMappingOn = false;
    float exposureOffset = 0;
    bool toneMapBackground = false;
    bool automaticExposure = false;
    // Left at the simple tone mapper for a type other than 0 and 1 (then tone mapping is off
    // or the renderer reads this value as "not the better one").
    std::uint32_t toneMapper = 0;
    float middleGrey = 0;
    float saturation = 0;
    float contrast = 0;
};

// The exponent the colour rule raises red, green and blue to; 1 until a script sets it.
void SetInputGamma(float gamma);
float GetInputGamma();
// pow(c, gamma) in double, rounded to float; a component below 0 (or NaN) counts as 0.
float ApplyInputGamma(float component);

Vorel::Interface::Camera::ProjectionMode GetKVCameraModeEnumFromRubySymbol(VALUE value);
bool ConvertUpdateSelectionToInteractiveRendering(VALUE value);
bool ConvertUpdateSelectionToRendererMode(VALUE value);

Vorel::Vector KVVectorToVorelVector(VALUE vector);
Vorel::Matrix KVMatrixToVorelMatrix(VALUE matrix);
// The colour rule: @red, @green, @blue through the input gamma, alpha 1, unclamped.
Vorel::Colour KVColourToVorelColour(VALUE colour);
std::uint32_t KVItemIDToVorelItemID(VALUE value);

// Only an Integer from 0 to 65535 passes; anything else throws InvalidUnsignedShort.
struct InvalidUnsignedShort {};
std::uint16_t RubyNumToUnsignedShort(VALUE value);

GammaCorrection_Parameters Get_GammaCorrection_Parameters(VALUE settings);
GI_Parameters Get_GI_Parameters(VALUE settings);
ExposureControl_Parameters Get_ExposureControl_Parameters(VALUE settings);
Vorel::Interface::TraceOptions KVTraceOptionsToVorelTraceOptions(VALUE settings);

// A face with its material: vertex indices a, b, c, then the material item id.
struct FaceAndID {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 0;
    std::uint32_t materialId = 0;
};

// The parabola y = a x^2 + b x + c through three points with distinct x.
struct QuadraticCoefficients {
    float a = 0;
    float b = 0;
    float c = 0;
};

// @a, @b, @c by the integer rule (-1 gives 4294967295).
Vorel::Interface::PolygonMesh::Face KVFaceToVorelFace(VALUE face);
// As KVFaceToVorelFace, then @double_mat_id by the unsigned rule.
FaceAndID KVFaceToVorelFaceAndID(VALUE face);
// Append the array's faces to the vector, which is not cleared first. A value that is not an
// Array raises TypeError.
void ConvertFaceArray(VALUE faces, std::vector<Vorel::Interface::PolygonMesh::Face>& out);
void ConvertFaceAndIdArray(VALUE faces, std::vector<FaceAndID>& out);
Vorel::Coord KVVectorToVorelCoord(VALUE vector);
// :regular 0 (Perlin noise), :fractal 1, :turbulent 2; anything else 0.
std::uint32_t ConvertNoiseMethodFromRuby(VALUE value);
// Solved in float through the inverse of the rows (x^2, x, 1); equal x values give non-finite
// coefficients.
QuadraticCoefficients GetQuadraticCoeffsFor3Points(float x1, float y1, float x2, float y2,
                                                   float x3, float y3);

} // namespace Utilities
