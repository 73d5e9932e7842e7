// Table memory: every entry of a small (heap) or large (own mapping) block can be written and
// read back, and a large block starts on a 2 MiB boundary, where huge pages can back it.

#include "core/HugePages.h"

#include <gtest/gtest.h>

#include <cstdint>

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
