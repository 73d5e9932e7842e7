/*
 * Turns the frame-buffer samples of a pixel into its display colour, and into raw means,
 * intensities, an exposure share and deviations. On the display path a sample's colour is
 * tone-mapped, clamped if asked, given saturation and contrast and added to a sum, which is
 * divided by the count at the end. The sum is made afresh from the list, continued from the last
 * call, or fed from outside for stored samples. Vector and scalar code do the same arithmetic in
 * the same order, so a change to one belongs in the other. Appending takes a lock; reading,
 * clearing and removing do not.
 */
#include "render/PixelSample.h"

#include "core/ColourHSV.h"
#include "core/Float4.h"
#include "core/SampleCounts.h"
#include "render/FrameBufferSample.h"
#include "scene/RenderSettings.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace Vorel {

namespace {

// Appends from every worker once went through one mutex: AddSample cost 12 to 15 times an
// unlocked append (FrameBufferBench, Attach, 8 workers, loaded machine), about 10 with these
// stripes. A pixel locks the stripe its place in memory picks, so that workers attaching to
// different pixels rarely meet.
std::mutex& GetPixelCriticalSection(const PixelSample* pixel) {
    constexpr std::size_t Stripes = 256;
    // The alignment gives each mutex a cache line of its own, so threads on neighbouring stripes
    // do not slow each other.
    struct alignas(64) Stripe {
        std::mutex mutex;
    };
    static Stripe stripes[Stripes];
    // Dividing by the record size sends adjacent pixels to adjacent stripes: with 64-byte records,
    // address 65600 gives 1025, and 1025 % 256 is stripe 1. Pixels 256 records apart share a
    // stripe, which costs waiting but not correctness.
    const auto index = reinterpret_cast<std::uintptr_t>(pixel) / sizeof(PixelSample);
    return stripes[index % Stripes].mutex;
}

bool ShouldTonemapBackground() {
    return Globals::GetRenderSettings().ToneMapBackground() == 1;
}

// Elements 3, 6, 7, 13 and 14 hold values that are not light (alpha, depths, ids, counts).
bool IsToneMapped(Element e) {
    switch (static_cast<unsigned>(e)) {
    case 3: case 6: case 7: case 13: case 14:
        return false;
    default:
        return true;
    }
}

// At most 1 first, so that NaN becomes 1; then at least 0.
float ClampUnit(float x) {
    x = x <= 1.0f ? x : 1.0f;
    return x < 0.0f ? 0.0f : x;
}

float GetSampleIntensity(const FrameBufferSample& sample) {
    const Colour c = sample.GetColour(Element(0));
    return (c.r + c.g + c.b) * c.a / 3.0f;
}

} // namespace

// block_ is already null from its member initialiser, so the assignment sees an empty list and not
// a wild pointer.
PixelSampleList::PixelSampleList(const PixelSampleList& other) {
    *this = other;
}

// Copies the pointers, not the samples they point to. The summed count goes along, because
// PixelSample copies its running sums beside the list and the two must agree.
PixelSampleList& PixelSampleList::operator=(const PixelSampleList& other) {
    if (this == &other)
        return *this;
    const std::uint32_t size = std::uint32_t(other.size());
    // A block that is large enough is used again, and an empty source never causes an allocation.
    // A new block fits exactly: copying 5 samples gives capacity 5, and the next growth makes it
    // 10.
    if (size > 0 && (!block_ || block_->capacity < size))
        Reserve(size);
    if (block_) {
        std::copy(other.begin(), other.end(), Data());
        block_->size = size;
        block_->summed = std::uint32_t(other.SummedCount());
    }
    return *this;
}

PixelSampleList::~PixelSampleList() {
    ::operator delete(block_);
}

// Leaves the summed count alone, so that count may exceed the size afterwards.
// GetSummedDisplayColours tests for this and starts again.
void PixelSampleList::resize(std::size_t n) {
    assert(n <= size());
    if (block_)
        block_->size = static_cast<std::uint32_t>(n);
}

