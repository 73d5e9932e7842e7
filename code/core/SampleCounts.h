/*
 * Tallies samples by kind in 64-bit counters that start at zero, and merges two tallies by adding
 * them field by field.
 */
#pragma once

#include <cstdint>

namespace Vorel {

// Shading samples counted by one worker while sample counting is on.
struct SampleCounts {
    std::uint64_t primarySamples = 0;
    std::uint64_t pixelSamples = 0;
    std::uint64_t backgroundSamples = 0;
    std::uint64_t materialSamples = 0;
    std::uint64_t lightSamples = 0;
    std::uint64_t giSamples = 0;
    std::uint64_t otherSamples = 0;

    // A new counter needs its own line here, or the merged total silently keeps only the left
    // side's value.
    SampleCounts& operator+=(const SampleCounts& other) {
        primarySamples += other.primarySamples;
        pixelSamples += other.pixelSamples;
        backgroundSamples += other.backgroundSamples;
        materialSamples += other.materialSamples;
        lightSamples += other.lightSamples;
        giSamples += other.giSamples;
        otherSamples += other.otherSamples;
        return *this;
    }
};

} // namespace Vorel
