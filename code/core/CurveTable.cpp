#include "core/CurveTable.h"

#include <cassert>
#include <cmath>

namespace Vorel {

namespace {

// Clamping happens in floating point before the integer conversion, so NaN and huge inputs
// can never produce an index outside the table. NaN goes to the first entry.
float ClampedPosition(float x, std::size_t count) {
    const float last = static_cast<float>(count - 1);
    const float p = last * x;
    if (!(p > 0.0f))
        return 0.0f;
    return p < last ? p : last;
}

} // namespace

CurveTable::Position CurveTable::Index(float x) const {
    assert(!entries_.empty());
    const float p = ClampedPosition(x, entries_.size());
    const std::size_t i = static_cast<std::size_t>(p);
    return {i, p - static_cast<float>(i)};
}

float CurveTable::GetValueLerp(float x) const {
    if (entries_.empty())
        return 0.0f;
    const Position at = Index(x);
    if (at.index >= entries_.size() - 1)
        return entries_.back();
    const float a = entries_[at.index];
    const float b = entries_[at.index + 1];
    return a + (b - a) * at.fraction;
}

float CurveTable::GetValueStep(float x) const {
    if (entries_.empty())
        return 0.0f;
    return entries_[Index(x).index];
}

} // namespace Vorel