// Without a block the size is 0, so the only count allowed is 0, which SummedCount reports anyway.
void PixelSampleList::SetSummedCount(std::size_t n) const {
    assert(n <= size());
    if (block_)
        block_->summed = static_cast<std::uint32_t>(n);
}

// From an empty list the capacities run 4, 8, 16 and so on.
void PixelSampleList::Grow() {
    Reserve(block_ ? block_->capacity * 2 : 4);
}

// The capacity must be at least the current size, since all the present pointers are copied over.
// The old block is freed only after the copy, so a failed allocation throws with the list
// unchanged.
void PixelSampleList::Reserve(std::uint32_t capacity) {
    static_assert(sizeof(Header) % alignof(FrameBufferSample*) == 0, "the pointers follow");
    auto* block = static_cast<Header*>(
        ::operator new(sizeof(Header) + std::size_t(capacity) * sizeof(FrameBufferSample*)));
    *block = Header{0, capacity, 0, 0};
    if (block_) {
        std::copy(begin(), end(), reinterpret_cast<FrameBufferSample**>(block + 1));
        block->size = block_->size;
        block->summed = block_->summed;
        ::operator delete(block_);
    }
    block_ = block;
}

// List, sums and stored count are copied together, so the copy can go on from the same running
// sums. Both pixels then point to the same samples.
PixelSample::PixelSample(const PixelSample& other)
    : Shader::Sample(other), screenX(other.screenX), screenY(other.screenY),
      samples(other.samples), sums_(other.sums_),
      storedCount_(other.storedCount_) {}

PixelSample& PixelSample::operator=(const PixelSample& other) {
    screenX = other.screenX;
    screenY = other.screenY;
    samples = other.samples;
    sums_ = other.sums_;
    storedCount_ = other.storedCount_;
    return *this;
}

// The running sums stay valid after an append: they cover the front of the list, and the next
// summed read takes in only what follows.
PixelSample& PixelSample::operator+=(FrameBufferSample* sample) {
    std::lock_guard<std::mutex> lock(GetPixelCriticalSection(this));
    samples.push_back(sample);
    return *this;
}

void PixelSample::Clear() {
    samples.clear();
    // Emptying the list leaves its summed count standing. Were it kept at 3 and 5 new samples
    // added, the first 3 would pass as summed and the old colours would stay in the mean.
    ForgetSums();
}

// With samples a to e, n = 2 returns e, d and leaves a, b, c; n = 9 is cut to 4 and leaves a.
std::vector<FrameBufferSample*> PixelSample::RemoveTrailing(std::size_t n) {
    std::vector<FrameBufferSample*> removed;
    if (samples.empty())
        return removed;
    // The subtraction cannot wrap, as an empty list has returned above.
    const std::size_t count = std::min(n, samples.size() - 1);
    removed.assign(std::make_reverse_iterator(samples.end()),
                   std::make_reverse_iterator(samples.end() - count));
    samples.resize(samples.size() - count);
    // The removed samples' terms are part of the sums, so these are made anew. When nothing was
    // removed they are kept.
    if (count > 0)
        ForgetSums();
    return removed;
}

Colour PixelSample::EvaluateColour(const SampleContext* ctx, Element e) const {
    return EvaluateColour(ctx, e, false);
}

PixelSample::DisplaySteps::DisplaySteps(Element e)
    // The render thread installs a new mapper only between passes, so the steps borrow the
    // installed one rather than copying the shared pointer.
    : element(e), toneMapper(*PixelSampleStatics::GetExposure().toneMapper) {
    const RenderSettings& settings = Globals::GetRenderSettings();
    // The setting is an offset from no change: 0 gives a scale of 1, and -1 gives 0, which removes
    // all colour.
    saturationScale = 1.0f + settings.Saturation();
    contrast = settings.Contrast();
    // With an identity mapper the call is skipped for every sample, as it is for elements that do
    // not hold light.
    toneMapped = IsToneMapped(e) && toneMapper.GetType() != ToneMapperType::Identity;
    toneMapBackground = ShouldTonemapBackground();
    // Without a saturation change the way through HSV and back changes nothing but rounding:
    // skipping it took the display colour from 6.1 to 3.2 times a clamp-and-mean loop
    // (PixelPipelineBench, DisplayColourBeside).
    saturates = saturationScale != 1.0f;
}

