/*
 * Turns Ruby host objects into Vorel values and parameter structs. A converter reads a field with
 * InstanceVariable and passes it through a rule (FloatRule, IntegerRule, UnsignedRule or
 * LooseFlag); larger converters build on smaller ones, as matrix rows do on the vector converter.
 * Ruby calls here run under Protect, so an interpreter error unwinds the half-built C++ values as
 * RubyJump instead of jumping over them. The one piece of shared state is the input gamma, which
 * must be set before the colours it should affect are converted.
 */
#include "plugin/RubyConversions.h"

#include "interface/commands/RenderOptions.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyValues.h"

#include <cmath>

namespace KorvaneRubyExtension {

// A variable that was never set does not fail here but in the rule applied to it: FloatRule, for
// instance, raises TypeError for nil.
VALUE InstanceVariable(VALUE object, const char* name) {
    return Protect([object, name] { return rb_iv_get(object, name); });
}

// Only the Ruby conversion needs Protect; the narrowing to float happens after it has returned.
float FloatRule(VALUE value) {
    return static_cast<float>(Protect([value] { return rb_num2dbl(value); }));
}

std::uint32_t IntegerRule(VALUE value) {
    return static_cast<std::uint32_t>(IntegerFromRuby(value));
}

std::uint32_t UnsignedRule(VALUE value) {
    return UnsignedFromRuby(value);
}

} // namespace KorvaneRubyExtension

namespace Utilities {

using KorvaneRubyExtension::FloatRule;
using KorvaneRubyExtension::InstanceVariable;
using KorvaneRubyExtension::IntegerRule;
using KorvaneRubyExtension::LooseFlag;
using KorvaneRubyExtension::Protect;
using KorvaneRubyExtension::UnsignedRule;

namespace {

// Read at each colour conversion, so a change affects later colours only; those already converted
// keep the old exponent.
float gInputGamma = 1.0f;

// SYMBOL_P has to come first, because SYM2ID expects a symbol. A string "Auto" or nil therefore
// compares as false instead of raising.
bool IsSymbol(VALUE value, const char* name) {
    return Protect([value, name] { return SYMBOL_P(value) && SYM2ID(value) == rb_intern(name); });
}

} // namespace

void SetInputGamma(float gamma) {
    gInputGamma = gamma;
}

float GetInputGamma() {
    return gInputGamma;
}

// A power of a negative base is NaN (infinite at a negative exponent), and the renderer would
// replace the whole colour: such a component counts as black.
float ApplyInputGamma(float component) {
    // Written as "greater than 0" so that NaN, for which the comparison is false, also takes the 0
    // branch. With gamma 2, 0.5 becomes 0.25, -0.5 becomes 0 and 2 becomes 4.
    const double base = component > 0.0f ? static_cast<double>(component) : 0.0;
    return static_cast<float>(std::pow(base, static_cast<double>(gInputGamma)));
}

// Perspective is the fallback: nil, a string or an unknown symbol selects it without an error.
Vorel::Interface::Camera::ProjectionMode GetKVCameraModeEnumFromRubySymbol(VALUE value) {
    return IsSymbol(value, "kvOrthographicProjection")
               ? Vorel::Interface::Camera::ProjectionMode::Orthographic
               : Vorel::Interface::Camera::ProjectionMode::Perspective;
}

bool ConvertUpdateSelectionToInteractiveRendering(VALUE value) {
    return IsSymbol(value, "Auto");
}

bool ConvertUpdateSelectionToRendererMode(VALUE value) {
    return IsSymbol(value, "Tiled");
}

Vorel::Vector KVVectorToVorelVector(VALUE vector) {
    const float x = FloatRule(InstanceVariable(vector, "@x"));
    const float y = FloatRule(InstanceVariable(vector, "@y"));
    const float z = FloatRule(InstanceVariable(vector, "@z"));
    return Vorel::Vector(x, y, z);
}

// Four rows of three floats are laid out row by row, component c of row r at m[3 * r + c]: the y
// of @row4 lands in m[10].
Vorel::Matrix KVMatrixToVorelMatrix(VALUE matrix) {
    float m[12];
    const char* rows[] = {"@row1", "@row2", "@row3", "@row4"};
    for (int row = 0; row < 4; ++row) {
        const Vorel::Vector v = KVVectorToVorelVector(InstanceVariable(matrix, rows[row]));
        m[3 * row] = v.x;
        m[3 * row + 1] = v.y;
        m[3 * row + 2] = v.z;
    }
    return Vorel::Matrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]);
}

