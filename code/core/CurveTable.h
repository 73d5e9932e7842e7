#pragma once

#include <cstddef>
#include <vector>

namespace Vorel {

// A curve sampled evenly over [0, 1]: entry i of n stands for the input i / (n - 1).
class CurveTable {
public:
    struct Position {
        std::size_t index;
        float fraction;
    };

    CurveTable() = default;
    explicit CurveTable(std::vector<float> entries) : entries_(std::move(entries)) {}

    void SetTable(std::vector<float> entries) { entries_ = std::move(entries); }
    const std::vector<float>& GetTable() const { return entries_; }
    std::size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }

    // Linear interpolation; inputs above 1 give the last entry and below 0 the first.
    // An empty table gives 0.
    float GetValueLerp(float x) const;
    // The entry at or below x, with x clamped to [0, 1]. An empty table gives 0.
    float GetValueStep(float x) const;
    // Where x falls: (n - 1) x clamped to [0, n - 1] and split into whole and fraction.
    // Requires a table that is not empty.
    Position Index(float x) const;

private:
    std::vector<float> entries_;
};

} // namespace Vorel
