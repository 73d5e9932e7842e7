/*
 * Covers the context that travels with a ray: its scoped factors, copying, sample memory, photon
 * storage and tracing. Samples are placed in memory that the context takes from an override
 * allocator or from its frame buffer sample, and the test allocator and samples count what happens
 * to them. A recording ray stores the context's state during evaluation, because tracing restores
 * much of it before returning.
 */
#include "scene/Context.h"

#include "scene/EyeRays.h"
#include "scene/Light.h"
#include "scene/Photon.h"
#include "scene/Photons.h"
#include "scene/SampleAllocator.h"

#include "TestLight.h"
#include "TestSamples.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace Vorel;

// Like the frame buffer's allocators, frees everything it handed out as a whole at the end.
class CountingAllocator : public SampleAllocator {
public:
    // Allocates whole units of max_align_t to suit any ordinary type. Adding one rounds up: where
    // a unit is 16 bytes, a size of 20 gives 20 / 16 + 1 = 2 units, or 32 bytes.
    void* New(std::size_t size) override {
        ++allocations;
        blocks_.push_back(
            std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t) + 1));
        return blocks_.back().get();
    }
    // Only counts. The memory stays until the allocator is destroyed, so the allocator must
    // outlive the samples placed in it.
    void Delete(void*) override { ++releases; }
    int allocations = 0;
    int releases = 0;

private:
    std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
};

class TestSample : public KorvaneTest::LeafSample<> {
public:
    explicit TestSample(int& deaths) : deaths_(deaths) {}
    // Tells a destroyed sample from one whose memory was merely dropped with its allocator. The
    // counter must outlive the sample.
    ~TestSample() override { ++deaths_; }

private:
    int& deaths_;
};

// Records what the context looked like while it was evaluated, and answers with a new sample.
template <class Kind> class RecordingRay : public Kind {
public:
    using Kind::Kind;
    WorldSpaceSample* Evaluate(Context& context) override {
        ++evaluations;
        // The base class depends on the template parameter, so its members are found only through
        // this->.
        seenLevel = this->level;
        seenNearDistance = this->nearDistance;
        // Calling back() on an empty vector is undefined, hence the check; null then stands for no
        // parent.
        seenTop = context.parentSamples.empty() ? nullptr : context.parentSamples.back();
        seenStackSize = context.parentSamples.size();
        return new (context) TestSample(deaths);
    }
    int evaluations = 0;
    // Belongs to the samples this ray creates, so the ray must still exist when one of them is
    // deleted.
    int deaths = 0;
    int seenLevel = -1;
    float seenNearDistance = 0;
    Shader::Sample* seenTop = nullptr;
    std::size_t seenStackSize = 0;
};

TEST(ContextFactors, NestedScopesMultiplyAndRestore) {
    Context context;
    {
        ScopedFactor outer = context.PushImportanceFactor(0.5f);
        {
            ScopedFactor inner = context.PushImportanceFactor(0.5f);
            ScopedFactor contribution = context.PushContributionFactor(0.25f);
            EXPECT_FLOAT_EQ(context.importance, 0.25f);
            EXPECT_FLOAT_EQ(context.contribution, 0.25f);
        }
        EXPECT_FLOAT_EQ(context.importance, 0.5f);
        EXPECT_FLOAT_EQ(context.contribution, 1.0f);
        // A moved factor restores once, from its new owner.
        ScopedFactor moved(std::move(outer));
        // Shows that the saved value is put back and not worked out by division: dividing 7 by 0.5
        // would leave 14 instead of 1.
        context.importance = 7.0f;
    }
    EXPECT_FLOAT_EQ(context.importance, 1.0f);
}

