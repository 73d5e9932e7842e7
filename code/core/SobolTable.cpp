/*
 * The constructor fills the table once and the const methods only read it; a caller can take a
 * base from NewBaseIndex, prefetch from it and then read consecutive pairs through Get.
 */
#include "core/SobolTable.h"

#include "core/Globals.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomGeneratorSobol.h"
#include "core/ThreadRandomGen.h"

#include <algorithm>
#include <ctime>

namespace Vorel {

SobolTable::SobolTable() : values_(2 * Size) {
    const std::uint32_t seed =
        Globals::randomSeed ? *Globals::randomSeed : static_cast<std::uint32_t>(std::clock());
    RandomGeneratorSobol generator(seed, 2);
    for (float& value : values_)
        value = static_cast<float>(generator.getScalar()) - 0.5f;
}

void SobolTable::Prefetch(std::uint16_t base, std::uint16_t count) const {
    constexpr std::uint32_t PairsPerLine = 64 / (2 * sizeof(float));
    const std::uint32_t pairs = std::min<std::uint32_t>(count, 4 * PairsPerLine);
    // The added PairsPerLine - 1 covers a run that starts in the middle of a cache line: 32 pairs
    // prefetch at k = 0, 8, 16, 24 and 32.
    for (std::uint32_t k = 0; k < pairs + PairsPerLine - 1; k += PairsPerLine)
        __builtin_prefetch(&values_[2 * ((std::uint32_t(base) + k) & (Size - 1))]);
}

std::uint16_t SobolTable::NewBaseIndex() {
    const std::uint32_t max = 0x1FFFF;
    return static_cast<std::uint16_t>(GetThreadRandomGen().getInteger(max) & 0xFFFF);
}

} // namespace Vorel
