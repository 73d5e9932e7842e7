#pragma once

namespace Vorel {

// A factor changed for a scope: puts the saved value back when destroyed. Moving hands that duty
// to the new object.
class ScopedFactor {
public:
    ScopedFactor(float* factor, float savedValue) : factor_(factor), saved_(savedValue) {}
    ScopedFactor(ScopedFactor&& other) noexcept : factor_(other.factor_), saved_(other.saved_) {
        other.factor_ = nullptr;
    }
    ScopedFactor(const ScopedFactor&) = delete;
    ScopedFactor& operator=(const ScopedFactor&) = delete;
    ScopedFactor& operator=(ScopedFactor&&) = delete;
    ~ScopedFactor() {
        if (factor_)
            *factor_ = saved_;
    }

private:
    float* factor_;
    float saved_;
};

// How much work a path deserves: importance scales the samples spent on it, contribution how much
// of it reaches the pixel.
class Importance {
public:
    [[nodiscard]] ScopedFactor PushImportanceFactor(float f) { return Push(importance, f); }
    [[nodiscard]] ScopedFactor PushContributionFactor(float f) { return Push(contribution, f); }

    float importance = 1.0f;
    float contribution = 1.0f;

private:
    static ScopedFactor Push(float& factor, float f) {
        ScopedFactor scoped(&factor, factor);
        factor *= f;
        return scoped;
    }
};

} // namespace Vorel