// Detail and child ray settings, importance and the frame buffer sample carry over. What belongs
// to the current path, namely side, final gather and parent samples, returns to its starting
// value.
TEST(ContextCopy, StartsAFreshPathWithTheSameSettings) {
    CountingAllocator allocator;
    KorvaneTest::TestFrameBufferSample frameBufferSample(&allocator);
    Context original(&frameBufferSample);
    // A null entry is enough here, since only the length of the parent stack matters.
    TestSample* parent = nullptr;
    original.side = 1;
    original.inFinalGather = true;
    original.fullDetail = false;
    original.generateChildRays = false;
    original.importance = 0.5f;
    original.parentSamples.push_back(parent);
    original.OverrideSampleAllocator(allocator);

    Context copy(original);
    EXPECT_EQ(copy.side, 2);
    EXPECT_FALSE(copy.inFinalGather);
    EXPECT_TRUE(copy.parentSamples.empty());
    EXPECT_FALSE(copy.fullDetail);
    EXPECT_FALSE(copy.generateChildRays);
    EXPECT_FLOAT_EQ(copy.importance, 0.5f);
    EXPECT_EQ(copy.frameBufferSample, &frameBufferSample);
    // Removes the override that came over with the copy; the original must keep its own entry.
    copy.ClearSampleAllocatorOverride();
    EXPECT_EQ(original.allocatorOverrides.size(), 1u) << "each copy has its own stack";
}

TEST(ContextMemory, OverridesWinOverTheFrameBufferSample) {
    CountingAllocator frameBufferAllocator, overrideAllocator;
    KorvaneTest::TestFrameBufferSample frameBufferSample(&frameBufferAllocator);
    Context context(&frameBufferSample);
    int deaths = 0;

    Shader::Sample* fromFrameBuffer = new (context) TestSample(deaths);
    context.OverrideSampleAllocator(overrideAllocator);
    Shader::Sample* fromOverride = new (context) TestSample(deaths);
    // Each sample is deleted while the allocator it came from is the one the context uses, so
    // allocations and releases pair up.
    fromOverride->Delete(context);
    context.ClearSampleAllocatorOverride();
    fromFrameBuffer->Delete(context);

    EXPECT_EQ(frameBufferAllocator.allocations, 1);
    EXPECT_EQ(frameBufferAllocator.releases, 1);
    EXPECT_EQ(overrideAllocator.allocations, 1);
    EXPECT_EQ(overrideAllocator.releases, 1);
    EXPECT_EQ(deaths, 2);

    // With neither an override nor a frame buffer sample there is nowhere to take memory from,
    // which must throw.
    Context bare;
    EXPECT_THROW(bare.AllocateSampleMemory(16), std::logic_error);
}

// Each thread has its own context, and only the store receives photons from several threads at
// once. A lost insertion would leave fewer than 4 * 2000 = 8000 photons; a repeated one would make
// the set smaller than the list.
TEST(ContextPhotons, ConcurrentContextsFillOneStore) {
    KorvaneTest::TestLight light(1);
    // Declared before the store, so it outlives the photons that refer to it.
    KorvaneTest::FixedLightPhotonSample source(light, Colour(1, 1, 1, 1));
    Photons store;
    CountingAllocator allocator;
    constexpr int Threads = 4;
    constexpr int PerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&store, &allocator, &source] {
            Context context(store, allocator);
            for (int i = 0; i < PerThread; ++i)
                context.AddPhoton(new Photon(Point(), Normal(0, 0, 1), Colour(1, 1, 1, 1), source));
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<Photon*>& stored = store.GetPhotons();
    ASSERT_EQ(stored.size(), std::size_t(Threads * PerThread));
    EXPECT_EQ(std::set<Photon*>(stored.begin(), stored.end()).size(), stored.size());

    Context noStore;
    EXPECT_THROW(noStore.AddPhoton(new Photon(Point(), Normal(0, 0, 1), Colour(), source)),
                 std::logic_error) << "and frees the photon";
}

// Trace sets the ray's level to one more than the current ray's and keeps the parent on the stack
// only during evaluation. A result slot receives the new sample after the old one in it has been
// deleted.
TEST(ContextTrace, LevelsStackAndResultSlot) {
    CountingAllocator allocator;
    KorvaneTest::TestFrameBufferSample frameBufferSample(&allocator);
    Context context(&frameBufferSample);
    RecordingRay<EyeRay> ray(Point(0, 0, 1e6f), Vector(0, 0, 1), nullptr);
    ray.level = 3;
    context.Trace(ray);
    EXPECT_EQ(ray.evaluations, 1);
    EXPECT_EQ(ray.seenLevel, 3) << "no current ray: the level stays";
    EXPECT_EQ(ray.seenStackSize, 0u);
    EXPECT_EQ(allocator.allocations, 1) << "a sample without a slot stays with its allocator";

    RecordingRay<EyeRay> current(Point(), Vector(0, 0, 1), nullptr);
    current.level = 5;
    // With a current ray of level 5 the traced ray runs at 6, whatever level it had before.
    context.ray = &current;
    int deaths = 0;
    TestSample parent(deaths);
    WorldSpaceSample* slot = new (context) TestSample(deaths);
    context.Trace(ray, &parent, slot);
    EXPECT_EQ(ray.seenLevel, 6);
    EXPECT_EQ(ray.seenTop, &parent);
    EXPECT_TRUE(context.parentSamples.empty());
    // This counter covers only the parent and the first sample in the slot; the samples made by
    // the ray use the ray's own.
    EXPECT_EQ(deaths, 1) << "the sample in the slot was replaced";
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(ray.parentSample, &parent);
    slot->Delete(context);
    // One release for the replaced sample and one for its successor. The sample traced without a
    // slot is never released individually.
    EXPECT_EQ(allocator.releases, 2);
}

