// Table memory: every entry of a small (heap) or large (own mapping) block can be written and
// read back, and a large block starts on a 2 MiB boundary, where huge pages can back it.

#include "core/HugePages.h"
#include "core/Parallel.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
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

// Giving back a block's tail keeps every entry up to the end of the huge page that holds the
// last one kept, and the pages past it read as zero and can be written again. A block on the
// heap keeps everything.
TEST(HugePageArray, GiveBackFromKeepsTheHugePagesInFront) {
    constexpr std::size_t MiB = std::size_t(1) << 20;
    constexpr std::size_t PerHugePage = HugePageBytes / sizeof(std::uint64_t);
    const auto value = [](std::size_t i) { return i * 0x9e3779b97f4a7c15ull + 1; };
    struct Case {
        const char* name;
        std::size_t count, kept;
        // Entries from here on read zero; count when the block keeps everything.
        std::size_t zeroFrom;
    };
    const Case cases[] = {
        {"nothing kept", 5 * MiB / 8 + 3, 0, 0},
        {"one entry kept", 5 * MiB / 8 + 3, 1, PerHugePage},
        {"a whole huge page kept", 5 * MiB / 8 + 3, PerHugePage, PerHugePage},
        {"one entry past a huge page", 5 * MiB / 8 + 3, PerHugePage + 1, 2 * PerHugePage},
        {"everything kept", 5 * MiB / 8 + 3, 5 * MiB / 8 + 3, 5 * MiB / 8 + 3},
        {"a block on the heap", MiB / 8 - 1, 1, MiB / 8 - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HugePageArray<std::uint64_t> array(c.count);
        for (std::size_t i = 0; i < c.count; ++i)
            array[i] = value(i);
        array.GiveBackFrom(c.kept);
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(array[i], i < c.zeroFrom ? value(i) : 0) << i;
        for (std::size_t i = 0; i < c.count; ++i)
            array[i] = value(i) + 1;
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(array[i], value(i) + 1) << i;
    }
}

// A vector on huge-page storage keeps its values through growth from heap storage to a mapping
// of its own and from mapping to mapping (each freed with the size it was taken with), and its
// storage of 1 MiB or more starts on a huge page boundary.
TEST(HugePageAllocator, VectorsGrowAndStartOnAHugePage) {
    constexpr std::size_t MiB = std::size_t(1) << 20;
    std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>> values;
    const auto value = [](std::size_t i) { return i * 0x9e3779b97f4a7c15ull + 7; };
    for (const std::size_t size : {std::size_t(1), MiB / 8 - 1, MiB / 8, 5 * MiB / 8 + 3}) {
        SCOPED_TRACE(size);
        const std::size_t from = values.size();
        values.reserve(size);
        for (std::size_t i = from; i < size; ++i)
            values.push_back(value(i));
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(values[i], value(i)) << i;
        if (values.capacity() * sizeof(std::uint64_t) >= MiB) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % HugePageBytes, 0u);
        }
    }
    std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>> copy(values);
    EXPECT_TRUE(copy == values);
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
    for (const std::size_t count : {std::size_t(0), MiB / 64 + 3, MiB / 4 - 1, 3 * MiB + 5})
        EXPECT_TRUE(fill(count)) << count;
    std::vector<char> good(2, 0);
    ParallelFor(0, 2, [&](unsigned long i) { good[i] = fill(MiB + 1); });
    EXPECT_TRUE(good[0] && good[1]);
}

// A vector grown onto mapped pages keeps its values in order and value-initialises the rest,
// whether it grows, stays in its storage or shrinks; inside a loop as outside.
TEST(ResizeOnMappedPages, KeepsTheValuesAndZeroesTheNewOnes) {
    constexpr std::size_t MiB = std::size_t(1) << 20;
    const auto resized = [](std::size_t from, std::size_t reserved, std::size_t to) {
        std::vector<std::uint64_t> values;
        values.reserve(reserved);
        for (std::size_t i = 0; i < from; ++i)
            values.push_back(i * 0x9e3779b97f4a7c15ull + 1);
        ResizeOnMappedPages(values, to);
        if (values.size() != to || values.capacity() < to)
            return false;
        for (std::size_t i = 0; i < to; ++i)
            if (values[i] != (i < from ? i * 0x9e3779b97f4a7c15ull + 1 : 0))
                return false;
        return true;
    };
    struct Case {
        const char* name;
        std::size_t from, reserved, to;
    };
    const Case cases[] = {{"empty to empty", 0, 0, 0},
                          {"empty to 3 MiB", 0, 0, 3 * MiB / 8 + 5},
                          {"grown past its storage", 1000, 1000, 2 * MiB / 8},
                          {"within its storage", 10, 4 * MiB / 8, 3 * MiB / 8},
                          {"shrunk", 3 * MiB / 8, 0, 7}};
    for (const Case& c : cases)
        EXPECT_TRUE(resized(c.from, c.reserved, c.to)) << c.name;
    std::vector<char> good(2, 0);
    ParallelFor(0, 2, [&](unsigned long i) { good[i] = resized(100, 0, MiB / 8 + 1); });
    EXPECT_TRUE(good[0] && good[1]);
}


