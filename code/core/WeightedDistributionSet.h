#pragma once

#include "core/RandomNumberGenerator.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

namespace Vorel {

// The index of the first of count (> 0) normalised cumulative weights, read through
// cumulative(i), that reaches u. The search starts at the proportional index, so nearly uniform
// weights settle in a probe or two. An entry of weight 0 is never returned while another has
// weight, since callers divide by the probability; a u above the last weight (rounding) answers
// the last entry.
template <typename Cumulative>
std::size_t FindCumulative(std::size_t count, float u, const Cumulative& cumulative) {
    std::size_t low = 0, high = count - 1;
    std::size_t probe = std::min(static_cast<std::size_t>(count * std::max(u, 0.0f)), high);
    while (low < high) {
        if (cumulative(probe) >= u)
            high = probe;
        else
            low = probe + 1;
        probe = low + (high - low) / 2;
    }
    low = std::min(low, count - 1);
    // Only u <= 0 can stop on leading entries of weight 0.
    while (low + 1 < count && cumulative(low) <= 0.0f)
        ++low;
    return low;
}

template <typename T> struct WeightedDistributionData {
    float cumulative;
    T* object;
};

// Picks one of several objects with probability proportional to its weight, from one uniform
// number, by searching the normalised cumulative weights.
template <typename T> class WeightedDistributionSet {
public:
    void Add(T* object, float weight) {
        const float previous = entries_.empty() ? 0.0f : entries_.back().cumulative;
        entries_.push_back({previous + weight, object});
    }
    // Divides every cumulative weight by the total and returns the total. A total that is not
    // above 0 leaves the set unusable.
    float Normalise() {
        const float total = entries_.empty() ? 0.0f : entries_.back().cumulative;
        if (total > 0.0f)
            for (WeightedDistributionData<T>& entry : entries_)
                entry.cumulative /= total;
        return total;
    }

    // As Normalise, but a total of 0 (or one that is not finite) gives every entry the same
    // weight, for sets that must always answer: dividing by it would make every weight NaN.
    float NormaliseOrEven() {
        const std::size_t count = entries_.size();
        const float total = count == 0 ? 0.0f : entries_.back().cumulative;
        if (total > 0.0f && total <= 3.4028235e38f) {
            Normalise();
        } else {
            for (std::size_t i = 0; i < count; ++i)
                entries_[i].cumulative = float(i + 1) / float(count);
        }
        if (count != 0)
            entries_.back().cumulative = 1.0f;
        return total;
    }

    // A set that stands for the union of two normalised sets, a carrying shareOfA of the
    // weight and b the rest: both whole when they hold at most maxCount entries together, else
    // maxCount draws from the union, each of weight 1 / maxCount, drawn again as often as it
    // comes. Either way an object's weight is, in expectation over the draws, its weight in the
    // union, so that a representative drawn from the set stands for the union without bias; a
    // draw without repeats, weights renormalised over what it kept, favoured the light objects
    // of a heavy set (a closed box's indirect light came out 2 to 3 % dark in the brute-force
    // reference test).
    static WeightedDistributionSet SelectFrom(const WeightedDistributionSet& a,
                                              const WeightedDistributionSet& b,
                                              std::size_t maxCount,
                                              RandomNumberGenerator& generator,
                                              float shareOfA = 0.5f) {
        WeightedDistributionSet merged;
        merged.entries_ = a.entries_;
        for (WeightedDistributionData<T>& entry : merged.entries_)
            entry.cumulative *= shareOfA;
        const float shareOfB = 1.0f - shareOfA;
        float running = a.entries_.empty() ? 0.0f : shareOfA, previous = 0.0f;
        for (const WeightedDistributionData<T>& entry : b.entries_) {
            running += (entry.cumulative - previous) * shareOfB;
            previous = entry.cumulative;
            merged.entries_.push_back({running, entry.object});
        }
        merged.NormaliseOrEven();
        if (merged.size() <= maxCount)
            return merged;

        std::vector<std::pair<T*, unsigned>> drawn;
        for (std::size_t draw = 0; draw < maxCount; ++draw) {
            float own = 0.0f;
            T* object = merged.GetObjectAndRange(float(generator.getScalar()), own);
            auto found = std::find_if(drawn.begin(), drawn.end(),
                                      [object](const auto& d) { return d.first == object; });
            if (found != drawn.end())
                ++found->second;
            else
                drawn.push_back({object, 1});
        }
        WeightedDistributionSet result;
        for (const auto& [object, times] : drawn)
            result.Add(object, float(times));
        result.NormaliseOrEven();
        return result;
    }

    bool Holds(const T* object) const {
        for (const WeightedDistributionData<T>& entry : entries_)
            if (entry.object == object)
                return true;
        return false;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<WeightedDistributionData<T>>& entries() const { return entries_; }

    // The first entry whose cumulative weight reaches u, with its probability (see
    // FindCumulative).
    T* GetObjectAndRange(float u, float& probability) const {
        assert(!entries_.empty());
        const std::size_t low = FindCumulative(
            entries_.size(), u, [this](std::size_t i) { return entries_[i].cumulative; });
        probability = entries_[low].cumulative - (low == 0 ? 0.0f : entries_[low - 1].cumulative);
        return entries_[low].object;
    }

private:
    std::vector<WeightedDistributionData<T>> entries_;
};

} // namespace Vorel