Vorel::Colour KVColourToVorelColour(VALUE colour) {
    const float red = FloatRule(InstanceVariable(colour, "@red"));
    const float green = FloatRule(InstanceVariable(colour, "@green"));
    const float blue = FloatRule(InstanceVariable(colour, "@blue"));
    return Vorel::Colour(ApplyInputGamma(red), ApplyInputGamma(green), ApplyInputGamma(blue),
                         1.0f);
}

std::uint32_t KVItemIDToVorelItemID(VALUE value) {
    return UnsignedRule(value);
}

// The type test keeps nil and Floats such as 640.0 away from FIX2LONG, and the range test precedes
// the cast, which would turn 65536 into 0. InvalidUnsignedShort does not derive from
// std::exception, so a caller must catch it by its own type.
std::uint16_t RubyNumToUnsignedShort(VALUE value) {
    if (!FIXNUM_P(value))
        throw InvalidUnsignedShort();
    const long number = FIX2LONG(value);
    if (number < 0 || number > 65535)
        throw InvalidUnsignedShort();
    return static_cast<std::uint16_t>(number);
}

// Only reads the settings. The colour conversion keeps its old exponent until a caller hands
// inputGamma to SetInputGamma.
GammaCorrection_Parameters Get_GammaCorrection_Parameters(VALUE settings) {
    GammaCorrection_Parameters p;
    p.inputGamma = FloatRule(InstanceVariable(settings, "@inputGamma"));
    p.outputGamma = FloatRule(InstanceVariable(settings, "@outputGamma"));
    p.displayGamma = FloatRule(InstanceVariable(settings, "@displayGamma"));
    return p;
}

GI_Parameters Get_GI_Parameters(VALUE settings) {
    GI_Parameters p;
    p.enabled = LooseFlag(InstanceVariable(settings, "@gIEnabled"));
    p.numberOfPhotons = UnsignedRule(InstanceVariable(settings, "@numPhotons"));
    p.numberOfPhotonPaths = UnsignedRule(InstanceVariable(settings, "@numPhotonPaths"));
    p.giSubsampling = UnsignedRule(InstanceVariable(settings, "@giSubsampling"));
    // Nil leaves the optional empty, which keeps "no clamping value given" distinct from a
    // clamping of 0.
    const VALUE clamping = InstanceVariable(settings, "@giClamping");
    if (!NIL_P(clamping))
        p.giClamping = FloatRule(clamping);
    return p;
}

ExposureControl_Parameters Get_ExposureControl_Parameters(VALUE settings) {
    ExposureControl_Parameters p;
    const std::uint32_t type = UnsignedRule(InstanceVariable(settings, "@toneMapperType"));
    // Type 2 switches tone mapping off, and only 0 and 1 are copied to toneMapper below. A type of
    // 3 thus leaves tone mapping on with toneMapper at its default 0.
    p.toneMappingOn = type != 2;
    // The sign flips: a brightness of 1.5 becomes an offset of -1.5.
    p.exposureOffset = -FloatRule(InstanceVariable(settings, "@exposureBrightness"));
    p.toneMapBackground = LooseFlag(InstanceVariable(settings, "@affectsBackground"));
    p.automaticExposure = LooseFlag(InstanceVariable(settings, "@autoExposureEnabled"));
    if (type == 0 || type == 1)
        p.toneMapper = type;
    p.middleGrey = FloatRule(InstanceVariable(settings, "@middleGrey"));
    p.saturation = FloatRule(InstanceVariable(settings, "@saturation"));
    p.contrast = FloatRule(InstanceVariable(settings, "@contrast"));
    return p;
}

Vorel::Interface::TraceOptions KVTraceOptionsToVorelTraceOptions(VALUE settings) {
    Vorel::Interface::TraceOptions options;
    options.maxRayLevel = IntegerRule(InstanceVariable(settings, "@rayDepth"));
    options.minSamples = FloatRule(InstanceVariable(settings, "@minSamples"));
    options.maxSamples = FloatRule(InstanceVariable(settings, "@maxSamples"));
    // One number serves as the threshold for red, green and blue alike.
    const float threshold = FloatRule(InstanceVariable(settings, "@contrastThreshold"));
    options.contrastThreshold = Vorel::Colour(threshold, threshold, threshold, 1.0f);
    options.glossySamplesMultiplier =
        FloatRule(InstanceVariable(settings, "@glossySamplesMultiplier"));
    // Both flags come from @updateMode: :Tiled sets this one, :Auto the next. They are never both
    // true, and any other value leaves both false.
    options.rendererMode =
        ConvertUpdateSelectionToRendererMode(InstanceVariable(settings, "@updateMode"));
    options.interactiveRendering =
        ConvertUpdateSelectionToInteractiveRendering(InstanceVariable(settings, "@updateMode"));
    options.memoryLimits.memoryLimitMode = 2;
    options.memoryLimits.manualMemoryLimit = IntegerRule(InstanceVariable(settings, "@meltAllocation"));
    options.geometricNormalTransitions = false;
    // The limit is stored unsigned, so it is cast back to see its sign: -1, held as 4294967295,
    // sets the flag, as does 0, while 512 clears it.
    options.traceFlag = static_cast<std::int32_t>(options.memoryLimits.manualMemoryLimit) <= 0;
    return options;
}

