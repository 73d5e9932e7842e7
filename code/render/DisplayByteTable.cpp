#include "render/DisplayByteTable.h"

#include "core/ColourCorrectionManager.h"
#include "core/DefaultColourCorrection.h"
#include "core/GammaColourCorrection.h"
#include "render/FillPixelsFrom2DFunction.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace Vorel {

namespace {

constexpr int GammaKind = 1;
constexpr int IdentityKind = 2;
// How far around each threshold, in steps of one float, the table is checked against the
// manager: a power function that is not exactly monotone errs by an ulp or two.
constexpr std::int64_t CheckedSteps = 32;
constexpr std::uint32_t SweepPoints = 8192;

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
    for (int c = 0; c < 4; ++c) {
        Channel& channel = table->channels_[c];
        auto byteOf = [&manager, c](float x) {
            return (PackThrough(manager, Colour(x, x, x, x)) >> (8 * c)) & 0xFFu;
        };
        const std::uint32_t top = byteOf(largest);
        std::uint32_t low = 0;
        for (std::uint32_t k = 1; k < 256; ++k) {
            if (top < k) {
                channel.thresholds[k - 1] = infinity;
                continue;
            }
            std::uint32_t high = largestBits;
            while (low < high) {
                const std::uint32_t middle = low + (high - low) / 2;
                if (byteOf(FromBits(middle)) >= k)
                    high = middle;
                else
                    low = middle + 1;
            }
            channel.thresholds[k - 1] = FromBits(low);
        }
        channel.thresholds[255] = infinity;
        unsigned passed = 0;
        for (std::uint32_t bucket = 0; bucket < (1u << 15); ++bucket) {
            const float start = std::min(FromBits(bucket << 16), largest);
            while (passed < 255 && channel.thresholds[passed] <= start)
                ++passed;
            channel.bucketStart[bucket] = std::uint8_t(passed);
        }

        auto agrees = [&](float x) { return channel.Byte(x) == byteOf(x); };
        for (const float x : {std::nanf(""), infinity, -infinity, -1.0f, -0.0f, 0.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(), 0.5f, 1.0f, 2.0f, largest})
            if (!agrees(x))
                return nullptr;
        for (std::uint32_t i = 0; i <= SweepPoints; ++i)
            if (!agrees(FromBits(std::uint32_t(std::uint64_t(largestBits) * i / SweepPoints))))
                return nullptr;
        for (int k = 0; k < 255; ++k) {
            if (!std::isfinite(channel.thresholds[k]) ||
                (k > 0 && channel.thresholds[k] == channel.thresholds[k - 1]))
                continue;
            const auto at = std::int64_t(ToBits(channel.thresholds[k]));
            for (std::int64_t step = -CheckedSteps; step <= CheckedSteps; ++step) {
                const std::int64_t bits = std::clamp<std::int64_t>(at + step, 0, largestBits);
                if (!agrees(FromBits(std::uint32_t(bits))))
                    return nullptr;
            }
        }
    }
    return table;
}

} // namespace Vorel
