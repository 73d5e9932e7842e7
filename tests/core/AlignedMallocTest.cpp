#include "core/AlignedMalloc.h"
#include "core/AlignedAllocator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

std::uintptr_t Address(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

TEST(AlignedMalloc, AlignsToAtLeastSixteen) {
    struct Case {
        unsigned long size;
        std::uint32_t alignment, expected;
    };
    const Case cases[] = {{100, 64, 64}, {100, 0, 16},    {100, 8, 16},       {1, 1, 16},
                          {100, 16, 16}, {3, 4096, 4096}, {1 << 20, 128, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes at " << c.alignment);
        // Several blocks, so that more than one heap offset is exercised.
        std::vector<void*> blocks;
        for (int i = 0; i < 8; ++i) {
            void* block = Vorel::AlignedMalloc(c.size, c.alignment);
            EXPECT_EQ(Address(block) % c.expected, 0u);
            std::memset(block, 0xAB, c.size);
            blocks.push_back(block);
        }
        for (void* block : blocks)
            Vorel::AlignedFree(block);
    }
}

TEST(AlignedMalloc, FailuresThrowBadAlloc) {
    errno = 0;
    EXPECT_THROW(Vorel::AlignedMalloc(100, 24), Vorel::BadAlloc);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_THROW(Vorel::AlignedMalloc(0, 16), Vorel::BadAlloc);
    // size + alignment would wrap to a tiny block.
    EXPECT_THROW(Vorel::AlignedMalloc(std::numeric_limits<unsigned long>::max() - 8, 16),
                 Vorel::BadAlloc);
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer stops the process on an impossible malloc instead of returning null.
    EXPECT_THROW(Vorel::AlignedMalloc(std::numeric_limits<unsigned long>::max() / 2, 16),
                 std::bad_alloc);
#endif
    try {
        Vorel::AlignedMalloc(0, 16);
    } catch (const std::bad_alloc& error) {
        EXPECT_STREQ(error.what(), "AlignedMalloc(size_t, unsigned int) failed to allocate memory");
    }
}

TEST(AlignedMalloc, FreeOfNullDoesNothing) {
    // In a child process: a free that read the block's address below a null pointer would crash
    // there, failing this test alone.
    EXPECT_EXIT(
        {
            Vorel::AlignedFree(nullptr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(AlignedAllocator, VectorStorageStartsOnACacheLine) {
    struct Record {
        float values[5];
    };
    std::vector<Record, Vorel::AlignedAllocator<Record, 64>> records;
    for (int i = 0; i < 1000; ++i) {
        records.push_back(Record{{float(i), 0, 0, 0, 0}});
        ASSERT_EQ(Address(records.data()) % 64, 0u);
    }
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(records[i].values[0], float(i));
}

} // namespace
