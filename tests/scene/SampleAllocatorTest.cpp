// Sample memory: blocks of every size class, from the small-block pool, the per-thread cache of
// larger blocks and the general heap, hold what is written to them while all are alive, and come
// back whole on whichever thread frees them.

#include "scene/SampleAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace Vorel;

namespace {

struct Block {
    unsigned char* data;
    std::size_t size;
    unsigned char seed;
};

// Sizes at the edges of the pool's classes (the 16-byte header counted), inside and past the
// largest cached class.
const std::size_t Sizes[] = {0,    1,    100,  240,  241,   300,   496,   497,   1000,
                             1008, 1009, 2032, 4080, 8177,  16368, 16369, 40000};

void Fill(const Block& b) {
    for (std::size_t i = 0; i < b.size; ++i)
        b.data[i] = static_cast<unsigned char>(b.seed + i * 7);
}

// The index of the first byte that does not hold what Fill wrote, or the size.
std::size_t FirstWrongByte(const Block& b) {
    for (std::size_t i = 0; i < b.size; ++i)
        if (b.data[i] != static_cast<unsigned char>(b.seed + i * 7))
            return i;
    return b.size;
}

// count blocks of every size, each filled with its own pattern.
std::vector<Block> AllocateAll(SampleAllocator& allocator, int count, unsigned char seed) {
    std::vector<Block> blocks;
    for (int k = 0; k < count; ++k)
        for (const std::size_t size : Sizes) {
            Block b{static_cast<unsigned char*>(allocator.New(size)), size,
                    static_cast<unsigned char>(seed + blocks.size())};
            Fill(b);
            blocks.push_back(b);
        }
    return blocks;
}

void ExpectIntactAndAligned(const std::vector<Block>& blocks) {
    for (const Block& b : blocks) {
        ASSERT_NE(b.data, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data) % 16, 0u) << "size " << b.size;
        ASSERT_EQ(FirstWrongByte(b), b.size) << "size " << b.size;
    }
}

} // namespace

TEST(SampleAllocator, BlocksOfEverySizeHoldWhatWasWrittenAcrossReuse) {
    SampleAllocator allocator;
    std::mt19937 random(5);
    // More blocks of a class than a thread keeps, freed in shuffled order, three rounds: later
    // rounds take the blocks the earlier ones gave back.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<Block> blocks = AllocateAll(allocator, 40, static_cast<unsigned char>(round));
        ExpectIntactAndAligned(blocks);
        std::shuffle(blocks.begin(), blocks.end(), random);
        for (std::size_t i = 0; i < blocks.size(); i += 2)
            allocator.Delete(blocks[i].data);
        for (std::size_t i = 1; i < blocks.size(); i += 2)
            ASSERT_EQ(FirstWrongByte(blocks[i]), blocks[i].size) << "freeing a neighbour";
        for (std::size_t i = 1; i < blocks.size(); i += 2)
            allocator.Delete(blocks[i].data);
    }
    allocator.Delete(nullptr);
}

// The sizes above that share each class of larger blocks a thread keeps (powers of two from
// 512 bytes, the 16-byte header counted), and how many blocks of a class a thread keeps.
const std::vector<std::vector<std::size_t>> KeptClasses = {
    {241, 300, 496}, {497, 1000, 1008}, {1009, 2032}, {4080}, {8177, 16368}};
constexpr std::size_t KeptPerClass = 32;

// The addresses of the first `count` blocks, in the order given, whose size is one of `sizes`.
std::set<unsigned char*> FirstOfClass(const std::vector<Block>& blocks,
                                      const std::vector<std::size_t>& sizes, std::size_t count) {
    std::set<unsigned char*> first;
    for (const Block& b : blocks)
        if (first.size() < count && std::find(sizes.begin(), sizes.end(), b.size) != sizes.end())
            first.insert(b.data);
    return first;
}

// Workers free the trees other workers made: a larger block goes to the freeing thread, which
// hands it out again.
TEST(SampleAllocator, BlocksFreedOnAnotherThreadServeThatThread) {
    SampleAllocator allocator;
    std::vector<Block> made;
    std::thread maker([&] { made = AllocateAll(allocator, 40, 1); });
    maker.join();
    ExpectIntactAndAligned(made);
    std::vector<Block> again;
    std::thread freer([&] {
        for (const Block& b : made)
            allocator.Delete(b.data);
        again = AllocateAll(allocator, 40, 2);
        ExpectIntactAndAligned(again);
        for (const Block& b : again)
            allocator.Delete(b.data);
    });
    freer.join();
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer every larger block comes from the heap instead.
    for (const std::vector<std::size_t>& sizes : KeptClasses) {
        SCOPED_TRACE(testing::Message() << "the class of " << sizes.front() << " bytes");
        // The first blocks freed are those kept; the thread's next blocks of the class are they.
        EXPECT_EQ(FirstOfClass(again, sizes, KeptPerClass), FirstOfClass(made, sizes, KeptPerClass));
    }
#endif
}