namespace {

using DisplaySteps = PixelSample::DisplaySteps;

inline Colour Mapped(const DisplaySteps& steps, const FrameBufferSample& sample) {
    const Colour c = sample.GetCachedColour(steps.element);
    return steps.toneMapped && (steps.toneMapBackground || !sample.IsBackground())
               ? steps.toneMapper(c)
               : c;
}

Colour Clamped(Colour c) {
    c.r = ClampUnit(c.r);
    c.g = ClampUnit(c.g);
    c.b = ClampUnit(c.b);
    c.a = ClampUnit(c.a);
    return c;
}

void Add(const DisplaySteps& steps, Colour c, Colour& sum) {
    if (steps.saturates) {
        const float alpha = c.a;
        ColourHSV hsv(c);
        hsv.saturation *= steps.saturationScale;
        c = Colour(hsv);
        // Alpha is put back after the way through HSV, so saturation cannot alter it.
        c.a = alpha;
    }
    sum.r += (c.r - 0.5f) * steps.contrast + 0.5f;
    sum.g += (c.g - 0.5f) * steps.contrast + 0.5f;
    sum.b += (c.b - 0.5f) * steps.contrast + 0.5f;
    sum.a += c.a;
}

// The count must not be 0. Alpha is divided while the colours are multiplied by the reciprocal: n
// opaque samples give n / n, exactly 1, which n * (1 / n) need not be after rounding.
// MeansWithoutSaturation makes the same distinction to get the same bits.
Colour Mean(const Colour& sum, std::size_t count) {
    const float n = static_cast<float>(count);
    const float inverse = 1.0f / n;
    return Colour(sum.r * inverse, sum.g * inverse, sum.b * inverse, sum.a / n);
}

// Lanes red, green and blue get the contrast, alpha passes through.
Float4 AlphaLane() {
    // _mm_setr_epi32 fills from lane 0 upwards, so the set bits land in lane 3, where alpha is
    // loaded.
    return _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
}

// Add without a saturation change, the four channels in one register: per lane the same
// operations in the same order as the scalar steps, so the same floats. Min(c, 1) is 1 for NaN
// and Max(0, m) keeps -0, as ClampUnit does.
void SumWithoutSaturation(const DisplaySteps& steps, const FrameBufferSample* const* first,
                          const FrameBufferSample* const* last, Float4& clampedSum,
                          Float4& unclampedSum) {
    const Float4 half(0.5f), contrast(steps.contrast), one(1.0f), zero;
    const Float4 alpha = AlphaLane();
    for (; first != last; ++first) {
        // Each sample is mapped once and serves both sums.
        const Colour mapped = Mapped(steps, **first);
        // Reads r, g, b and a as four floats in a row, so Colour must keep them adjacent and in
        // this order.
        const Float4 c = Float4::LoadUnaligned(&mapped.r);
        const Float4 held = Max(zero, Min(c, one));
        clampedSum = clampedSum + Select(alpha, held, (held - half) * contrast + half);
        unclampedSum = unclampedSum + Select(alpha, c, (c - half) * contrast + half);
    }
}

// Mean, the same way.
void MeansWithoutSaturation(const Float4& clampedSum, const Float4& unclampedSum,
                            std::size_t count, Colour& clamped, Colour& unclamped) {
    const Float4 alpha = AlphaLane();
    const float n = static_cast<float>(count);
    const Float4 inverse(1.0f / n), divisor(n);
    Select(alpha, clampedSum / divisor, clampedSum * inverse).StoreUnaligned(&clamped.r);
    Select(alpha, unclampedSum / divisor, unclampedSum * inverse).StoreUnaligned(&unclamped.r);
}

// The clamped and the unclamped colour each go through HSV on their own, since clamping can change
// hue and saturation.
void SumWithSaturation(const DisplaySteps& steps, const FrameBufferSample* const* first,
                       const FrameBufferSample* const* last, Colour& clampedSum,
                       Colour& unclampedSum) {
    for (; first != last; ++first) {
        const Colour c = Mapped(steps, **first);
        Add(steps, Clamped(c), clampedSum);
        Add(steps, c, unclampedSum);
    }
}

// What makes two sets of display steps give the same terms for the same sample.
struct SettingsKey {
    // Whatever alters a term must be part of this key, or sums made under other settings would be
    // taken for current ones. DisplaySteps::saturates is left out because it follows from
    // saturationScale.
    unsigned element;
    ToneMapperType type;
    float exposureScale;
    float saturationScale;
    float contrast;
    bool toneMapped;
    bool toneMapBackground;
};

bool operator<(const SettingsKey& a, const SettingsKey& b) {
    // Floats are compared by their bits because a NaN would break the strict order std::map relies
    // on. The price is that 0 and -0 count as different settings.
    const auto bits = [](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, sizeof(u));
        return u;
    };
    const auto tie = [&](const SettingsKey& k) {
        return std::make_tuple(k.element, k.type, bits(k.exposureScale), bits(k.saturationScale),
                               bits(k.contrast), k.toneMapped, k.toneMapBackground);
    };
    return tie(a) < tie(b);
}

