#include "core/SobolTable.h"

#include "core/Globals.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomGeneratorSobol.h"
#include "core/ThreadRandomGen.h"

#include <ctime>

namespace Vorel {

SobolTable::SobolTable() : values_(2 * Size) {
    const std::uint32_t seed =
        Globals::randomSeed ? *Globals::randomSeed : static_cast<std::uint32_t>(std::clock());
    RandomGeneratorSobol generator(seed, 2);
    for (float& value : values_)
        value = static_cast<float>(generator.getScalar()) - 0.5f;
}

std::uint16_t SobolTable::NewBaseIndex() {
    const std::uint32_t max = 0x1FFFF;
    return static_cast<std::uint16_t>(GetThreadRandomGen().getInteger(max) & 0xFFFF);
}

} // namespace Vorel
