#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

namespace Vorel {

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

    std::size_t size() const { return entries_.size(); }

    // The first entry whose cumulative weight reaches u, with its probability. The search
    // starts at the proportional index, so nearly uniform weights settle in a probe or two. An
    // entry of weight 0 is never returned while another has weight, since callers divide by
    // the probability.
    T* GetObjectAndRange(float u, float& probability) const {
        assert(!entries_.empty());
        const std::size_t count = entries_.size();
        std::size_t low = 0, high = count - 1;
        std::size_t probe = std::min(static_cast<std::size_t>(count * std::max(u, 0.0f)), high);
        while (low < high) {
            if (entries_[probe].cumulative >= u)
                high = probe;
            else
                low = probe + 1;
            probe = low + (high - low) / 2;
        }
        // Only u <= 0 can stop on leading entries of weight 0.
        while (low + 1 < count && entries_[low].cumulative <= 0.0f)
            ++low;
        probability = entries_[low].cumulative - (low == 0 ? 0.0f : entries_[low - 1].cumulative);
        return entries_[low].object;
    }

private:
    std::vector<WeightedDistributionData<T>> entries_;
};

} // namespace Vorel