// Every id ever given, for good: a folded pixel keeps the sums of the settings it folded under by
// their id, and a return to those settings after many others (an exposure slider dragged away
// and back) must find them again. A key is a few dozen bytes.
class SettingsIds {
public:
    std::uint32_t IdOf(const SettingsKey& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // emplace inserts only when the key is new, and otherwise finds the old entry. Keys A, B,
        // A therefore get 1, 2, 1, and 0 is left to mean that there is no id.
        const auto [at, isNew] = ids_.emplace(key, next_);
        if (isNew)
            ++next_;
        return at->second;
    }

private:
    std::mutex mutex_;
    std::map<SettingsKey, std::uint32_t> ids_;
    std::uint32_t next_ = 1;
};

} // namespace

PixelSample::DisplaySteps PixelSample::DisplaySteps::ForRunningSums(Element e) {
    DisplaySteps steps(e);
    // The exposure scale stays 0 for an identity mapper, which has none to tell apart.
    SettingsKey key{static_cast<unsigned>(e), steps.toneMapper.GetType(), 0.0f,
                    steps.saturationScale, steps.contrast, steps.toneMapped,
                    steps.toneMapBackground};
    // Only a SimpleToneMapper's scale can be read here. Any other mapper that is not the identity
    // leaves settingsId at 0, which makes GetSummedDisplayColours read all the listed samples each
    // time.
    if (const auto* scaling = dynamic_cast<const SimpleToneMapper*>(&steps.toneMapper))
        key.exposureScale = scaling->exposureScale;
    else if (key.type != ToneMapperType::Identity)
        return steps;  // a mapper whose settings it cannot name
    // One table serves the whole process, so equal settings get the same id whichever thread or
    // pixel asks.
    static SettingsIds ids;
    steps.settingsId = ids.IdOf(key);
    return steps;
}

namespace {

} // namespace

// With a stored count the answer comes from the stored sums and e has no effect: the caller must
// ask for the element those sums were fed with.
Colour PixelSample::EvaluateColour(const SampleContext*, Element e, bool noClamp) const {
    if (storedCount_ > 0)
        return Mean(noClamp ? sums_.unclamped : sums_.clamped, storedCount_);
    if (samples.empty())
        return Colour(0, 0, 0, 0);
    const DisplaySteps steps(e);
    Colour sum(0, 0, 0, 0);
    for (const FrameBufferSample* sample : samples) {
        const Colour c = Mapped(steps, *sample);
        Add(steps, noClamp ? c : Clamped(c), sum);
    }
    return Mean(sum, samples.size());
}

