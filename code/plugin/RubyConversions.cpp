#include "plugin/RubyConversions.h"

#include "interface/commands/RenderOptions.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyValues.h"

#include <cmath>

namespace KorvaneRubyExtension {

VALUE InstanceVariable(VALUE object, const char* name) {
    return Protect([object, name] { return rb_iv_get(object, name); });
}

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

float gInputGamma = 1.0f;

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

float ApplyInputGamma(float component) {
    return static_cast<float>(
        std::pow(static_cast<double>(component), static_cast<double>(gInputGamma)));
}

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

std::uint16_t RubyNumToUnsignedShort(VALUE value) {
    if (!FIXNUM_P(value))
        throw InvalidUnsignedShort();
    const long number = FIX2LONG(value);
    if (number < 0 || number > 65535)
        throw InvalidUnsignedShort();
    return static_cast<std::uint16_t>(number);
}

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
    const VALUE clamping = InstanceVariable(settings, "@giClamping");
    if (!NIL_P(clamping))
        p.giClamping = FloatRule(clamping);
    return p;
}

ExposureControl_Parameters Get_ExposureControl_Parameters(VALUE settings) {
    ExposureControl_Parameters p;
    const std::uint32_t type = UnsignedRule(InstanceVariable(settings, "@toneMapperType"));
    p.toneMappingOn = type != 2;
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
    const float threshold = FloatRule(InstanceVariable(settings, "@contrastThreshold"));
    options.contrastThreshold = Vorel::Colour(threshold, threshold, threshold, 1.0f);
    options.glossySamplesMultiplier =
        FloatRule(InstanceVariable(settings, "@glossySamplesMultiplier"));
    options.rendererMode =
        ConvertUpdateSelectionToRendererMode(InstanceVariable(settings, "@updateMode"));
    options.interactiveRendering =
        ConvertUpdateSelectionToInteractiveRendering(InstanceVariable(settings, "@updateMode"));
    options.memoryLimits.memoryLimitMode = 2;
    options.memoryLimits.manualMemoryLimit = IntegerRule(InstanceVariable(settings, "@meltAllocation"));
    options.geometricNormalTransitions = false;
    options.traceFlag = static_cast<std::int32_t>(options.memoryLimits.manualMemoryLimit) <= 0;
    return options;
}

} // namespace Utilities
