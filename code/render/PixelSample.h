#pragma once

#include "core/Colour.h"
#include "scene/Exposure.h"
#include "scene/PixelSampleStatics.h"
#include "scene/ShaderSample.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace Vorel {

class FrameBufferSample;

// One pixel of the progressive frame buffer: the frame-buffer samples whose eye rays landed in it,
// in order of arrival, and how they become the pixel's display colour. The pixel does not own its
// samples; the frame buffer frees them.
class PixelSample : public Shader::Sample, public PixelSampleStatics {
public:
    PixelSample() = default;
    PixelSample(const PixelSample& other);
    PixelSample& operator=(const PixelSample& other);

    // Safe from any worker: appends to one pixel are serialised by a lock.
    PixelSample& operator+=(FrameBufferSample* sample);
    // These two take no lock: only the render thread calls them, between passes.
    void Clear();
    // Removes the newest min(n, count - 1) samples, the first always staying, and hands them
    // back newest first to the caller, who then owns them.
    std::vector<FrameBufferSample*> RemoveTrailing(std::size_t n);

    std::size_t GetNoSamplesInPixel() const { return samples.size(); }

    // The display colour: each sample tone-mapped (unless it is background and the background is
    // not tone-mapped, or the element never is), clamped unless noClamp, given the settings'
    // saturation and contrast, then averaged. (0, 0, 0, 0) without samples.
    Colour EvaluateColour(const SampleContext* ctx, Element e) const override;
    Colour EvaluateColour(const SampleContext* ctx, Element e, bool noClamp) const override;
    using Shader::Sample::EvaluateColour;
    // What turns a sample's colour into its share of a display colour for element e: the picture
    // settings and the installed tone mapper. It borrows the mapper, so it lives no longer than
    // the render thread leaves the mapper installed (at most until the next pass).
    class DisplaySteps {
    public:
        explicit DisplaySteps(Element e);

        Element element;
        const ToneMapper& toneMapper;
        float saturationScale;
        float contrast;
        bool toneMapped;
        bool toneMapBackground;
        bool saturates;
    };

    // Both of the above at once (clamped, then with noClamp), reading each sample once, as an
    // update needs them (FrameBufferBench, Update). The second form takes the steps an update
    // reads once for all its pixels.
    void GetDisplayColours(Element e, Colour& clamped, Colour& unclamped) const;
    void GetDisplayColours(const DisplaySteps& steps, Colour& clamped, Colour& unclamped) const;

    // The mean value (HSV) of the samples that are not background; none without such samples.
    std::optional<float> GetContributionToAutoexposure() const;
    // Mean of the samples' colours for e, all four channels; (0, 0, 0, 0) without samples.
    Colour GetRawColour(Element e) const;
    // A sample's intensity is (r + g + b) * a / 3 of its element-0 colour. Without samples the
    // largest is the lowest float and the smallest the highest.
    float GetMaxIntensity() const;
    float GetMinIntensity() const;
    // (smallest, largest)
    std::pair<float, float> GetMinMaxIntensity() const;
    // Per channel, the sample standard deviation (n - 1); (0, 0, 0, 0) below two samples.
    Colour GetStdDeviation() const;

    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override;
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override;
    void UpdateSampleCount(SampleCounts& counts) const override;
    const Shader* GetShader() const override { return nullptr; }
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    float screenX = 0;
    float screenY = 0;
    std::vector<FrameBufferSample*> samples;
    // Set whenever the sample list changes, and by workers for pixels a new sample's filter
    // reaches; the frame buffer reads and clears it between passes.
    std::atomic<bool> updated{true};
    void MarkUpdated() { updated.store(true, std::memory_order_relaxed); }
};

} // namespace Vorel