TEST(ContextTrace, APrimaryEyeRayBringsItsFrameBufferSample) {
    CountingAllocator allocator;
    KorvaneTest::TestFrameBufferSample frameBufferSample(&allocator);
    // Starts without a frame buffer sample. The ray's one must be taken over before evaluation,
    // because the sample created there needs its allocator.
    Context context;
    RecordingRay<PrimaryEyeRay> ray(Point(0, 0, 1e6f), Vector(0, 0, 1), nullptr);
    ray.frameBufferSample = &frameBufferSample;
    context.Trace(ray);
    EXPECT_EQ(context.frameBufferSample, &frameBufferSample);
    EXPECT_EQ(allocator.allocations, 1);
}

// The continuation reuses the current ray object itself, one level deeper and starting just past
// the old hit. Every field set here has a distinct value, so one that is not restored afterwards
// stands out.
TEST(ContextTrace, AContinuationGivesTheRayBackItsHit) {
    CountingAllocator allocator;
    KorvaneTest::TestFrameBufferSample frameBufferSample(&allocator);
    Context context(&frameBufferSample);
    RecordingRay<EyeRay> ray(Point(0, 0, 1e6f), Vector(0, 0, 1), nullptr);
    ray.differentials = DifferentialRays(BasicRay(Point(1, 0, 0), Vector(0, 0, 1)),
                                         BasicRay(Point(0, 1, 0), Vector(0, 0, 1)));
    ray.hitDistance = 4.0f;
    ray.tMin = 0.5f;
    ray.tMax = 9.0f;
    ray.nearDistance = 0.25f;
    ray.farDistance = 20.0f;
    ray.level = 2;
    context.ray = &ray;

    WorldSpaceSample* slot = nullptr;
    context.TraceContinuationRay(nullptr, slot);
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(ray.seenLevel, 3);
    EXPECT_GT(ray.seenNearDistance, 4.0f) << "only hits past the old one";
    EXPECT_FLOAT_EQ(ray.hitDistance, 4.0f);
    EXPECT_FLOAT_EQ(ray.tMin, 0.5f);
    EXPECT_FLOAT_EQ(ray.tMax, 9.0f);
    EXPECT_FLOAT_EQ(ray.nearDistance, 0.25f);
    EXPECT_FLOAT_EQ(ray.farDistance, 20.0f);
    EXPECT_EQ(ray.level, 2);
    EXPECT_FLOAT_EQ(ray.differentials.xRay.origin.x, 1.0f);
    EXPECT_FLOAT_EQ(ray.differentials.yRay.origin.y, 1.0f);
    slot->Delete(context);
}

using KorvaneTest::TestLightSample;

// The stack is searched from its end for the first light sample, passing over others: plainAbove
// is skipped, upper is blocked, and lower further out is left alone.
TEST(ContextLightSamples, OnlyTheNearestLightSampleIsBlocked) {
    Context context;
    int deaths = 0;
    TestSample plain(deaths), plainAbove(deaths);
    TestLightSample lower, upper;
    // An empty stack, and below one without a light sample, must simply have no effect.
    SetParentLightSampleBlocked(context);

    context.parentSamples = {&plain};
    SetParentLightSampleBlocked(context);
    context.parentSamples = {&lower, &plain, &upper, &plainAbove};
    SetParentLightSampleBlocked(context);
    EXPECT_TRUE(upper.IsBlocked());
    EXPECT_FALSE(lower.IsBlocked());
}

} // namespace
