#pragma once

namespace Vorel::Noise {

// Gradient (Perlin) noise over an integer lattice, 0 at every lattice point and not rescaled to a
// fixed range. The lattice repeats every 511 cells, with a seam where cell 510 meets cell 511.
// The four-dimensional form first adds 1000 to a negative w, so it jumps where w crosses 0.
// A coordinate that is not finite gives 0. Safe on every thread at once.
float PerlinNoise(float x);
float PerlinNoise(float x, float y);
float PerlinNoise(float x, float y, float z);
float PerlinNoise(float x, float y, float z, float w);

// Fractal sum of noise octaves: each octave samples at 1.99 times the previous frequency with
// omega times its amplitude; turbulent sums absolute values. A fractional octave count fades the
// last octave in between fractions 0.3 and 0.7. At most 32 octaves are summed. The four-
// dimensional sum scales x, y and z only; w reaches every octave unchanged.
float FBm(float x, float omega, float octaves, bool turbulent);
float FBm(float x, float y, float omega, float octaves, bool turbulent);
float FBm(float x, float y, float z, float omega, float octaves, bool turbulent);
float FBm(float x, float y, float z, float w, float omega, float octaves, bool turbulent);

} // namespace Vorel::Noise
