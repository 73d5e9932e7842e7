#pragma once

#include <cstdint>

namespace Vorel::Noise {

// The lattice's permutation and gradients. Entry i + 512 repeats entry i in every table, so a
// hashed index up to 1023 needs no second wrap. Gradient components are multiples of 1/512 in
// [-1, 511/512]; the 2-, 3- and 4-D gradients lie in the unit ball, not on it.
struct NoiseTables {
    std::int32_t noisePerm[1024];
    float noiseGrad1[1024];
    float noiseGrad2[1024][2];
    float noiseGrad3[1024][3];
    float noiseGrad4[1024][4];
};

// Built once, on first use, from the C library's generator with seed 548485; the same on every
// run.
const NoiseTables& GetNoiseTables();

} // namespace Vorel::Noise
