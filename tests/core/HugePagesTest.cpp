// Table memory: every entry of a small (heap) or large (own mapping) block can be written and
// read back, and a large block starts on a 2 MiB boundary, where huge pages can back it.

#include "core/HugePages.h"
#include "core/Parallel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Vorel;

TEST(HugePageArray, EveryEntryHoldsWhatWasWritten) {
    constexpr std::size_t MiB = std::size_t(1) << 20;
    struct Case {
        const char* name;
        std::size_t count;
        bool ownMapping;
    };
    const Case cases[] = {
        {"empty", 0, false},
        {"one entry", 1, false},
        {"just below 1 MiB", MiB / 8 - 1, false},
        {"1 MiB", MiB / 8, true},
        {"5 MiB and a little, not a whole number of huge pages", 5 * MiB / 8 + 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HugePageArray<std::uint64_t> array(c.count);
        ASSERT_NE(array.Data(), nullptr);
        for (std::size_t i = 0; i < c.count; ++i)
            array[i] = i * 0x9e3779b97f4a7c15ull;
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(array[i], i * 0x9e3779b97f4a7c15ull) << i;
        if (c.ownMapping) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.Data()) % (2 * MiB), 0u);
        }
    }
}

// Storage mapped ahead holds what is written afterwards, whether the calling thread is inside a
// loop (where the worker team cannot be used) or not.
TEST(PopulateFreshPages, InsideAndOutsideALoop) {
    constexpr std::size_t MiB = std::size_t(1) << 20;
    const auto fill = [](std::size_t count) {
        std::vector<std::uint32_t> values;
        values.reserve(count);
        PopulateFreshPages(values.data(), count * sizeof(std::uint32_t));
        values.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            if (values[i] != 0)
                return false;
        for (std::size_t i = 0; i < count; ++i)
            values[i] = std::uint32_t(i * 2654435761u);
        for (std::size_t i = 0; i < count; ++i)
            if (values[i] != std::uint32_t(i * 2654435761u))
                return false;
        return true;
    };
    for (const std::size_t count : {std::size_t(0), MiB / 4 - 1, 3 * MiB + 5})
        EXPECT_TRUE(fill(count)) << count;
    std::vector<char> good(2, 0);
    ParallelFor(0, 2, [&](unsigned long i) { good[i] = fill(MiB + 1); });
    EXPECT_TRUE(good[0] && good[1]);
}