void PixelSample::GetDisplayColours(Element e, Colour& clamped, Colour& unclamped) const {
    GetDisplayColours(DisplaySteps(e), clamped, unclamped);
}

void PixelSample::GetDisplayColours(const DisplaySteps& steps, Colour& clamped,
                                    Colour& unclamped) const {
    // An empty list goes this way too, so the means below never divide by 0.
    if (Globals::countUpdatedSamples || samples.empty()) {
        // Through the counted queries, so the counts stay as two queries make them.
        clamped = GetColour(nullptr, steps.element);
        unclamped = GetColour(nullptr, steps.element, true);
        return;
    }
    if (!steps.saturates) {
        Float4 clampedSum, unclampedSum;
        SumWithoutSaturation(steps, samples.begin(), samples.end(), clampedSum, unclampedSum);
        MeansWithoutSaturation(clampedSum, unclampedSum, samples.size(), clamped, unclamped);
        return;
    }
    Colour clampedSum(0, 0, 0, 0), unclampedSum(0, 0, 0, 0);
    SumWithSaturation(steps, samples.begin(), samples.end(), clampedSum, unclampedSum);
    clamped = Mean(clampedSum, samples.size());
    unclamped = Mean(unclampedSum, samples.size());
}

// Does for one colour what the summing loops do for each sample, with the background flag passed
// in because no sample is at hand. The arithmetic has to match SumWithoutSaturation and Add step
// for step, or stored and listed samples would give different bits.
void PixelSample::AddTerms(const DisplaySteps& steps, const Colour& colour, bool isBackground,
                           DisplaySums& sums) {
    const Colour mapped = steps.toneMapped && (steps.toneMapBackground || !isBackground)
                              ? steps.toneMapper(colour)
                              : colour;
    if (!steps.saturates) {
        const Float4 half(0.5f), contrast(steps.contrast), one(1.0f), zero;
        const Float4 alpha = AlphaLane();
        const Float4 c = Float4::LoadUnaligned(&mapped.r);
        const Float4 held = Max(zero, Min(c, one));
        const Float4 clampedSum = Float4::LoadUnaligned(&sums.clamped.r) +
                                  Select(alpha, held, (held - half) * contrast + half);
        const Float4 unclampedSum = Float4::LoadUnaligned(&sums.unclamped.r) +
                                    Select(alpha, c, (c - half) * contrast + half);
        clampedSum.StoreUnaligned(&sums.clamped.r);
        unclampedSum.StoreUnaligned(&sums.unclamped.r);
    } else {
        Add(steps, Clamped(mapped), sums.clamped);
        Add(steps, mapped, sums.unclamped);
    }
}

// The terms are worked out once into an empty sum and then weighted. Clamping shows where this
// departs from separate samples: at contrast 1 without mapping or saturation, 0.5 and 1.5 give
// clamped terms of 0.5 + 1 = 1.5, but their mean of 1 taken twice gives 2.
void PixelSample::AddTerms(const DisplaySteps& steps, const Colour& mean, bool isBackground,
                           std::uint32_t n, DisplaySums& sums) {
    DisplaySums one;
    AddTerms(steps, mean, isBackground, one);
    const float weight = static_cast<float>(n);
    const auto add = [weight](Colour& sum, const Colour& term) {
        sum.r += term.r * weight;
        sum.g += term.g * weight;
        sum.b += term.b * weight;
        sum.a += term.a * weight;
    };
    add(sums.clamped, one.clamped);
    add(sums.unclamped, one.unclamped);
}

