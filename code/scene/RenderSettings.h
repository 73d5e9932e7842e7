#pragma once

#include "core/Colour.h"
#include "core/Pixel.h"
#include "core/RegionDice.h"
#include "interface/commands/RenderOptions.h"
#include "interface/commands/SceneCommands.h"
#include "scene/SceneChangeInvalidation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Vorel {

// Every render option of the renderer: image, elements, exposure, tracing, GI, occlusion, the
// render region and the tiling. The process-wide instance is Globals::GetRenderSettings(); the
// render thread writes it between passes and workers only read it, so it has no lock. The
// protocol setters say what a change costs: nothing, a re-tone-map, a tone-map reset or a
// retrace.
class RenderSettings {
public:
    RenderSettings();
    // Copies are independent of their source.
    RenderSettings(const RenderSettings& other);
    RenderSettings& operator=(const RenderSettings& other);
    ~RenderSettings();

    std::uint16_t GetWidth() const;
    std::uint16_t GetHeight() const;
    void SetWidth(std::uint16_t width);
    void SetHeight(std::uint16_t height);
    const std::wstring& GetOutputFile() const;
    void SetOutputFile(const std::wstring& path);
    // Each byte becomes one character.
    void SetOutputFile(const std::string& path);
    std::uint64_t GetActiveElements() const;

    float Contrast() const;
    float Saturation() const;
    float MiddleGrey() const;
    // The process-wide middle grey raised to the colour manager's device gamma, whatever
    // instance it is asked of.
    float MiddleGreyGammaAdjusted() const;
    std::uint32_t ToneMapBackground() const;
    std::uint32_t AutomaticExposureType() const;
    bool AutomaticExposure() const;

    // The ray level is 8 bits wide, so a depth of 300 gives 44.
    std::uint8_t GetMaxRayLevel() const;
    void SetMaxRayLevel(std::uint8_t level);
    // 16 times the ray level.
    std::uint32_t GetMaxShadowRayLevel() const;
    float GetMinSamples() const;
    float GetMaxSamples() const;
    void SetMinSamples(signed char samples);
    void SetMaxSamples(signed char samples);
    const Colour& GetContrastThreshold() const;
    float GetGlossySamplesMultiplier() const;
    bool IsInteractiveRendering() const;
    void UseInteractiveRendering();
    void DisableInteractiveRendering();
    bool IsRendererMode() const;
    void SetRendererMode(bool isRendererMode);
    bool IsAutomaticMemoryLimit() const;
    bool IsUnlimitedMemoryLimit() const;
    bool IsManualMemoryLimit() const;
    // Megabytes, unsigned as on the wire.
    std::uint32_t GetManualMemoryLimit() const;
    bool IsUsingGeometricNormalTransitions() const;
    void SetUseGeometricNormalTransitions(bool use);
    // The command line's override, once set, wins over the trace options for good.
    void SetAlwaysRetraceOverride(bool alwaysRetrace);
    bool AlwaysRetrace() const;

    bool DoWeUseGI() const;
    bool IsInteractiveGIEnabled() const;
    std::uint32_t GetNumPhotonsToUse() const;
    std::uint32_t GetNumPhotonPaths() const;
    std::uint32_t GetGISubsampling() const;
    std::optional<float> GetGIGeometryTermClamping() const;

    std::uint16_t GetDefaultNoOcclusionSamples() const;
    // Keeps the low 16 bits.
    void SetDefaultNoOcclusionSamples(int samples);
    float GetDefaultMaxOcclusionDistance() const;
    void SetDefaultMaxOcclusionDistance(float distance);
    float GetDefaultOcclusionFactor() const;
    void SetDefaultOcclusionFactor(float factor);

    void SetBucketSize(const Pixel::Position& size);
    void SetBucketOverlap(std::uint64_t overlap);
    std::uint64_t GetBucketOverlap() const;
    // Stored with its corners in order; used as stored except by GetRenderDice.
    void SetRegion(const Pixel::Region& region);
    const std::optional<Pixel::Region>& GetRegion() const;
    // Stores the part of region inside the image.
    void SetCurrentRegion(const Pixel::Region& region);
    const std::optional<Pixel::Region>& GetCurrentRegion() const;
    // The current region grown by the bucket overlap, kept inside the image; unset without one.
    std::optional<Pixel::Region> GetOverlappingCurrentRegion() const;
    Pixel::Region GetImageRegion() const;
    Pixel::Region GetBucketRegion() const;
    // The render region (clipped to the image), or the whole image, cut into buckets in
    // renderer mode and into one tile otherwise.
    Pixel::RegionDice GetRenderDice() const;

    // Refuses (one log line, nothing stored, false) an image 0 pixels wide or high.
    bool SetImageOptions(const Interface::ImageOptions& options);
    void SetElementOptions(const Interface::ElementOptions& options);
    // Refuses (one log line, stored control kept, NoChanges) a control with a non-finite value
    // or a middle grey that is not above 0.
    SceneChangeInvalidation SetExposureControl(const Interface::ExposureControl& control);
    // Only a deeper ray depth needs a retrace.
    SceneChangeInvalidation SetTraceOptions(const Interface::TraceOptions& options);
    SceneChangeInvalidation SetOcclusionOptions(const Interface::OcclusionOptions& options);
    // Always a retrace; the GI preparation decides how much of the GI to rebuild.
    SceneChangeInvalidation SetGIOptions(const Interface::GIOptions& options);

    struct RenderSettingsInternals;

private:
    std::shared_ptr<RenderSettingsInternals> internals_;
};

// Brings stored up to incoming: NoChanges when both are unset or hold equal values, otherwise
// type. When both are set and differ the values are exchanged.
template <class T>
SceneChangeInvalidation CompareAndSwap(std::optional<T>& stored, std::optional<T>& incoming,
                                       SceneChangeInvalidationType type) {
    if (!stored && !incoming)
        return NoChanges;
    if (stored && incoming) {
        if (*stored == *incoming)
            return NoChanges;
        std::swap(*stored, *incoming);
        return type;
    }
    stored = incoming;
    return type;
}

} // namespace Vorel
