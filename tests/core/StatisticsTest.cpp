/*
 * Checks per-thread statistics records: each thread counts into the record that Get returns to it,
 * and Collate moves what the other records hold into the calling thread's own. The records are
 * shared by the whole process, so the tests that check sums call ResetAll first to drop what
 * earlier tests left.
 */
#include "core/Statistics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Vorel::Statistics;

// Counts on a thread that has ended by the time this returns, and hands back its record. The join
// makes the writes visible to the caller, and callers read the record afterwards, so a record has
// to outlive its thread.
Statistics* CountOnNewThread(std::uint64_t amount) {
    Statistics* record = nullptr;
    std::thread([&] {
        record = &Statistics::Get();
        record->counters[3] += amount;
        record->values[1] += 0.5 * amount;
        record->memory[Vorel::LightcutMemory] += 10 * amount;
    }).join();
    return record;
}

TEST(Statistics, RecordsArePerThreadAndStartZeroed) {
    Statistics& own = Statistics::Get();
    EXPECT_EQ(&own, &Statistics::Get());
    Statistics* other = nullptr;
    std::thread([&] { other = &Statistics::Get(); }).join();
    ASSERT_NE(other, &own);
    for (std::uint64_t counter : other->counters)
        EXPECT_EQ(counter, 0u);
    for (double value : other->values)
        EXPECT_EQ(value, 0.0);
    for (std::uint64_t counter : other->memory)
        EXPECT_EQ(counter, 0u);
}

TEST(Statistics, CollateGathersEveryOtherRecord) {
    Statistics::ResetAll();
    Statistics& own = Statistics::Get();
    own.counters[3] = 1;
    std::vector<Statistics*> others;
    for (std::uint64_t amount : {2, 3, 4})
        others.push_back(CountOnNewThread(amount));

    // The caller's 1 plus 2, 3 and 4 gives 10; the values add 0.5 * 9 = 4.5 and the memory 10 * 9
    // = 90. The sources must drop to zero, or a second Collate would count them again.
    Statistics::Collate();
    EXPECT_EQ(own.counters[3], 10u);
    EXPECT_EQ(own.values[1], 4.5);
    EXPECT_EQ(own.memory[Vorel::LightcutMemory], 90u);
    for (const Statistics* other : others) {
        EXPECT_EQ(other->counters[3], 0u);
        EXPECT_EQ(other->values[1], 0.0);
        EXPECT_EQ(other->memory[Vorel::LightcutMemory], 0u);
    }
}

TEST(Statistics, CollateOnALaterThreadCountsItselfOnce) {
    Statistics::ResetAll();
    Statistics::Get().counters[0] = 5;
    Statistics* collator = nullptr;
    std::thread([&] {
        collator = &Statistics::Get();
        collator->counters[0] = 7;
        Statistics::Collate();
    }).join();
    // 7 of its own plus 5 from the main thread. Adding the collator's record to itself as well
    // would give 19.
    EXPECT_EQ(collator->counters[0], 12u);
    EXPECT_EQ(Statistics::Get().counters[0], 0u);
}

TEST(Statistics, ResetAllZeroesEveryRecord) {
    Statistics* other = CountOnNewThread(6);
    Statistics::Get().memory[0] = 3;
    Statistics::ResetAll();
    EXPECT_EQ(other->counters[3], 0u);
    EXPECT_EQ(other->memory[Vorel::LightcutMemory], 0u);
    EXPECT_EQ(Statistics::Get().memory[0], 0u);
}

TEST(Statistics, MemoryStatisticNames) {
    struct Case {
        Vorel::MemoryStatisticType type;
        const char* name;
    };
    const Case cases[] = {{Vorel::ReflectionRayMemory, "reflection ray memory"},
                          {Vorel::OrnMaterialSampleMemory, "orn material sample memory"},
                          {Vorel::FramebufferPointerToPixel, "framebuffer pointer to pixel"},
                          {Vorel::PixelSamplePointerToFramebufferSamples,
                           "pixel sample pointer to framebuffer samples"},
                          {Vorel::ShaderFBSPointerMemory, "shader FBS pointer memory"}};
    for (const Case& c : cases)
        EXPECT_STREQ(Statistics::GetName(c.type), c.name);
    // Pins the numbering: an enumerator inserted before this one or before the count shifts these
    // values.
    EXPECT_EQ(static_cast<unsigned>(Vorel::OrnMaterialSampleMemory), 5u);
    EXPECT_EQ(static_cast<unsigned>(Vorel::MemoryStatisticCount), 23u);
}

} // namespace