// Stored samples are answered from their sums alone. For listed ones the sums are continued if
// they belong to the same settings, and restarted if not; steps without an id take the full pass.
void PixelSample::GetSummedDisplayColours(const DisplaySteps& steps, Colour& clamped,
                                          Colour& unclamped) const {
    if (storedCount_ > 0) {
        // The owner keeps these sums for the steps it reads them with.
        if (Globals::countUpdatedSamples) {
            clamped = GetColour(nullptr, steps.element);
            unclamped = GetColour(nullptr, steps.element, true);
            return;
        }
        if (!steps.saturates) {
            MeansWithoutSaturation(Float4::LoadUnaligned(&sums_.clamped.r),
                                   Float4::LoadUnaligned(&sums_.unclamped.r), storedCount_,
                                   clamped, unclamped);
            return;
        }
        clamped = Mean(sums_.clamped, storedCount_);
        unclamped = Mean(sums_.unclamped, storedCount_);
        return;
    }
    if (steps.settingsId == 0 || Globals::countUpdatedSamples || samples.empty()) {
        GetDisplayColours(steps, clamped, unclamped);
        return;
    }
    // A new pixel has id 0 and so starts here as well. The size test catches a list cut below its
    // summed count, but not one cut and then refilled past it, which is why changes other than
    // appending need ForgetSums.
    if (sums_.settingsId != steps.settingsId || samples.SummedCount() > samples.size()) {
        sums_ = RunningSums();
        sums_.settingsId = steps.settingsId;
        samples.SetSummedCount(0);
    }
    // With 8 of 10 samples summed, only the last two are read. With all of them summed the loop
    // does nothing and just the mean is taken again.
    const FrameBufferSample* const* first = samples.begin() + samples.SummedCount();
    if (!steps.saturates) {
        Float4 clampedSum = Float4::LoadUnaligned(&sums_.clamped.r);
        Float4 unclampedSum = Float4::LoadUnaligned(&sums_.unclamped.r);
        SumWithoutSaturation(steps, first, samples.end(), clampedSum, unclampedSum);
        clampedSum.StoreUnaligned(&sums_.clamped.r);
        unclampedSum.StoreUnaligned(&sums_.unclamped.r);
        // Sums and count must move together: a count left behind would add the same samples again
        // on the next call.
        samples.SetSummedCount(samples.size());
        MeansWithoutSaturation(clampedSum, unclampedSum, samples.size(), clamped, unclamped);
        return;
    }
    SumWithSaturation(steps, first, samples.end(), sums_.clamped, sums_.unclamped);
    samples.SetSummedCount(samples.size());
    clamped = Mean(sums_.clamped, samples.size());
    unclamped = Mean(sums_.unclamped, samples.size());
}

std::optional<float> PixelSample::GetContributionToAutoexposure() const {
    const bool fromImage =
        ShouldTonemapBackground() && Globals::GetRenderSettings().AutomaticExposureType() == 2;
    // Element 0 is used only if the background is tone-mapped and the exposure type is 2; every
    // other combination reads element 15. Background samples are left out either way.
    const Element element = fromImage ? Element(0) : Element(15);
    float sum = 0;
    std::size_t counted = 0;
    for (const FrameBufferSample* sample : samples) {
        if (sample->IsBackground())
            continue;
        sum += ColourHSV(sample->GetColour(element)).value;
        ++counted;
    }
    // No value differs from a value of 0, which black samples give.
    if (counted == 0)
        return std::nullopt;
    return sum / static_cast<float>(counted);
}

// Takes the colours without mapping, clamping, saturation or contrast. Only the list is read, so
// stored samples that are not listed do not count.
Colour PixelSample::GetRawColour(Element e) const {
    Colour sum(0, 0, 0, 0);
    if (samples.empty())
        return sum;
    for (const FrameBufferSample* sample : samples) {
        const Colour c = sample->GetColour(e);
        sum.r += c.r;
        sum.g += c.g;
        sum.b += c.b;
        sum.a += c.a;
    }
    const float n = static_cast<float>(samples.size());
    return Colour(sum.r / n, sum.g / n, sum.b / n, sum.a / n);
}

