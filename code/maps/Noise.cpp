// Gradient noise after Perlin, "Improving Noise" (SIGGRAPH 2002): the quintic fade
// 6t^5 - 15t^4 + 10t^3 and a permutation hash into gradient tables. We differ from the paper in
// the tables: 512 random gradients per dimension inside the unit ball (not the paper's 12 edge
// directions), a permutation of 512 shuffled by an integer hash, and a lattice that repeats every
// 511 cells. Procedural maps must look the same in every run, so the tables, the 511-cell seam
// and the 1.99 frequency step stay exactly as they are.
#include "maps/Noise.h"

#include "maps/NoiseTables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Vorel::Noise {

namespace {

constexpr int TableSize = 512;
constexpr int Period = 511;
constexpr int MaxOctaves = 32;
constexpr float FrequencyStep = 1.99f;

// glibc's srand(548485) then rand(), drawn from a private state so that no other caller of rand()
// can shift the sequence: initstate_r with a 128-byte state is what srand seeds.
class TableRandom {
public:
    TableRandom() {
        std::memset(&data_, 0, sizeof data_);
        if (initstate_r(548485, state_, sizeof state_, &data_) != 0)
            throw std::runtime_error("Noise tables: the C library's generator cannot start");
    }
    float Draw() {
        std::int32_t value = 0;
        random_r(&data_, &value);
        return static_cast<float>(value % 1024 - 512) / 512.0f;
    }

private:
    char state_[128];
    random_data data_;
};

template <int N> void FillGradients(float (&table)[1024][N], TableRandom& random) {
    for (int i = 0; i < TableSize; ++i) {
        float squared;
        do {
            squared = 0;
            for (int k = 0; k < N; ++k) {
                table[i][k] = random.Draw();
                squared += table[i][k] * table[i][k];
            }
        } while (squared > 1.0f);
    }
    std::copy(&table[0][0], &table[TableSize][0], &table[TableSize][0]);
}

NoiseTables BuildTables() {
    NoiseTables t;
    for (int i = 0; i < TableSize; ++i)
        t.noisePerm[i] = i;
    for (int i = 0; i < TableSize; ++i) {
        // Integer hash in wrapping 32-bit arithmetic; h / 2 truncates toward zero, unlike a shift.
        const std::uint32_t n = (std::uint32_t(i) << 13) ^ std::uint32_t(i);
        const auto h = static_cast<std::int32_t>(n * (n * n * 15731u + 789221u) + 1376312589u);
        std::swap(t.noisePerm[i], t.noisePerm[(h / 2) & 511]);
    }
    std::copy(t.noisePerm, t.noisePerm + TableSize, t.noisePerm + TableSize);

    TableRandom random;
    for (int i = 0; i < TableSize; ++i)
        t.noiseGrad1[i] = random.Draw();
    std::copy(t.noiseGrad1, t.noiseGrad1 + TableSize, t.noiseGrad1 + TableSize);
    FillGradients(t.noiseGrad2, random);
    FillGradients(t.noiseGrad3, random);
    FillGradients(t.noiseGrad4, random);
    return t;
}

inline float Fade(float t) {
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

inline float Lerp(float s, float p, float q) {
    return p + s * (q - p);
}

// The lattice cell of one coordinate: its table index and the fraction inside it.
struct Cell {
    int index;
    float t;
};

// False for a coordinate that is not finite: its cell would index outside the tables.
inline bool Locate(float c, Cell& cell) {
    if (!std::isfinite(c))
        return false;
    const float lower = std::floor(c);
    cell.t = c - lower;
    // The remainder keeps the sign of the cell, as fmod gives it; beyond int range it is taken
    // in floating point, where it is exact, before converting.
    int index;
    if (std::fabs(lower) < 2147483648.0f)
        index = static_cast<int>(lower) % Period;
    else
        index = static_cast<int>(std::fmod(lower, static_cast<float>(Period)));
    cell.index = index < 0 ? index + TableSize : index;
    return true;
}

float Noise1(const NoiseTables& tb, float x) {
    Cell cx;
    if (!Locate(x, cx))
        return 0.0f;
    const int* p = tb.noisePerm;
    const float n0 = tb.noiseGrad1[p[cx.index]] * cx.t;
    const float n1 = tb.noiseGrad1[p[cx.index + 1]] * (cx.t - 1.0f);
    return Lerp(Fade(cx.t), n0, n1);
}

float Noise2(const NoiseTables& tb, float x, float y) {
    Cell cx, cy;
    if (!Locate(x, cx) || !Locate(y, cy))
        return 0.0f;
    const int* p = tb.noisePerm;
    const auto corner = [&](int a, int b) {
        const float* g = tb.noiseGrad2[p[p[cx.index + a] + cy.index + b]];
        return g[0] * (cx.t - a) + g[1] * (cy.t - b);
    };
    const float sx = Fade(cx.t);
    return Lerp(Fade(cy.t), Lerp(sx, corner(0, 0), corner(1, 0)),
                Lerp(sx, corner(0, 1), corner(1, 1)));
}

float Noise3(const NoiseTables& tb, float x, float y, float z) {
    Cell cx, cy, cz;
    if (!Locate(x, cx) || !Locate(y, cy) || !Locate(z, cz))
        return 0.0f;
    const int* p = tb.noisePerm;
    const auto corner = [&](int a, int b, int c) {
        const float* g = tb.noiseGrad3[p[p[p[cx.index + a] + cy.index + b] + cz.index + c]];
        return g[0] * (cx.t - a) + g[1] * (cy.t - b) + g[2] * (cz.t - c);
    };
    const float sx = Fade(cx.t), sy = Fade(cy.t);
    const auto face = [&](int c) {
        return Lerp(sy, Lerp(sx, corner(0, 0, c), corner(1, 0, c)),
                    Lerp(sx, corner(0, 1, c), corner(1, 1, c)));
    };
    return Lerp(Fade(cz.t), face(0), face(1));
}

float Noise4(const NoiseTables& tb, float x, float y, float z, float w) {
    if (w < 0.0f)
        w += 1000.0f;
    Cell cx, cy, cz, cw;
    if (!Locate(x, cx) || !Locate(y, cy) || !Locate(z, cz) || !Locate(w, cw))
        return 0.0f;
    const int* p = tb.noisePerm;
    const auto corner = [&](int a, int b, int c, int d) {
        const int hash = p[p[p[p[cx.index + a] + cy.index + b] + cz.index + c] + cw.index + d];
        const float* g = tb.noiseGrad4[hash];
        return g[0] * (cx.t - a) + g[1] * (cy.t - b) + g[2] * (cz.t - c) + g[3] * (cw.t - d);
    };
    const float sx = Fade(cx.t), sy = Fade(cy.t), sz = Fade(cz.t);
    const auto cube = [&](int d) {
        const auto face = [&](int c) {
            return Lerp(sy, Lerp(sx, corner(0, 0, c, d), corner(1, 0, c, d)),
                        Lerp(sx, corner(0, 1, c, d), corner(1, 1, c, d)));
        };
        return Lerp(sz, face(0), face(1));
    };
    return Lerp(Fade(cw.t), cube(0), cube(1));
}

// Octaves run while i < count; the last one of a fractional count is faded in. No octave for a
// count that is not positive, not a number or not below 2^31; at most MaxOctaves, since levels
// come from the socket and beyond about 24 octaves every lookup lands on a lattice point.
int OctaveCount(float octaves) {
    if (!(octaves > 0.0f) || !(octaves < 2147483648.0f))
        return 0;
    if (octaves >= static_cast<float>(MaxOctaves))
        return MaxOctaves;
    return static_cast<int>(std::ceil(octaves));
}

inline float OctaveWeight(float octaves, int i) {
    const float r = octaves - static_cast<float>(i);
    if (r >= 1.0f)
        return 1.0f;
    return Fade(std::clamp((r - 0.3f) / (0.7f - 0.3f), 0.0f, 1.0f));
}

// noise(frequency) evaluates one octave at the given frequency.
template <class OctaveNoise>
float Sum(float omega, float octaves, bool turbulent, const OctaveNoise& noise) {
    const int count = OctaveCount(octaves);
    float amplitude = 1.0f, frequency = 1.0f, sum = 0.0f;
    for (int i = 0; i < count; ++i) {
        float n = noise(frequency);
        if (turbulent)
            n = std::fabs(n);
        sum += n * amplitude * OctaveWeight(octaves, i);
        amplitude *= omega;
        frequency *= FrequencyStep;
    }
    return sum;
}

} // namespace

const NoiseTables& GetNoiseTables() {
    static const NoiseTables tables = BuildTables();
    return tables;
}

float PerlinNoise(float x) {
    return Noise1(GetNoiseTables(), x);
}

float PerlinNoise(float x, float y) {
    return Noise2(GetNoiseTables(), x, y);
}

float PerlinNoise(float x, float y, float z) {
    return Noise3(GetNoiseTables(), x, y, z);
}

float PerlinNoise(float x, float y, float z, float w) {
    return Noise4(GetNoiseTables(), x, y, z, w);
}

float FBm(float x, float omega, float octaves, bool turbulent) {
    const NoiseTables& tb = GetNoiseTables();
    return Sum(omega, octaves, turbulent, [&](float f) { return Noise1(tb, x * f); });
}

float FBm(float x, float y, float omega, float octaves, bool turbulent) {
    const NoiseTables& tb = GetNoiseTables();
    return Sum(omega, octaves, turbulent, [&](float f) { return Noise2(tb, x * f, y * f); });
}

float FBm(float x, float y, float z, float omega, float octaves, bool turbulent) {
    const NoiseTables& tb = GetNoiseTables();
    return Sum(omega, octaves, turbulent,
               [&](float f) { return Noise3(tb, x * f, y * f, z * f); });
}

float FBm(float x, float y, float z, float w, float omega, float octaves, bool turbulent) {
    const NoiseTables& tb = GetNoiseTables();
    return Sum(omega, octaves, turbulent,
               [&](float f) { return Noise4(tb, x * f, y * f, z * f, w); });
}

} // namespace Vorel::Noise