Vorel::Interface::PolygonMesh::Face KVFaceToVorelFace(VALUE face) {
    Vorel::Interface::PolygonMesh::Face result;
    result.indices[0] = IntegerRule(InstanceVariable(face, "@a"));
    result.indices[1] = IntegerRule(InstanceVariable(face, "@b"));
    result.indices[2] = IntegerRule(InstanceVariable(face, "@c"));
    return result;
}

FaceAndID KVFaceToVorelFaceAndID(VALUE face) {
    const Vorel::Interface::PolygonMesh::Face indices = KVFaceToVorelFace(face);
    FaceAndID result;
    result.a = indices.indices[0];
    result.b = indices.indices[1];
    result.c = indices.indices[2];
    result.materialId = UnsignedRule(InstanceVariable(face, "@double_mat_id"));
    return result;
}

namespace {

// An Array's length and entries, read without trusting its type.
long CheckedArrayLength(VALUE array) {
    // Check_Type must run before RARRAY_LEN, which reads the array's memory without checking the
    // type. Inside Protect its TypeError arrives as RubyJump.
    return Protect([array] {
        Check_Type(array, T_ARRAY);
        return RARRAY_LEN(array);
    });
}

// An index past the end yields nil rather than an error.
VALUE ArrayEntry(VALUE array, long index) {
    return Protect([array, index] { return rb_ary_entry(array, index); });
}

// Reserves for the faces already in the vector plus the new ones: 10 present and 5 to come ask for
// 15, so the loop does not reallocate. If a face fails to convert, the exception leaves the
// earlier ones appended, and a caller that catches it must expect a partly extended vector.
template <class Face, class Convert>
void ConvertFaces(VALUE faces, std::vector<Face>& out, Convert convert) {
    const long count = CheckedArrayLength(faces);
    out.reserve(out.size() + static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i)
        out.push_back(convert(ArrayEntry(faces, i)));
}

} // namespace

void ConvertFaceArray(VALUE faces, std::vector<Vorel::Interface::PolygonMesh::Face>& out) {
    ConvertFaces(faces, out, KVFaceToVorelFace);
}

void ConvertFaceAndIdArray(VALUE faces, std::vector<FaceAndID>& out) {
    ConvertFaces(faces, out, KVFaceToVorelFaceAndID);
}

Vorel::Coord KVVectorToVorelCoord(VALUE vector) {
    const Vorel::Vector v = KVVectorToVorelVector(vector);
    return Vorel::Coord(v.x, v.y, v.z);
}

// :regular needs no test of its own, since it shares the result 0 with unknown values.
std::uint32_t ConvertNoiseMethodFromRuby(VALUE value) {
    if (IsSymbol(value, "fractal"))
        return 1;
    if (IsSymbol(value, "turbulent"))
        return 2;
    return 0;
}

QuadraticCoefficients GetQuadraticCoeffsFor3Points(float x1, float y1, float x2, float y2,
                                                   float x3, float y3) {
    // Each of the first three rows holds x^2, x and 1 for one point, so the inverse times (y1, y2,
    // y3) gives a, b and c. The zero fourth row only fills up the matrix. The points (0, 1), (1,
    // 2), (2, 5) give a = 0.5 - 2 + 2.5 = 1, b = 0 and c = 1.
    const Vorel::Matrix rows(x1 * x1, x1, 1, x2 * x2, x2, 1, x3 * x3, x3, 1, 0, 0, 0);
    const Vorel::Matrix m = !rows;
    QuadraticCoefficients q;
    q.a = m(0, 0) * y1 + m(0, 1) * y2 + m(0, 2) * y3;
    q.b = m(1, 0) * y1 + m(1, 1) * y2 + m(1, 2) * y3;
    q.c = m(2, 0) * y1 + m(2, 1) * y2 + m(2, 2) * y3;
    return q;
}

} // namespace Utilities
