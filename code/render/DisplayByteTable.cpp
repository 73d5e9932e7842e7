#include "render/DisplayByteTable.h"

#include "core/ColourCorrectionManager.h"
#include "core/DefaultColourCorrection.h"
#include "core/GammaColourCorrection.h"
#include "core/Parallel.h"
#include "render/FillPixelsFrom2DFunction.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Vorel {

namespace {

constexpr int GammaKind = 1;
constexpr int IdentityKind = 2;
// How far around each threshold, in steps of one float, the table is checked against the
// manager: a power function that is not exactly monotone errs by an ulp or two.
constexpr std::int64_t CheckedSteps = 32;
constexpr std::uint32_t SweepPoints = 8192;
constexpr unsigned long SweepJobs = 32;
constexpr int Channels = 4;

float Clamp01(float v) {
    return v <= 1.0f ? (v >= 0.0f ? v : 0.0f) : 1.0f;
}

float FromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t ToBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Exactly these kinds: one derived from them may treat channels together.
int KindOf(const ColourCorrection::ColourCorrectionManager& manager) {
    if (typeid(manager) == typeid(ColourCorrection::GammaColourCorrection))
        return GammaKind;
    if (typeid(manager) == typeid(ColourCorrection::DefaultColourCorrection))
        return IdentityKind;
    return 0;
}

} // namespace

std::uint32_t DisplayByteTable::PackThrough(
    const ColourCorrection::ColourCorrectionManager& manager, const Colour& linear) {
    const Colour c = manager.LinearToDeviceColour(linear);
    return PackDisplayPixel(Colour(Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), Clamp01(c.a)));
}

bool DisplayByteTable::IsFor(const ColourCorrection::ColourCorrectionManager& manager) const {
    const int kind = KindOf(manager);
    return kind == kind_ && (kind != GammaKind || ToBits(manager.GetDeviceGamma()) == gammaBits_);
}

