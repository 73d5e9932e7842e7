#pragma once

// Four floats in one SSE register, for four-ray packets and box tests. Everything 4-wide goes
// through this wrapper so that the packet code reads as arithmetic and a port to another
// instruction set touches one file. SSE2 is the x86-64 baseline, so no runtime check is needed.

#include <cstdint>

#include <emmintrin.h>

namespace Vorel {

class Float4 {
public:
    Float4() : v_(_mm_setzero_ps()) {}
    Float4(__m128 v) : v_(v) {}
    explicit Float4(float s) : v_(_mm_set1_ps(s)) {}
    Float4(float a, float b, float c, float d) : v_(_mm_setr_ps(a, b, c, d)) {}

    // p must be 16-byte aligned.
    static Float4 Load(const float* p) { return _mm_load_ps(p); }
    // Any alignment: for colours, which are four floats in a row.
    static Float4 LoadUnaligned(const float* p) { return _mm_loadu_ps(p); }
    void StoreUnaligned(float* p) const { _mm_storeu_ps(p, v_); }
    static Float4 LoadMask(const std::uint32_t* p) {
        return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
    }
    void Store(float* p) const { _mm_store_ps(p, v_); }
    void StoreMask(std::uint32_t* p) const {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v_));
    }
    static Float4 AllOnes() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }

    float operator[](int lane) const {
        alignas(16) float lanes[4];
        Store(lanes);
        return lanes[lane];
    }

    operator __m128() const { return v_; }

private:
    __m128 v_;
};

inline Float4 operator+(Float4 a, Float4 b) {
    return _mm_add_ps(a, b);
}
inline Float4 operator-(Float4 a, Float4 b) {
    return _mm_sub_ps(a, b);
}
inline Float4 operator*(Float4 a, Float4 b) {
    return _mm_mul_ps(a, b);
}
inline Float4 operator/(Float4 a, Float4 b) {
    return _mm_div_ps(a, b);
}

// Min(x, y) is y unless x < y and Max(x, y) is y unless x > y, exactly as the SSE instructions
// behave: a NaN in x yields y. The slab tests rely on this to ignore 0 * infinity.
inline Float4 Min(Float4 x, Float4 y) {
    return _mm_min_ps(x, y);
}
inline Float4 Max(Float4 x, Float4 y) {
    return _mm_max_ps(x, y);
}

// The smallest and largest of the four lanes, for lanes that hold no NaN (with one, the answer
// depends on where it sits).
inline float LowestLane(Float4 v) {
    const Float4 half = Min(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(Min(half, _mm_shuffle_ps(half, half, 1)));
}
inline float HighestLane(Float4 v) {
    const Float4 half = Max(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(Max(half, _mm_shuffle_ps(half, half, 1)));
}

// Comparisons give lane masks: all ones where true, 0 where false (and where either is NaN).
inline Float4 operator<(Float4 a, Float4 b) {
    return _mm_cmplt_ps(a, b);
}
inline Float4 operator<=(Float4 a, Float4 b) {
    return _mm_cmple_ps(a, b);
}
inline Float4 operator>(Float4 a, Float4 b) {
    return _mm_cmpgt_ps(a, b);
}
inline Float4 operator>=(Float4 a, Float4 b) {
    return _mm_cmpge_ps(a, b);
}
inline Float4 operator==(Float4 a, Float4 b) {
    return _mm_cmpeq_ps(a, b);
}

inline Float4 operator&(Float4 a, Float4 b) {
    return _mm_and_ps(a, b);
}
inline Float4 operator|(Float4 a, Float4 b) {
    return _mm_or_ps(a, b);
}
inline Float4 operator^(Float4 a, Float4 b) {
    return _mm_xor_ps(a, b);
}
// a & ~b
inline Float4 AndNot(Float4 a, Float4 b) {
    return _mm_andnot_ps(b, a);
}
// Lanes of mask take a, the others b.
inline Float4 Select(Float4 mask, Float4 a, Float4 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Rounded as the scalar square root is, lane by lane.
inline Float4 Sqrt(Float4 a) {
    return _mm_sqrt_ps(a);
}

// About 12 bits of 1 / a; callers refine it with a Newton step, r * (2 - a * r).
inline Float4 ReciprocalEstimate(Float4 a) { return _mm_rcp_ps(a); }

// All ones in the lanes whose sign bit is set, 0 elsewhere.
inline Float4 SpreadSign(Float4 a) {
    return _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(a), 31));
}

// Bit i is the sign bit of lane i.
inline int SignMask(Float4 a) {
    return _mm_movemask_ps(a);
}
inline bool AnyLane(Float4 mask) {
    return SignMask(mask) != 0;
}

} // namespace Vorel
