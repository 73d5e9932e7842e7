/*
 * Tests the life of a frame buffer sample: it is traced, updates its cached colour from its tree,
 * may be collapsed to that colour alone, and can be reset and traced again. Trace hangs a
 * ColourLeaf under the sample. The leaf reports when it is evaluated and when it dies, which lets
 * the tests follow evaluation and ownership from outside. Both sample kinds are covered, the
 * beauty sample with its single colour and the one that keeps a colour for each render element.
 */
#include "render/FrameBufferSample.h"

#include "core/Globals.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"

#include "RenderTestSamples.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <string>

namespace {

using namespace Vorel;
using KorvaneTest::ColourLeaf;
using KorvaneTest::Trace;
using KorvaneTest::TwoColours;

// Compares exactly, since the colours are only stored and handed back, never computed with.
void ExpectColour(const Colour& actual, const Colour& expected, const std::string& what) {
    EXPECT_EQ(actual.r, expected.r) << what;
    EXPECT_EQ(actual.g, expected.g) << what;
    EXPECT_EQ(actual.b, expected.b) << what;
    EXPECT_EQ(actual.a, expected.a) << what;
}

// Counts what UpdateColours adds to this thread's record while counting is on.
class CountingOn {
public:
    // Resetting here keeps counts from earlier work on this thread out of the result.
    CountingOn() {
        Globals::EnableCountUpdatedSamples();
        Globals::ResetUpdatedSampleCounts();
    }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so counting
    // does not stay on for the tests that follow.
    ~CountingOn() {
        Globals::ResetUpdatedSampleCounts();
        Globals::countUpdatedSamples = false;
    }
    std::uint64_t Primary() const { return Globals::GetUpdatedSampleCounts().primarySamples; }
};

TEST(FrameBufferSample, UpdateColoursOnlyForADirtyTracedLiveSample) {
    const Colour red(1, 0, 0, 1);
    struct Case {
        const char* name;
        bool traced;
        bool collapsed;
        bool dirty;
        bool updates;
    };
    // Each of the last three rows differs from the first in just one condition, so each condition
    // is shown to be enough to stop the update.
    const Case cases[] = {{"traced and dirty", true, false, true, true},
                          {"never traced", false, false, true, false},
                          {"collapsed", true, true, true, false},
                          {"not dirty", true, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BeautyFrameBufferSample sample(0.25f, 0.75f, SampleAllocator::NewSampleHeap());
        if (c.traced)
            Trace(sample, ElementColours(red));
        if (c.collapsed) {
            sample.Collapse();
            // Collapse has stored the traced red in the cache. Painting it black again makes a
            // wrongly performed update visible.
            sample.cachedColour = Colour(0, 0, 0, 1);
        }
        // Set last, so that the state of the flag after Trace and Collapse has no influence on the
        // case.
        sample.dirty = c.dirty;
        const CountingOn counting;
        sample.UpdateColours();
        ExpectColour(sample.GetColour(Element(0)), c.updates ? red : Colour(0, 0, 0, 1), "cache");
        EXPECT_EQ(counting.Primary(), c.updates ? 1u : 0u);
        // An update must also clear the flag, or the same sample would be evaluated and counted
        // again the next time.
        EXPECT_FALSE(c.updates && sample.dirty);
    }
}

TEST(FrameBufferSample, TheRootContextCarriesThePositionAndNoEyeWithoutACamera) {
    BeautyFrameBufferSample sample(0.25f, 0.75f, SampleAllocator::NewSampleHeap());
    ColourLeaf* leaf = Trace(sample, ElementColours(Colour(0.5f)));
    // The checks sit inside a callback and would pass unnoticed if it were never called. This flag
    // proves that it ran. A failed ASSERT in there leaves only the lambda, not the test.
    bool asked = false;
    leaf->onEvaluate = [&](const SampleContext* ctx) {
        asked = true;
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(ctx->screenPosition.has_value());
        EXPECT_EQ(ctx->screenPosition->x, 0.25f);
        EXPECT_EQ(ctx->screenPosition->y, 0.75f);
        EXPECT_FALSE(ctx->worldPoint.has_value()) << "no active camera, no eye point";
    };
    sample.UpdateColours();
    EXPECT_TRUE(asked);
}

TEST(FrameBufferSample, CollapseKeepsTheColoursAndFreesTheTree) {
    struct Case {
        const char* name;
        bool traced;
        bool background;
        Colour expected;
    };
    const Colour blue(0, 0, 1, 0.5f);
    const Case cases[] = {{"traced surface", true, false, blue},
                          {"traced background", true, true, blue},
                          {"never traced", false, false, Colour(0, 0, 0, 1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int deaths = 0;
        BeautyFrameBufferSample sample(0.5f, 0.5f, SampleAllocator::NewSampleHeap());
        if (c.traced)
            Trace(sample, ElementColours(blue), c.background, &deaths);
        // UpdateColours has not been called yet, so the cache still lacks the traced colour.
        // Collapse has to fetch it before it frees the tree, or blue would be lost.
        sample.Collapse();
        EXPECT_TRUE(sample.IsCollapsed());
        EXPECT_EQ(sample.GetAllocator(), nullptr);
        // The tree dies during Collapse and not later in the destructor. Without a trace there is
        // nothing to free.
        EXPECT_EQ(deaths, c.traced ? 1 : 0);
        // The cast gives null if the child is missing or of another type, so the assertion covers
        // both before the pointer is used.
        auto* replacement = dynamic_cast<CollapsedSample*>(sample.child);
        ASSERT_NE(replacement, nullptr);
        EXPECT_EQ(replacement->isBackground, c.background);
        EXPECT_EQ(sample.IsBackground(), c.background);
        ExpectColour(sample.GetColour(Element(0)), c.expected, "cache after collapse");

        sample.Collapse();
        EXPECT_EQ(sample.child, replacement) << "a second collapse does nothing";
        // Even with the flag forced on, the update must leave the cache alone, since the tree that
        // could supply a colour is gone.
        sample.dirty = true;
        sample.UpdateColours();
        ExpectColour(sample.GetColour(Element(0)), c.expected, "a collapsed sample stays put");
    }
}

TEST(FrameBufferSample, BeautyAnswersOneColourAndRenderElementsEachElement) {
    const Colour image(0.25f, 0.5f, 0.75f, 1);
    const Colour second(0.1f, 0.2f, 0.3f, 1);
    const ElementColours traced = TwoColours(image, second);

    BeautyFrameBufferSample beauty(0, 0, SampleAllocator::NewSampleHeap());
    Trace(beauty, traced);
    beauty.UpdateColours();
    RenderElementsFrameBufferSample elements(0, 0, SampleAllocator::NewSampleHeap());
    Trace(elements, traced);
    elements.UpdateColours();

    // Elements 0 and 15 hold different colours, so a beauty sample that looked at the element
    // number would be found out at 15.
    for (unsigned e : {0u, 3u, 15u}) {
        SCOPED_TRACE(e);
        ExpectColour(beauty.GetColour(Element(e)), image, "beauty");
        ExpectColour(elements.GetColour(Element(e)), traced.CreateColour(Element(e)), "elements");
        ExpectColour(beauty.GetCachedColour(Element(e)), image, "beauty, cached");
        ExpectColour(elements.GetCachedColour(Element(e)), traced.CreateColour(Element(e)),
                     "elements, cached");
    }
    ExpectColour(elements.GetColour(Element(15)), second, "element 15 is its own");
    ExpectColour(beauty.GetColours().CreateColour(Element(15)), image, "beauty's element set");
    // The cast selects the overload that takes a context, which a bare nullptr would not state.
    ExpectColour(elements.GetColour(static_cast<const SampleContext*>(nullptr)), image,
                 "a context asks for element 0");
    // A sample that is never traced needs no heap, so null will do here.
    ExpectColour(RenderElementsFrameBufferSample(0, 0, nullptr).GetColour(Element(15)),
                 Colour(0, 0, 0, 1), "new elements are opaque black");
}

TEST(FrameBufferSample, ApplyToChildrenVisitsOnlyALiveTree) {
    BeautyFrameBufferSample sample(0.5f, 0.5f, SampleAllocator::NewSampleHeap());
    int visits = 0;
    // Returns false so that the test can see whether the visitor's answer is passed back. With no
    // child to visit the walk answers true instead.
    const Shader::Sample::ConstVisitor count = [&](const Shader::Sample*,
                                                   const SampleContext* ctx) {
        ++visits;
        EXPECT_EQ(ctx->originTag, 6u);
        return false;
    };
    // as_const selects the read-only overload. On the plain object the call would go to the one
    // that takes a Visitor.
    EXPECT_TRUE(std::as_const(sample).ApplyToChildren(count, nullptr)) << "no child yet";
    Trace(sample, ElementColours(Colour(1)));
    EXPECT_FALSE(std::as_const(sample).ApplyToChildren(count, nullptr)) << "the visitor's answer";
    EXPECT_EQ(visits, 1);

    const Shader::Sample::Visitor changing = [&](Shader::Sample*, const SampleContext* ctx) {
        ++visits;
        EXPECT_EQ(ctx->originTag, 0u) << "only the read-only walk marks its context";
        return true;
    };
    EXPECT_TRUE(sample.ApplyToChildren(changing, nullptr));
    EXPECT_EQ(visits, 2);

    sample.Collapse();
    EXPECT_TRUE(std::as_const(sample).ApplyToChildren(count, nullptr));
    EXPECT_EQ(visits, 2) << "a collapsed sample visits nothing";
    EXPECT_FALSE(std::as_const(*sample.child).ApplyToChildren(count, nullptr));
}

TEST(FrameBufferSample, ResetAndClearFreeTheTreeAndTheDestructorTheRest) {
    int deaths = 0;
    // Kept outside the inner block, so that its use count can still be read after the sample has
    // gone.
    auto heap = SampleAllocator::NewSampleHeap();
    {
        BeautyFrameBufferSample sample(0.5f, 0.5f, heap);
        Trace(sample, ElementColours(Colour(1)), false, &deaths);
        sample.ClearSamples();
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(sample.child, nullptr);
        EXPECT_NE(sample.GetAllocator(), nullptr) << "the allocator stays";

        Trace(sample, ElementColours(Colour(1)), false, &deaths);
        sample.Collapse();
        // The counter runs on across the traces: one death from ClearSamples and one from
        // Collapse.
        EXPECT_EQ(deaths, 2);
        sample.Reset(heap);  // drops the shared collapsed stand-in without freeing it
        EXPECT_FALSE(sample.IsCollapsed());
        EXPECT_EQ(sample.child, nullptr);
        EXPECT_EQ(sample.allocator->GetHeap(), heap);

        // This tree is left alive on purpose, so that the third death can only come from the
        // destructor at the end of the block.
        Trace(sample, ElementColours(Colour(0.5f)), false, &deaths);
        sample.UpdateColours();
        ExpectColour(sample.GetColour(Element(0)), Colour(0.5f), "traced again");
        // The two owners are this test and the sample. A third would mean that Reset had kept the
        // share from before.
        EXPECT_EQ(heap.use_count(), 2);
    }
    EXPECT_EQ(deaths, 3) << "the destructor frees the last tree";
    EXPECT_EQ(heap.use_count(), 1) << "and its share of the heap";
}

TEST(FrameBufferSample, DumpsPositionMemoryAndColour) {
    BeautyFrameBufferSample sample(0.25f, 0.5f, SampleAllocator::NewSampleHeap());
    Trace(sample, ElementColours(Colour(1, 0.5f, 0, 1)));
    sample.UpdateColours();
    SampleTreeOutputter out(sample);
    std::ostringstream text;
    text << out;
    const std::string dump = text.str();
    // Looks for each piece anywhere in the text, so the order, the indentation and further lines
    // of the dump can change without breaking the test.
    for (const char* line : {"FrameBufferSample", "ScreenCoords: (0.25,0.5)", "Memory:0",
                             "Colour: Colour(1, 0.5, 0, 1)"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << " in\n" << dump;
}

} // namespace
