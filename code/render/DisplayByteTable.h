#pragma once

#include "core/Colour.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace Vorel {

namespace ColourCorrection {
class ColourCorrectionManager;
}

// The display bytes of linear colours without the colour manager's power per channel. A display
// correction that treats each channel alone and never decreases turns each channel's byte into a
// step function of the linear value, so the 255 smallest values that reach bytes 1 ... 255 say
// it all: a byte is the number of those thresholds at or below the value. Each threshold is found
// once by bisecting the float bit patterns against the manager itself, so the bytes are the
// manager's own, not an approximation of them (FrameBufferBench, Update: the powf calls were a
// fifth of an update).
class DisplayByteTable {
public:
    // Null when the manager is not one whose display correction is known to treat channels alone
    // (the power law and the identity), or when the table disagrees with the manager anywhere
    // near a threshold or at the special values (NaN, infinities, negatives). Runs on the worker
    // team, so not inside another loop.
    static std::unique_ptr<const DisplayByteTable> Build(
        const ColourCorrection::ColourCorrectionManager& manager);

    // What the manager's device colour, each channel held to [0, 1], packs to.
    static std::uint32_t PackThrough(const ColourCorrection::ColourCorrectionManager& manager,
                                     const Colour& linear);

    // True when this table gives the manager's bytes: same kind, same display gamma.
    bool IsFor(const ColourCorrection::ColourCorrectionManager& manager) const;

    // The same word as PackThrough with the manager the table was built for.
    std::uint32_t Pack(const Colour& linear) const {
        return std::uint32_t(channels_[0].Byte(linear.r)) |
               std::uint32_t(channels_[1].Byte(linear.g)) << 8 |
               std::uint32_t(channels_[2].Byte(linear.b)) << 16 |
               std::uint32_t(channels_[3].Byte(linear.a)) << 24;
    }

private:
    struct Channel {
        std::uint8_t Byte(float value) const;

        // thresholds[b]: the smallest value whose byte is above b; infinity when none is.
        float thresholds[256];
        // The byte at the start of each bucket of values sharing their top 16 bits, from where
        // at most a few thresholds remain to be passed.
        std::uint8_t bucketStart[1u << 15];
    };

    DisplayByteTable() = default;

    int kind_ = 0;
    std::uint32_t gammaBits_ = 0;
    Channel channels_[4];
};

// NaN and values above the largest float count as the largest, values not above 0 as 0: as the
// managers clamp. Build checks that the manager agrees.
inline std::uint8_t DisplayByteTable::Channel::Byte(float value) const {
    if (!(value <= std::numeric_limits<float>::max()))
        value = std::numeric_limits<float>::max();
    else if (!(value > 0.0f))
        value = 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    unsigned byte = bucketStart[bits >> 16];
    while (byte < 255 && value >= thresholds[byte])
        ++byte;
    return std::uint8_t(byte);
}

} // namespace Vorel