// Built on the render thread, one channel at a time, the table took 5 to 7 ms of the first update
// with a window (RenderBench, Window/1, first iteration), 1.5 ms now on a loaded machine: the
// steps run on the worker team, each bisection step asks the manager for all four channels at
// once (the kinds built for treat channels alone), and a channel whose thresholds repeat
// another's (red, green and blue under a gamma) is checked with it, since each check compares
// whole words. The tables are the same bytes as before, over 400 display gammas.
std::unique_ptr<const DisplayByteTable> DisplayByteTable::Build(
    const ColourCorrection::ColourCorrectionManager& manager) {
    const int kind = KindOf(manager);
    if (kind == 0)
        return nullptr;
    std::unique_ptr<DisplayByteTable> table(new DisplayByteTable);
    table->kind_ = kind;
    table->gammaBits_ = ToBits(manager.GetDeviceGamma());

    const float largest = std::numeric_limits<float>::max();
    const std::uint32_t largestBits = ToBits(largest);
    const float infinity = std::numeric_limits<float>::infinity();
    const auto byteIn = [](std::uint32_t word, int c) { return (word >> (8 * c)) & 0xFFu; };
    const std::uint32_t topWord = PackThrough(manager, Colour(largest, largest, largest, largest));
    ParallelFor(1, 256, [&](unsigned long k) {
        std::uint32_t low[Channels], high[Channels];
        for (int c = 0; c < Channels; ++c) {
            low[c] = 0;
            high[c] = byteIn(topWord, c) < k ? 0 : largestBits;
        }
        for (;;) {
            bool isOpen = false;
            std::uint32_t middle[Channels];
            for (int c = 0; c < Channels; ++c) {
                middle[c] = low[c] + (high[c] - low[c]) / 2;
                isOpen = isOpen || low[c] < high[c];
            }
            if (!isOpen)
                break;
            const std::uint32_t word =
                PackThrough(manager, Colour(FromBits(middle[0]), FromBits(middle[1]),
                                            FromBits(middle[2]), FromBits(middle[3])));
            for (int c = 0; c < Channels; ++c) {
                if (low[c] >= high[c])
                    continue;
                if (byteIn(word, c) >= k)
                    high[c] = middle[c];
                else
                    low[c] = middle[c] + 1;
            }
        }
        for (int c = 0; c < Channels; ++c)
            table->channels_[c].thresholds[k - 1] =
                byteIn(topWord, c) < k ? infinity : FromBits(low[c]);
    });
    for (Channel& channel : table->channels_) {
        channel.thresholds[255] = infinity;
        unsigned passed = 0;
        for (std::uint32_t bucket = 0; bucket < (1u << 15); ++bucket) {
            const float start = std::min(FromBits(bucket << 16), largest);
            while (passed < 255 && channel.thresholds[passed] <= start)
                ++passed;
            channel.bucketStart[bucket] = std::uint8_t(passed);
        }
    }

    // The thresholds around which to check: each distinct one of each channel unlike those
    // before it. A channel that repeats another is checked with it; distinct channels are checked
    // side by side, the i-th threshold of each in one colour, since the kinds built for treat
    // channels alone: under a gamma, alpha's thresholds had been checked in jobs of their own, a
    // third of the build (DisplayByteTableBench).
    int repeats[Channels];
    std::vector<int> around[Channels];
    std::size_t aroundJobs = 0;
    for (int c = 0; c < Channels; ++c) {
        const float* thresholds = table->channels_[c].thresholds;
        repeats[c] = c;
        for (int d = 0; d < c && repeats[c] == c; ++d)
            if (std::memcmp(thresholds, table->channels_[d].thresholds,
                            sizeof(Channel::thresholds)) == 0)
                repeats[c] = d;
        for (int k = 0; k < 255 && repeats[c] == c; ++k)
            if (std::isfinite(thresholds[k]) && (k == 0 || thresholds[k] != thresholds[k - 1]))
                around[c].push_back(k);
        aroundJobs = std::max(aroundJobs, around[c].size());
    }
    const auto agreesAt = [&](const Colour& c) {
        return table->Pack(c) == PackThrough(manager, c);
    };
    const auto agrees = [&](float x) { return agreesAt(Colour(x, x, x, x)); };
    std::atomic<bool> disagrees{false};
    ParallelForDynamic(0, 1 + SweepJobs + aroundJobs, 1, [&](unsigned long job) {
        if (disagrees.load(std::memory_order_relaxed))
            return;
        bool isRight = true;
        if (job == 0) {
            for (const float x : {std::nanf(""), infinity, -infinity, -1.0f, -0.0f, 0.0f,
                                  std::numeric_limits<float>::denorm_min(),
                                  std::numeric_limits<float>::min(), 0.5f, 1.0f, 2.0f, largest})
                isRight = isRight && agrees(x);
        } else if (job <= SweepJobs) {
            const std::uint32_t first = (SweepPoints + 1) * (job - 1) / SweepJobs;
            const std::uint32_t last = (SweepPoints + 1) * job / SweepJobs;
            for (std::uint32_t i = first; i < last && isRight; ++i)
                isRight =
                    agrees(FromBits(std::uint32_t(std::uint64_t(largestBits) * i / SweepPoints)));
        } else {
            const std::size_t i = job - 1 - SweepJobs;
            // Each channel's own threshold where it has an i-th, else the first channel's that
            // has one.
            std::int64_t at[Channels] = {};
            bool has[Channels] = {};
            std::int64_t fallback = 0;
            for (int c = Channels - 1; c >= 0; --c) {
                const std::vector<int>& own = around[repeats[c]];
                has[c] = i < own.size();
                if (has[c]) {
                    at[c] = std::int64_t(ToBits(table->channels_[repeats[c]].thresholds[own[i]]));
                    fallback = at[c];
                }
            }
            for (std::int64_t step = -CheckedSteps; step <= CheckedSteps && isRight; ++step) {
                float x[Channels];
                for (int c = 0; c < Channels; ++c)
                    x[c] = FromBits(std::uint32_t(std::clamp<std::int64_t>(
                        (has[c] ? at[c] : fallback) + step, 0, largestBits)));
                isRight = agreesAt(Colour(x[0], x[1], x[2], x[3]));
            }
        }
        if (!isRight)
            disagrees.store(true, std::memory_order_relaxed);
    });
    if (disagrees.load())
        return nullptr;
    return table;
}

} // namespace Vorel