float PixelSample::GetMaxIntensity() const {
    // The lowest float is -max(); min() is the smallest positive normal one and would hide
    // intensities of 0 or below.
    float largest = -std::numeric_limits<float>::max();
    for (const FrameBufferSample* sample : samples)
        largest = std::max(largest, GetSampleIntensity(*sample));
    return largest;
}

float PixelSample::GetMinIntensity() const {
    float smallest = std::numeric_limits<float>::max();
    for (const FrameBufferSample* sample : samples)
        smallest = std::min(smallest, GetSampleIntensity(*sample));
    return smallest;
}

std::pair<float, float> PixelSample::GetMinMaxIntensity() const {
    float smallest = std::numeric_limits<float>::max();
    float largest = -std::numeric_limits<float>::max();
    for (const FrameBufferSample* sample : samples) {
        const float intensity = GetSampleIntensity(*sample);
        // The running value stands first in both calls, so a NaN intensity compares false and is
        // passed over. Swapped arguments would let it through.
        smallest = std::min(smallest, intensity);
        largest = std::max(largest, intensity);
    }
    return {smallest, largest};
}

// Welford's running mean and sum of squared deviations, channel by channel, so that many
// nearly equal samples lose no precision.
Colour PixelSample::GetStdDeviation() const {
    // One sample would make n - 1 zero in the division below.
    if (samples.size() < 2)
        return Colour(0, 0, 0, 0);
    double mean[4] = {0, 0, 0, 0};
    double squares[4] = {0, 0, 0, 0};
    double n = 0;
    for (const FrameBufferSample* sample : samples) {
        const Colour c = sample->GetColour(nullptr);
        const double values[4] = {c.r, c.g, c.b, c.a};
        n += 1;
        for (int i = 0; i < 4; ++i) {
            const double delta = values[i] - mean[i];
            mean[i] += delta / n;
            // Uses the deviation from the old mean times that from the new one, so the mean must
            // be updated in between. For 2 then 4 the mean goes 2, 3 and the squares 0, 2 * 1 = 2,
            // giving sqrt(2 / 1), about 1.41.
            squares[i] += delta * (values[i] - mean[i]);
        }
    }
    auto deviation = [&](int i) { return static_cast<float>(std::sqrt(squares[i] / (n - 1))); };
    return Colour(deviation(0), deviation(1), deviation(2), deviation(3));
}

bool PixelSample::ApplyToChildren(const Visitor& visit, const SampleContext* ctx) {
    // Tested before the loop, so that an empty visitor throws for a pixel without samples too.
    if (!visit)
        throw std::bad_function_call();
    // The first visitor to return false ends the walk, and the samples after it are not visited. A
    // pixel without samples returns true.
    for (FrameBufferSample* sample : samples)
        if (!visit(sample, ctx))
            return false;
    return true;
}

bool PixelSample::ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const {
    if (!visit)
        throw std::bad_function_call();
    for (const FrameBufferSample* sample : samples)
        if (!visit(sample, ctx))
            return false;
    return true;
}

// Adds this pixel alone; its samples are not counted here.
void PixelSample::UpdateSampleCount(SampleCounts& counts) const {
    ++counts.pixelSamples;
}

void PixelSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("PixelSample");
}

void PixelSample::OutputDetails(SampleTreeOutputter& out) const {
    out.StreamLine() << "ScreenCoords: " << "(" << screenX << "," << screenY << ")";
    // The outputter takes over the context at the end, so it is made on the heap, and the colour
    // is read before the move leaves the pointer null.
    auto context = std::make_unique<SampleContext>(nullptr);
    out.StreamLine() << "Colour: " << ColourText(GetColour(context.get()));
    out.SetSampleContext(std::move(context));
}

} // namespace Vorel
