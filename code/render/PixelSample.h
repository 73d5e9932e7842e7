#pragma once

#include "core/Colour.h"
#include "scene/Exposure.h"
#include "scene/PixelSampleStatics.h"
#include "scene/ShaderSample.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Vorel {

class FrameBufferSample;

// The samples of one pixel, in order of arrival, in a block of their own made with the first and
// doubled as it fills. A frame buffer's pixels list none unless picked (their samples are in its
// store): four pointers held in the list had made its records two cache lines each (RenderBench,
// Headless/1). The block also keeps the owner's count of the samples its running sums hold.
class PixelSampleList {
public:
    using value_type = FrameBufferSample*;
    using iterator = FrameBufferSample**;
    using const_iterator = FrameBufferSample* const*;

    PixelSampleList() = default;
    PixelSampleList(const PixelSampleList& other);
    PixelSampleList& operator=(const PixelSampleList& other);
    ~PixelSampleList();

    iterator begin() { return Data(); }
    iterator end() { return Data() + size(); }
    const_iterator begin() const { return Data(); }
    const_iterator end() const { return Data() + size(); }
    std::size_t size() const { return block_ ? block_->size : 0; }
    bool empty() const { return size() == 0; }
    FrameBufferSample* front() const { return Data()[0]; }
    FrameBufferSample* back() const { return Data()[size() - 1]; }
    FrameBufferSample* operator[](std::size_t i) const { return Data()[i]; }

    void push_back(FrameBufferSample* sample) {
        if (!block_ || block_->size == block_->capacity)
            Grow();
        Data()[block_->size++] = sample;
    }
    // Keeps the block: a cleared pixel fills again.
    void clear() {
        if (block_)
            block_->size = 0;
    }
    // Only ever shrinks.
    void resize(std::size_t n);

    // How many samples, from the first, the owner's running sums hold: a cache beside the
    // owner's mutable sums, so it may be set through a const list. 0 without a block.
    std::size_t SummedCount() const { return block_ ? block_->summed : 0; }
    void SetSummedCount(std::size_t n) const;

private:
    struct Header {
        std::uint32_t size;
        std::uint32_t capacity;
        std::uint32_t summed;
        // The samples' pointers follow, 8-aligned.
        std::uint32_t unused;
    };

    FrameBufferSample** Data() const {
        return block_ ? reinterpret_cast<FrameBufferSample**>(block_ + 1) : nullptr;
    }
    void Grow();
    void Reserve(std::uint32_t capacity);

    Header* block_ = nullptr;
};

// One pixel: the frame-buffer samples whose eye rays landed in it, in order of arrival, and how
// they become the pixel's display colour. The pixel does not own its samples. A frame buffer's
// pixels keep their samples in its sample store instead, and only their count and running sums
// here (CountStored); their list is filled only while the pixel is picked.
//
// A record is one cache line, aligned to one: the attach of a pass touches a record per sample in
// no order, and updates and the sampler read them by the row (RenderBench, Headless/1 and /4).
class alignas(64) PixelSample : public Shader::Sample, public PixelSampleStatics {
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

    // A frame buffer's pixel counts the samples its store keeps; any other its own list.
    std::size_t GetNoSamplesInPixel() const {
        return storedCount_ > 0 ? storedCount_ : samples.size();
    }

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
        // The same, with settingsId naming these settings for the running sums. Equal settings
        // always get the same id, and no id is ever given to other settings: the sums kept for
        // folded samples are found again by it after any number of other settings.
        static DisplaySteps ForRunningSums(Element e);

        Element element;
        const ToneMapper& toneMapper;
        float saturationScale;
        float contrast;
        bool toneMapped;
        bool toneMapBackground;
        bool saturates;
        // 0: the running sums may not be used with these steps.
        std::uint32_t settingsId = 0;
    };

    // Both of the above at once (clamped, then with noClamp), reading each sample once, as an
    // update needs them (FrameBufferBench, Update). The second form takes the steps an update
    // reads once for all its pixels.
    void GetDisplayColours(Element e, Colour& clamped, Colour& unclamped) const;
    void GetDisplayColours(const DisplaySteps& steps, Colour& clamped, Colour& unclamped) const;
    // The same, bit for bit, from running sums of the display terms in order of arrival: only
    // the samples added since the last call for the same settings are read, every sample after
    // other settings, Clear, RemoveTrailing or ForgetSums. An update then costs the pixels it
    // changes, not the samples they hold (FrameBufferBench, Update; RenderBench). The sums are
    // a cache, written by this const call: one thread per pixel at a time, and none appending.
    void GetSummedDisplayColours(const DisplaySteps& steps, Colour& clamped,
                                 Colour& unclamped) const;
    // Whoever changes the colour of a sample the pixel holds, or replaces one in place, says so.
    void ForgetSums() {
        sums_ = RunningSums();
        samples.SetSummedCount(0);
    }

    // For a frame buffer whose samples live in its store: the pixel keeps their count and the
    // running sums of their display terms, which the store feeds in order of arrival. While the
    // count is not 0 the display colours come from those sums alone, and the owner keeps them
    // for the settings it reads them with, which it names for all its pixels at once.
    void CountStored(std::uint32_t n = 1) { storedCount_ += n; }
    void ClearStored() {
        storedCount_ = 0;
        sums_ = RunningSums();
    }
    void StartStoredSums() { sums_ = RunningSums(); }
    void AddStoredTerms(const DisplaySteps& steps, const Colour& colour, bool isBackground) {
        AddTerms(steps, colour, isBackground, sums_);
    }
    // A folded entry's share: n times the terms of its mean colour, which equals the sum of its
    // samples' terms only for settings that are linear over them (see FrameBuffer::Melt).
    void AddFoldedTerms(const DisplaySteps& steps, const Colour& mean, bool isBackground,
                        std::uint32_t n) {
        AddTerms(steps, mean, isBackground, n, sums_);
    }

    // Clamped and unclamped display terms summed in order of arrival.
    struct DisplaySums {
        Colour clamped{0, 0, 0, 0};
        Colour unclamped{0, 0, 0, 0};
    };
    // The stored sums start from sums made elsewhere with the same steps, in the same order.
    void StartStoredSums(const DisplaySums& sums) {
        sums_ = RunningSums();
        sums_.clamped = sums.clamped;
        sums_.unclamped = sums.unclamped;
    }
    // What AddStoredTerms and AddFoldedTerms add, into sums of the caller's: the same floats.
    static void AddTerms(const DisplaySteps& steps, const Colour& colour, bool isBackground,
                         DisplaySums& sums);
    static void AddTerms(const DisplaySteps& steps, const Colour& mean, bool isBackground,
                         std::uint32_t n, DisplaySums& sums);
    std::uint32_t GetStoredCount() const { return storedCount_; }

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
    PixelSampleList samples;

private:
    // The clamped and unclamped display terms of the samples summed so far, in order of
    // arrival: the stored ones, or the listed ones up to samples.SummedCount() for the settings
    // settingsId names.
    struct RunningSums : DisplaySums {
        std::uint32_t settingsId = 0;
    };
    mutable RunningSums sums_;
    std::uint32_t storedCount_ = 0;
};

static_assert(sizeof(PixelSample) == 64, "a pixel's record is one cache line");

} // namespace Vorel
