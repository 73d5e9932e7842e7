#pragma once

#include <cstdint>
#include <utility>

namespace Vorel {

enum SceneChangeInvalidationType : std::uint32_t {
    NoChanges = 0,
    FullRetrace = 1,
    GIUpdate = 2,
    ReToneMap = 4,
    ToneMapReset = 8,
    GIRegeneration = 16,
};

// What a scene change forces the render thread to redo. Callers add results with += and read
// them only through the named queries.
class SceneChangeInvalidation {
public:
    SceneChangeInvalidation(SceneChangeInvalidationType type = NoChanges) : flags_(type) {}

    bool HasNoChanges() const { return flags_ == 0; }
    bool RequiresFullRetrace() const { return (flags_ & FullRetrace) != 0; }
    bool RequiresGIUpdate() const { return (flags_ & GIUpdate) != 0; }
    bool RequiresGIRegeneration() const { return (flags_ & GIRegeneration) != 0; }
    bool RequiresReToneMapOnly() const { return flags_ == ReToneMap; }
    bool RequiresToneMapResetOnly() const { return flags_ == ToneMapReset; }
    // Tone-mapping work alone leaves the samples valid, so it does not count here.
    bool RequiresAnyUpdate() const {
        return (flags_ & (FullRetrace | GIUpdate | GIRegeneration)) != 0;
    }
    bool HasFlagSet(SceneChangeInvalidationType type) const { return (flags_ & type) != 0; }

    void operator+=(const SceneChangeInvalidation& other) { flags_ |= other.flags_; }

    std::uint32_t GetFlags() const { return flags_; }

private:
    std::uint32_t flags_;
};

// Combiner for change signals whose slots return an invalidation: the sum of every slot's
// result, in call order, and NoChanges with no slot connected.
template <class Result> struct SumCombiner {
    using result_type = Result;

    template <class InputIterator>
    Result operator()(InputIterator first, InputIterator last) const {
        Result sum;
        for (; first != last; ++first)
            sum += *first;
        return sum;
    }
};

// NoChanges when mine equals theirs, otherwise the two are exchanged and type returned. Floats
// compare by value, so a NaN is always exchanged.
template <class T>
SceneChangeInvalidation CompareAndSwap(T& mine, T& theirs, SceneChangeInvalidationType type) {
    if (mine == theirs)
        return NoChanges;
    std::swap(mine, theirs);
    return type;
}

} // namespace Vorel