// Mapping by writing maps exactly the pages a range lies on, its first and last part-pages
// included, and a second time keeps every byte as it was. Small pages only, so that a page left
// out shows.
TEST(MapPagesByWriting, MapsThePagesOfTheRangeAndKeepsTheirBytes) {
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    constexpr std::size_t Pages = 16;
    struct Case {
        const char* name;
        std::size_t begin, bytes;
    };
    const Case cases[] = {{"nothing", 3 * page + 5, 0},
                          {"one byte", 3 * page + 5, 1},
                          {"the last byte of a page", 4 * page - 1, 1},
                          {"two bytes across a boundary", 4 * page - 1, 2},
                          {"whole pages", 2 * page, 5 * page},
                          {"part-pages at both ends", 2 * page + 100, 5 * page}};
    const auto value = [](std::size_t i) { return static_cast<unsigned char>(i * 7 + 1); };
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* const mapping = mmap(nullptr, Pages * page, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapping, MAP_FAILED);
        auto* const bytes = static_cast<unsigned char*>(mapping);
        MapPagesByWriting(bytes + c.begin, c.bytes);
        unsigned char resident[Pages];
        ASSERT_EQ(mincore(mapping, Pages * page, resident), 0);
        for (std::size_t p = 0; p < Pages; ++p) {
            const bool inRange =
                c.bytes > 0 && p * page < c.begin + c.bytes && (p + 1) * page > c.begin;
            EXPECT_EQ((resident[p] & 1) != 0, inRange) << "page " << p;
        }
        for (std::size_t i = 0; i < Pages * page; ++i)
            bytes[i] = value(i);
        MapPagesByWriting(bytes + c.begin, c.bytes);
        for (std::size_t i = 0; i < Pages * page; ++i)
            ASSERT_EQ(bytes[i], value(i)) << i;
        munmap(mapping, Pages * page);
    }
    prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
}

// Spans mapped on the team map exactly the pages they lie on, whether a span stays inside one
// huge page or crosses several, two spans share a page, or the call comes from inside a loop
// (where it maps on the calling worker); bytes already there stay as they were.
TEST(MapPagesByWritingOnTeam, MapsThePagesOfEverySpanAndKeepsTheirBytes) {
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    constexpr std::size_t Huge = HugePageBytes;
    const std::size_t pages = 3 * Huge / page;
    struct Range {
        std::size_t begin, bytes;
    };
    struct Case {
        const char* name;
        std::vector<Range> spans;
    };
    const std::vector<Case> cases = {
        {"no span", {}},
        {"one byte", {{Huge + 5, 1}}},
        {"across a huge page's edge", {{Huge - 3 * page - 10, 5 * page}}},
        {"over three huge pages", {{100, 3 * Huge - 200}}},
        {"two spans on one page, one far off",
         {{4 * page + 1, 10}, {4 * page + 100, 10}, {2 * Huge + 7 * page, 2 * page}}}};
    const auto value = [](std::size_t i) { return static_cast<unsigned char>(i * 7 + 1); };
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    for (const bool insideLoop : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (insideLoop ? ", inside a loop" : ""));
            void* const mapping = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(mapping, MAP_FAILED);
            auto* const bytes = static_cast<unsigned char*>(mapping);
            std::vector<MemorySpan> spans;
            for (const Range& r : c.spans)
                spans.push_back({bytes + r.begin, r.bytes});
            const auto map = [&] {
                if (insideLoop)
                    ParallelFor(0, 1, [&](unsigned long) { MapPagesByWritingOnTeam(spans); });
                else
                    MapPagesByWritingOnTeam(spans);
            };
            map();
            std::vector<unsigned char> resident(pages);
            ASSERT_EQ(mincore(mapping, pages * page, resident.data()), 0);
            for (std::size_t p = 0; p < pages; ++p) {
                bool inSpan = false;
                for (const Range& r : c.spans)
                    inSpan |= p * page < r.begin + r.bytes && (p + 1) * page > r.begin;
                ASSERT_EQ((resident[p] & 1) != 0, inSpan) << "page " << p;
            }
            for (std::size_t i = 0; i < pages * page; ++i)
                bytes[i] = value(i);
            map();
            for (std::size_t i = 0; i < pages * page; ++i)
                ASSERT_EQ(bytes[i], value(i)) << i;
            munmap(mapping, pages * page);
        }
    }
    prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
}
