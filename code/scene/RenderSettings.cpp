/*
 * Keeps the render options in one heap block and answers questions about them. Getters read a
 * field or derive a value from it at call time, so tile grids and image regions follow the current
 * size. The setters that take a whole option group replace it; those that return an invalidation
 * work out what the change costs by comparing old and new values before storing, except for GI,
 * where the answer is fixed. Exposure changes are also pushed into the exposure shared by all
 * pixels, and occlusion changes consult the scene.
 */
#include "scene/RenderSettings.h"

#include "core/ColourCorrectionManager.h"
#include "core/Globals.h"
#include "core/Logstream.h"
#include "scene/PixelSampleStatics.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <cmath>
#include <ostream>
#include <sstream>

namespace Vorel {

// Copied as a whole by the copy constructor and the assignment, so a field added here travels with
// a copy without further code.
struct RenderSettings::RenderSettingsInternals {
    Interface::ImageOptions imageOptions;
    Interface::ElementOptions elementOptions;
    Interface::ExposureControl exposureControl;
    Interface::TraceOptions traceOptions;
    Interface::GIOptions giOptions;
    Interface::OcclusionOptions occlusionOptions;
    // Clipped to the image size in force when it was set; a later change of size does not clip it
    // again.
    std::optional<Pixel::Region> currentRegion;
    std::optional<Pixel::Region> region;
    // The tile size in renderer mode only; a 0 in either direction yields no tiles there.
    Pixel::Position bucketSize{128, 128};
    std::uint64_t bucketOverlap = 2;
    // Kept outside traceOptions because SetTraceOptions overwrites that group whole and would wipe
    // the override.
    std::optional<bool> alwaysRetraceOverride;
};

namespace {

// Both tests count: a disabled control may still carry a non-zero type. AutomaticExposure() looks
// at the type alone.
bool IsAutomaticExposureOn(const Interface::ExposureControl& control) {
    return control.enabled && control.automaticExposureType != 0;
}

// Why a control cannot be used, or empty. NaN would turn every pixel white and a middle grey of
// 0 makes automatic exposure infinite.
std::string ExposureControlProblem(const Interface::ExposureControl& control) {
    // The chain stops at the first bad value, so the log names one problem even when several
    // exist. Disabled controls are checked too.
    std::ostringstream problem;
    if (!std::isfinite(control.exposureOffset))
        problem << "exposure offset " << control.exposureOffset;
    else if (!std::isfinite(control.middleGrey) || !(control.middleGrey > 0.0f))
        problem << "middle grey " << control.middleGrey;
    else if (!std::isfinite(control.saturation))
        problem << "saturation " << control.saturation;
    else if (!std::isfinite(control.contrast))
        problem << "contrast " << control.contrast;
    return problem.str();
}

// Ceil in single precision, as the tiling has always been computed; no tile size, no tiles.
std::uint64_t TileCount(std::uint64_t extent, std::uint64_t tile) {
    // Outside renderer mode the tile is as large as the area, so an empty area arrives here as 0 /
    // 0, which has no valid integer conversion.
    if (tile == 0)
        return 0;
    // Rounding up gives the remainder a tile of its own: 128 pixels in tiles of 128 make 1, 130
    // pixels make 2.
    return std::uint64_t(std::ceil(float(extent) / float(tile)));
}

} // namespace

RenderSettings::RenderSettings() : internals_(std::make_shared<RenderSettingsInternals>()) {}

// Copying the pointer alone would make both objects share one block, and a setter on either would
// change the other.
RenderSettings::RenderSettings(const RenderSettings& other)
    : internals_(std::make_shared<RenderSettingsInternals>(*other.internals_)) {}

// Installs a new block instead of writing into the old one, so references obtained earlier from
// GetOutputFile, GetRegion or GetContrastThreshold must not be used after an assignment.
RenderSettings& RenderSettings::operator=(const RenderSettings& other) {
    if (this != &other)
        internals_ = std::make_shared<RenderSettingsInternals>(*other.internals_);
    return *this;
}

RenderSettings::~RenderSettings() = default;

std::uint16_t RenderSettings::GetWidth() const {
    return internals_->imageOptions.imageWidth;
}

std::uint16_t RenderSettings::GetHeight() const {
    return internals_->imageOptions.imageHeight;
}

void RenderSettings::SetWidth(std::uint16_t width) {
    internals_->imageOptions.imageWidth = width;
}

void RenderSettings::SetHeight(std::uint16_t height) {
    internals_->imageOptions.imageHeight = height;
}

const std::wstring& RenderSettings::GetOutputFile() const {
    return internals_->imageOptions.outputFile;
}

void RenderSettings::SetOutputFile(const std::wstring& path) {
    internals_->imageOptions.outputFile = path;
}

void RenderSettings::SetOutputFile(const std::string& path) {
    std::wstring wide;
    wide.reserve(path.size());
    // Going through unsigned char keeps bytes above 127 positive: 0xE9 becomes character 233
    // instead of a sign-extended value. A character encoded in two bytes therefore ends up as two
    // characters.
    for (const char c : path)
        wide.push_back(wchar_t(static_cast<unsigned char>(c)));
    internals_->imageOptions.outputFile = wide;
}

std::uint64_t RenderSettings::GetActiveElements() const {
    return internals_->elementOptions.activeElements;
}

float RenderSettings::Contrast() const {
    return internals_->exposureControl.contrast;
}

float RenderSettings::Saturation() const {
    return internals_->exposureControl.saturation;
}

float RenderSettings::MiddleGrey() const {
    return internals_->exposureControl.middleGrey;
}

float RenderSettings::MiddleGreyGammaAdjusted() const {
    // Held until the function returns, so the gamma is read under the lock that GetColourManager
    // asks for.
    const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    const double gamma = Globals::GetColourManager(lock).GetDeviceGamma();
    // A middle grey of 0.18 with a gamma of 2.2 gives about 0.023.
    return float(std::pow(double(Globals::GetRenderSettings().MiddleGrey()), gamma));
}

std::uint32_t RenderSettings::ToneMapBackground() const {
    return internals_->exposureControl.toneMapBackground;
}

std::uint32_t RenderSettings::AutomaticExposureType() const {
    return internals_->exposureControl.automaticExposureType;
}

bool RenderSettings::AutomaticExposure() const {
    return internals_->exposureControl.automaticExposureType != 0;
}

// Only the result is cut to 8 bits; the stored depth stays whole, and SetTraceOptions compares
// that whole value.
std::uint8_t RenderSettings::GetMaxRayLevel() const {
    return std::uint8_t(internals_->traceOptions.maxRayLevel & 0xFF);
}

void RenderSettings::SetMaxRayLevel(std::uint8_t level) {
    internals_->traceOptions.maxRayLevel = level;
}

// The mask keeps the ray level's 8 bits after the shift, so this agrees with GetMaxRayLevel: depth
// 5 gives 80, and depth 300 gives 704, which is 16 times 44.
std::uint32_t RenderSettings::GetMaxShadowRayLevel() const {
    return (internals_->traceOptions.maxRayLevel << 4) & 0xFF0;
}

float RenderSettings::GetMinSamples() const {
    return internals_->traceOptions.minSamples;
}

float RenderSettings::GetMaxSamples() const {
    return internals_->traceOptions.maxSamples;
}

void RenderSettings::SetMinSamples(signed char samples) {
    internals_->traceOptions.minSamples = float(samples);
}

void RenderSettings::SetMaxSamples(signed char samples) {
    internals_->traceOptions.maxSamples = float(samples);
}

const Colour& RenderSettings::GetContrastThreshold() const {
    return internals_->traceOptions.contrastThreshold;
}

float RenderSettings::GetGlossySamplesMultiplier() const {
    return internals_->traceOptions.glossySamplesMultiplier;
}

bool RenderSettings::IsInteractiveRendering() const {
    return internals_->traceOptions.interactiveRendering;
}

void RenderSettings::UseInteractiveRendering() {
    internals_->traceOptions.interactiveRendering = true;
}

void RenderSettings::DisableInteractiveRendering() {
    internals_->traceOptions.interactiveRendering = false;
}

bool RenderSettings::IsRendererMode() const {
    return internals_->traceOptions.rendererMode;
}

// Lives in the trace options, as do the interactive flag, the sample counts and the ray level, so
// the next SetTraceOptions replaces what was set here.
void RenderSettings::SetRendererMode(bool isRendererMode) {
    internals_->traceOptions.rendererMode = isRendererMode;
}

// The three mode tests compare with 0, 1 and 2; for a mode outside that range all of them are
// false.
bool RenderSettings::IsAutomaticMemoryLimit() const {
    return internals_->traceOptions.memoryLimits.memoryLimitMode == 0;
}

bool RenderSettings::IsUnlimitedMemoryLimit() const {
    return internals_->traceOptions.memoryLimits.memoryLimitMode == 1;
}

bool RenderSettings::IsManualMemoryLimit() const {
    return internals_->traceOptions.memoryLimits.memoryLimitMode == 2;
}

// Returned whatever the mode, so ask IsManualMemoryLimit before applying it.
std::uint32_t RenderSettings::GetManualMemoryLimit() const {
    return internals_->traceOptions.memoryLimits.manualMemoryLimit;
}

bool RenderSettings::IsUsingGeometricNormalTransitions() const {
    return internals_->traceOptions.geometricNormalTransitions;
}

void RenderSettings::SetUseGeometricNormalTransitions(bool use) {
    internals_->traceOptions.geometricNormalTransitions = use;
}

void RenderSettings::SetAlwaysRetraceOverride(bool alwaysRetrace) {
    internals_->alwaysRetraceOverride = alwaysRetrace;
}

// An override of false wins as well: with the trace flag true and the override false the answer is
// false.
bool RenderSettings::AlwaysRetrace() const {
    return internals_->alwaysRetraceOverride.value_or(internals_->traceOptions.traceFlag);
}

bool RenderSettings::DoWeUseGI() const {
    return internals_->giOptions.useGI;
}

bool RenderSettings::IsInteractiveGIEnabled() const {
    return internals_->giOptions.interactiveGI;
}

std::uint32_t RenderSettings::GetNumPhotonsToUse() const {
    return internals_->giOptions.photonsToUse;
}

std::uint32_t RenderSettings::GetNumPhotonPaths() const {
    return internals_->giOptions.photonPaths;
}

std::uint32_t RenderSettings::GetGISubsampling() const {
    return internals_->giOptions.giSubsampling;
}

std::optional<float> RenderSettings::GetGIGeometryTermClamping() const {
    return internals_->giOptions.geometryTermClamping;
}

std::uint16_t RenderSettings::GetDefaultNoOcclusionSamples() const {
    return internals_->occlusionOptions.aoSamples;
}

void RenderSettings::SetDefaultNoOcclusionSamples(int samples) {
    // Out-of-range counts wrap instead of being clamped: 70000 is stored as 4464 and -1 as 65535.
    internals_->occlusionOptions.aoSamples = std::uint16_t(unsigned(samples) & 0xFFFF);
}

float RenderSettings::GetDefaultMaxOcclusionDistance() const {
    return internals_->occlusionOptions.aoMaxDistance;
}

void RenderSettings::SetDefaultMaxOcclusionDistance(float distance) {
    internals_->occlusionOptions.aoMaxDistance = distance;
}

float RenderSettings::GetDefaultOcclusionFactor() const {
    return internals_->occlusionOptions.aoFactor;
}

// Stores the factor without calling UpdateMaterialsForAO. A later SetOcclusionOptions compares
// against this value, so passing the same factor there counts as unchanged.
void RenderSettings::SetDefaultOcclusionFactor(float factor) {
    internals_->occlusionOptions.aoFactor = factor;
}

void RenderSettings::SetBucketSize(const Pixel::Position& size) {
    internals_->bucketSize = size;
}

void RenderSettings::SetBucketOverlap(std::uint64_t overlap) {
    internals_->bucketOverlap = overlap;
}

std::uint64_t RenderSettings::GetBucketOverlap() const {
    return internals_->bucketOverlap;
}

void RenderSettings::SetRegion(const Pixel::Region& region) {
    // Building the region anew from its two corners is what puts them in order.
    internals_->region = Pixel::Region(region.min, region.max);
}

const std::optional<Pixel::Region>& RenderSettings::GetRegion() const {
    return internals_->region;
}

// The image size has to be set first, since the clip uses the size at this moment. In a 1920 x
// 1080 image, (1900, 1000) to (2000, 1100) is stored as (1900, 1000) to (1920, 1080).
void RenderSettings::SetCurrentRegion(const Pixel::Region& region) {
    internals_->currentRegion =
        Pixel::Intersect(Pixel::Region(region.min, region.max), GetImageRegion());
}

const std::optional<Pixel::Region>& RenderSettings::GetCurrentRegion() const {
    return internals_->currentRegion;
}

std::optional<Pixel::Region> RenderSettings::GetOverlappingCurrentRegion() const {
    if (!internals_->currentRegion)
        return std::nullopt;
    // Grows a copy; growing the stored region would widen it again on every call.
    Pixel::Region grown = *internals_->currentRegion;
    grown.Expand(internals_->bucketOverlap);
    // Clipped after growing, because a bucket at the border grows past the image.
    return Pixel::Intersect(grown, GetImageRegion());
}

Pixel::Region RenderSettings::GetImageRegion() const {
    // The maximum corner is exclusive, so maximum minus minimum is the size in pixels.
    return Pixel::Region(0, 0, GetWidth(), GetHeight());
}

Pixel::Region RenderSettings::GetBucketRegion() const {
    return Pixel::Region(0, 0, internals_->bucketSize.x, internals_->bucketSize.y);
}

Pixel::RegionDice RenderSettings::GetRenderDice() const {
    // A render region reaching beyond the image would dice tiles that re-render a sliver, or
    // the whole image; clip it as every other user of the region does.
    const Pixel::Region area = Pixel::MakeRegion(GetWidth(), GetHeight(), internals_->region);
    const std::uint64_t areaWidth = area.max.x - area.min.x;
    const std::uint64_t areaHeight = area.max.y - area.min.y;
    // Without renderer mode the tile equals the area, which makes TileCount return 1 in each
    // direction, or 0 for an empty area.
    const std::uint64_t tileWidth = IsRendererMode() ? internals_->bucketSize.x : areaWidth;
    const std::uint64_t tileHeight = IsRendererMode() ? internals_->bucketSize.y : areaHeight;
    // A full 1920 x 1080 image with 128 x 128 buckets gives 15 x 9 tiles; the last row has only
    // 1080 - 8 * 128 = 56 pixel rows left to cover.
    return Pixel::RegionDice(TileCount(areaWidth, tileWidth), TileCount(areaHeight, tileHeight),
                             tileWidth, tileHeight, area);
}

bool RenderSettings::SetImageOptions(const Interface::ImageOptions& options) {
    if (options.imageWidth == 0 || options.imageHeight == 0) {
        Logstream::Out() << "Image options refused: the image is " << options.imageWidth << " x "
                         << options.imageHeight << " pixels" << std::endl;
        return false;
    }
    // Replaces the whole group, so a path given earlier to SetOutputFile yields to the one in
    // options.
    internals_->imageOptions = options;
    return true;
}

void RenderSettings::SetElementOptions(const Interface::ElementOptions& options) {
    internals_->elementOptions = options;
}

SceneChangeInvalidation
RenderSettings::SetExposureControl(const Interface::ExposureControl& control) {
    // Checked before anything is touched, so a refusal leaves both the stored control and the
    // shared exposure as they were.
    const std::string problem = ExposureControlProblem(control);
    if (!problem.empty()) {
        Logstream::Out() << "Exposure control refused: " << problem << std::endl;
        return NoChanges;
    }

    // A reference to the stored control: the comparisons below must come before it is overwritten,
    // or they would find no difference.
    Interface::ExposureControl& stored = internals_->exposureControl;
    // True only on the step from off to on; going from one automatic type to another does not
    // count.
    const bool isAutomaticExposureNew =
        IsAutomaticExposureOn(control) && !IsAutomaticExposureOn(stored);
    const bool isLookChanged = stored.middleGrey != control.middleGrey ||
                               stored.saturation != control.saturation ||
                               stored.contrast != control.contrast;
    // Kept apart from isLookChanged because middle grey does not matter while tone mapping is off.
    const bool isSaturationOrContrastChanged =
        stored.saturation != control.saturation || stored.contrast != control.contrast;
    stored = control;

    // The exposure all pixels share; the frame buffer forwards to the same object.
    Exposure& exposure = PixelSampleStatics::GetExposure();
    if (control.enabled) {
        // Only the value 1 selects Better; all others fall back to Simple.
        const ToneMapperType wanted =
            control.toneMapper == 1 ? ToneMapperType::Better : ToneMapperType::Simple;
        if (exposure.GetToneMapperType() != wanted)
            exposure.SetToneMapper(wanted);
        // Applied only to an enabled control; a disabled one leaves the shared offset alone.
        PixelSampleStatics::SetExposureOffset(control.exposureOffset);
        if (control.automaticExposureType == 0)
            PixelSampleStatics::SetExposure(0);
        // Moving middle grey from 0.18 to 0.2 gives ToneMapReset, while a change of offset alone
        // gives ReToneMap. Sending an identical enabled control again still gives ReToneMap.
        return isAutomaticExposureNew || isLookChanged ? ToneMapReset : ReToneMap;
    }
    // Saturation and contrast apply to every pixel with or without tone mapping: leaving them
    // out would mix old and new pixels on screen.
    if (exposure.GetToneMapperType() == ToneMapperType::Identity)
        return isSaturationOrContrastChanged ? ReToneMap : NoChanges;
    // Reached when tone mapping was on until now, so the pixels need a new pass even if no number
    // changed. The next disabled control finds Identity already set.
    exposure.SetToneMapper(ToneMapperType::Identity);
    return ReToneMap;
}

SceneChangeInvalidation RenderSettings::SetTraceOptions(const Interface::TraceOptions& options) {
    // Has to be worked out before the assignment below replaces the old depth. An equal or smaller
    // depth gives NoChanges.
    const bool isDeeper = options.maxRayLevel > internals_->traceOptions.maxRayLevel;
    internals_->traceOptions = options;
    return isDeeper ? FullRetrace : NoChanges;
}

SceneChangeInvalidation
RenderSettings::SetOcclusionOptions(const Interface::OcclusionOptions& options) {
    // Refers to the live options, so it shows the old values only until the assignment at the end.
    const Interface::OcclusionOptions& stored = internals_->occlusionOptions;
    SceneChangeInvalidation result;
    Scene* scene = Globals::GetScene();
    // The scene is searched only if a value differs, and a retrace follows only if some material
    // uses the global settings.
    if ((options.aoSamples != stored.aoSamples || options.aoMaxDistance != stored.aoMaxDistance) &&
        scene->HasMaterialUsingGlobalAOSettings())
        result += FullRetrace;
    // Called for its effect on the materials as well as its answer, so the call must stay even if
    // the result were no longer needed. An unchanged factor skips it.
    if (options.aoFactor != stored.aoFactor && scene->UpdateMaterialsForAO())
        result += FullRetrace;
    internals_->occlusionOptions = options;
    return result;
}

SceneChangeInvalidation RenderSettings::SetGIOptions(const Interface::GIOptions& options) {
    // The fields are taken over one by one, so a field added to GIOptions needs a line here.
    Interface::GIOptions& stored = internals_->giOptions;
    stored.useGI = options.useGI;
    stored.interactiveGI = options.interactiveGI;
    stored.photonsToUse = options.photonsToUse;
    stored.photonPaths = options.photonPaths;
    stored.giSubsampling = options.giSubsampling;
    // CompareAndSwap may write to both arguments, and options is const, so it is given a local
    // copy.
    std::optional<float> incoming = options.geometryTermClamping;
    // The result is dropped because a full retrace is returned in any case; the call is here to
    // update the stored clamp. An unset incoming value clears a stored one.
    CompareAndSwap(stored.geometryTermClamping, incoming, FullRetrace);
    return FullRetrace;
}

} // namespace Vorel
