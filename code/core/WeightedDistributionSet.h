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
    float NormaliseOrEven() { return NormaliseOrEven(entries_.data(), entries_.size()); }
    // The same over count entries held elsewhere.
    static float NormaliseOrEven(WeightedDistributionData<T>* entries, std::size_t count) {
        const float total = count == 0 ? 0.0f : entries[count - 1].cumulative;
        if (total > 0.0f && total <= 3.4028235e38f) {
            for (std::size_t i = 0; i < count; ++i)
                entries[i].cumulative /= total;
        } else {
            for (std::size_t i = 0; i < count; ++i)
                entries[i].cumulative = float(i + 1) / float(count);
        }
        if (count != 0)
            entries[count - 1].cumulative = 1.0f;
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
        WeightedDistributionSet result;
        result.entries_.resize(std::min(maxCount, a.size() + b.size()));
        result.entries_.resize(SelectInto(a.entries_.data(), a.size(), b.entries_.data(),
                                          b.size(), maxCount, generator, shareOfA,
                                          result.entries_.data()));
        return result;
    }
    // SelectFrom over sets held elsewhere: writes the set to out, which has room for
    // min(maxCount, countA + countB) entries, and returns its size. Allocates nothing when
    // the sets hold at most 64 entries together: a virtual-lights tree selects a set for each
    // of its million nodes on the worker team, and the heap was the larger part of that
    // (GIBench, BuildHierarchy).
    static std::size_t SelectInto(const WeightedDistributionData<T>* a, std::size_t countA,
                                  const WeightedDistributionData<T>* b, std::size_t countB,
                                  std::size_t maxCount, RandomNumberGenerator& generator,
                                  float shareOfA, WeightedDistributionData<T>* out) {
        const std::size_t count = countA + countB;
        constexpr std::size_t OnStack = 64;
        WeightedDistributionData<T> stack[OnStack];
        std::vector<WeightedDistributionData<T>> heap;
        const bool isWhole = count <= maxCount;
        if (!isWhole && count > OnStack)
            heap.resize(count);
        WeightedDistributionData<T>* merged = isWhole ? out : count > OnStack ? heap.data() : stack;
        for (std::size_t i = 0; i < countA; ++i)
            merged[i] = {a[i].cumulative * shareOfA, a[i].object};
        const float shareOfB = 1.0f - shareOfA;
        float running = countA == 0 ? 0.0f : shareOfA, previous = 0.0f;
        for (std::size_t i = 0; i < countB; ++i) {
            running += (b[i].cumulative - previous) * shareOfB;
            previous = b[i].cumulative;
            merged[countA + i] = {running, b[i].object};
        }
        NormaliseOrEven(merged, count);
        if (isWhole)
            return count;

        // out[k].cumulative counts the draws of out[k].object until the set is normalised.
        std::size_t kept = 0;
        for (std::size_t draw = 0; draw < maxCount; ++draw) {
            const std::size_t index =
                FindCumulative(count, float(generator.getScalar()),
                               [merged](std::size_t i) { return merged[i].cumulative; });
            T* object = merged[index].object;
            std::size_t k = 0;
            while (k < kept && out[k].object != object)
                ++k;
            if (k == kept)
                out[kept++] = {0.0f, object};
            out[k].cumulative += 1.0f;
        }
        float total = 0.0f;
        for (std::size_t k = 0; k < kept; ++k) {
            total += out[k].cumulative;
            out[k].cumulative = total;
        }
        NormaliseOrEven(out, kept);
        return kept;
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
