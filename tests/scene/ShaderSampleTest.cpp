#include "scene/ShaderSample.h"

#include "core/Globals.h"
#include "core/Parallel.h"
#include "scene/Context.h"
#include "scene/Photons.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"

#include "TestDoubles.h"
#include "TestSamples.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Vorel;

constexpr Element Beauty = Element(0);

// Real memory from the base allocator, with every block's fate recorded.
class CountingAllocator : public SampleAllocator {
public:
    void* New(std::size_t size) override {
        void* block = SampleAllocator::New(size);
        // Entries stay in the map after release with a count of zero, so an address the heap hands
        // out again goes from 0 back to 1 and is not mistaken for a duplicate.
        ++live[block];
        ++allocations;
        return block;
    }
    void Delete(void* block) override {
        // Checked before the count drops: a block already freed reads 0, and so does an unknown
        // one, because operator[] inserts it with zero. The expectation is non-fatal, so the
        // release below still happens.
        EXPECT_EQ(live[block], 1) << "a block freed twice or never handed out";
        --live[block];
        ++releases;
        SampleAllocator::Delete(block);
    }
    // Sums the counts and does not use the map's size, since freed blocks keep their zero entries.
    int Live() const {
        int n = 0;
        for (const auto& [block, count] : live)
            n += count;
        return n;
    }
    std::map<void*, int> live;
    int allocations = 0;
    int releases = 0;
};

// A node with a fixed colour, children on the general heap, and a record of what it is asked.
// It is the child's material that a parent sets as child material, like the blend material's
// sub-materials.
class TreeSample : public WorldSpaceSample {
public:
    // The log is borrowed and written to in the destructor, so it must outlive the sample. Null
    // turns logging off.
    TreeSample(std::string name_, Colour own_, std::vector<std::string>* log_ = nullptr)
        : name(std::move(name_)), own(own_), log(log_) {}
    ~TreeSample() override {
        if (log)
            log->push_back("~" + name);
    }

    const Shader* GetShader() const override { return nullptr; }
    // As a void pointer, this is the start of the block that placement new filled. Derived samples
    // repeat the override so that the conversion starts from their own type.
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0.0f; }

    // Visits direct children only; going deeper is left to the caller's traversal. A null context
    // is passed on as null and nothing is built from it, which is what lets a walk run without any
    // rendering state.
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override {
        for (Sample* child : children) {
            if (!ctx) {
                if (!visit(child, nullptr))
                    return false;
                continue;
            }
            // Lives for one iteration only, so a visitor must not keep the pointer it is given.
            SampleContext childContext(ctx);
            if (!visit(child, &childContext))
                return false;
        }
        return true;
    }
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override {
        for (const Sample* child : children) {
            if (!ctx) {
                if (!visit(child, nullptr))
                    return false;
                continue;
            }
            SampleContext childContext(ctx);
            if (!visit(child, &childContext))
                return false;
        }
        return true;
    }

    // Adds the node's own colour to what each child returns. Children are asked through GetColours
    // and not EvaluateColours, so each descendant passes the counting step. For c in SmallTree:
    // green 0.25 of its own plus blue 1 and 2 from a and b gives (0, 0.25, 3).
    ElementColours EvaluateColours(const SampleContext* ctx) const override {
        ElementColours sum{own};
        ApplyToChildren(
            [&sum](const Sample* child, const SampleContext* childContext) {
                sum += child->GetColours(childContext);
                return true;
            },
            ctx);
        return sum;
    }

    std::string name;
    Colour own;
    std::vector<std::string>* log;
    // Raw pointers that the destructor does not follow: destroying a node frees the vector's
    // storage but not the children. They go only when DeleteTree walks the tree.
    std::vector<Sample*> children;
};

// Differs from its base in reporting itself as a material and counting in materialSamples, so a
// test can tell the root's count from that of its descendants.
class MaterialTreeSample : public TreeSample {
public:
    using TreeSample::TreeSample;
    bool IsMaterialSample() const override { return true; }
    void UpdateSampleCount(SampleCounts& counts) const override { ++counts.materialSamples; }
    void* PointerForDeletion() override { return this; }
};

// A root with leaves a and b under child c, and leaf d: root(c(a, b), d).
struct SmallTree {
    // Makes five allocations and has no destructor to undo them, so each test has to end with
    // DeleteTree on the same allocator or on a context that resolves to it. The leaves carry blue
    // 1, 2 and 4, so a leaf left out of the sum leaves a total other than 7.
    SmallTree(SampleAllocator& allocator, std::vector<std::string>* log = nullptr) {
        root = new (allocator) MaterialTreeSample("root", Colour(0.5f, 0, 0, 1), log);
        auto* c = new (allocator) TreeSample("c", Colour(0, 0.25f, 0, 1), log);
        c->children.push_back(new (allocator) TreeSample("a", Colour(0, 0, 1, 1), log));
        c->children.push_back(new (allocator) TreeSample("b", Colour(0, 0, 2, 1), log));
        root->children.push_back(c);
        root->children.push_back(new (allocator) TreeSample("d", Colour(0, 0, 4, 1), log));
    }
    MaterialTreeSample* root;
};

std::string NameOf(const Shader::Sample* sample) {
    // The unchecked cast holds because each node in these trees is a TreeSample or derives from
    // it.
    return static_cast<const TreeSample*>(sample)->name;
}

// Runs each case through the mutable and the const traversal and expects the same visits and
// result from both.
TEST(ShaderSampleTree, TraversalsVisitInOrderAndStopAtTheFirstFalse) {
    CountingAllocator allocator;
    SmallTree tree(allocator);
    struct Case {
        const char* name;
        bool postOrder;
        const char* refuse;
        std::vector<std::string> expectVisits;
        bool expectResult;
    };
    const Case cases[] = {
        {"pre-order, all", false, "", {"root", "c", "a", "b", "d"}, true},
        {"post-order, all", true, "", {"a", "b", "c", "d", "root"}, true},
        // A leaf's false stops every ancestor: neither c nor root is visited, nor d.
        {"post-order, leaf a refuses", true, "a", {"a"}, false},
        {"post-order, leaf b refuses", true, "b", {"a", "b"}, false},
        {"pre-order, root refuses", false, "root", {"root"}, false},
        {"pre-order, c refuses: its children skipped", false, "c", {"root", "c"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> visits, constVisits;
        // Records the name before answering, so the node that refuses is itself in the list: when
        // c refuses in pre-order the visits are root, c.
        const auto visit = [&](std::vector<std::string>& into, const Shader::Sample* sample) {
            into.push_back(NameOf(sample));
            return NameOf(sample) != c.refuse;
        };
        const Shader::Sample::Visitor f = [&](Shader::Sample* s, const SampleContext*) {
            return visit(visits, s);
        };
        const Shader::Sample::ConstVisitor g = [&](const Shader::Sample* s, const SampleContext*) {
            return visit(constVisits, s);
        };
        const Shader::Sample* constRoot = tree.root;
        const bool result = c.postOrder ? tree.root->PostOrderTraversal(f, nullptr)
                                        : tree.root->PreOrderTraversal(f, nullptr);
        const bool constResult = c.postOrder ? constRoot->PostOrderTraversalC(g, nullptr)
                                             : constRoot->PreOrderTraversalC(g, nullptr);
        EXPECT_EQ(visits, c.expectVisits);
        EXPECT_EQ(constVisits, c.expectVisits);
        EXPECT_EQ(result, c.expectResult);
        EXPECT_EQ(constResult, c.expectResult);
    }
    // The walks leave the tree as it was, so all cases share one tree and it is freed once, after
    // the loop.
    tree.root->DeleteTree(allocator);
}

// std::bad_function_call is what calling an empty std::function raises. It leaves the traversal at
// the first visit, before any node is changed, so the tree can still be deleted normally.
TEST(ShaderSampleTree, AnEmptyVisitorThrows) {
    CountingAllocator allocator;
    SmallTree tree(allocator);
    EXPECT_THROW(tree.root->PreOrderTraversal(Shader::Sample::Visitor(), nullptr),
                 std::bad_function_call);
    EXPECT_THROW(tree.root->PostOrderTraversalC(Shader::Sample::ConstVisitor(), nullptr),
                 std::bad_function_call);
    tree.root->DeleteTree(allocator);
}

TEST(ShaderSampleTree, DeleteTreeFreesEveryNodeOnceChildrenFirst) {
    CountingAllocator allocator;
    std::vector<std::string> log;
    SmallTree tree(allocator, &log);
    tree.root->DeleteTree(allocator);
    // Post-order is needed here because a parent holds the list of its children: once the parent
    // is destroyed there is no way left to reach them.
    EXPECT_EQ(log, (std::vector<std::string>{"~a", "~b", "~c", "~d", "~root"}));
    EXPECT_EQ(allocator.allocations, 5);
    EXPECT_EQ(allocator.releases, 5);
    EXPECT_EQ(allocator.Live(), 0);

    // A node without children is a tree of one, so the release count goes from 5 to 6.
    auto* leaf = new (allocator) TreeSample("leaf", Colour());
    leaf->DeleteTree(allocator);
    EXPECT_EQ(allocator.releases, 6);
}

// A surface sample whose child contexts name the material of the primitive it hit, as material
// samples build them: only a walk with a context reads the primitive.
class SurfaceSample : public TreeSample {
public:
    // Both pointers are borrowed. The counter lives outside the sample so that it can still be
    // read after the sample is deleted.
    SurfaceSample(const Primitive* hit, int* contextsBuilt)
        : TreeSample("surface", Colour()), hit_(hit), contextsBuilt_(contextsBuilt) {}
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override {
        // Returns before hit_ is touched. This is the path that lets a tree be torn down after its
        // primitive is gone.
        if (!ctx)
            return TreeSample::ApplyToChildren(visit, nullptr);
        ++*contextsBuilt_;
        SampleContext forChild(ctx);
        // Dereferences the primitive, so a walk with a context needs it alive. The material is set
        // on an intermediate context, from which each child's own context is then derived.
        forChild.childMaterial = hit_->GetMaterial();
        for (Sample* child : children) {
            SampleContext childContext(&forChild);
            if (!visit(child, &childContext))
                return false;
        }
        return true;
    }
    using TreeSample::ApplyToChildren;
    void* PointerForDeletion() override { return this; }

private:
    const Primitive* hit_;
    int* contextsBuilt_;
};

TEST(ShaderSampleTree, DeleteTreeReadsNothingTheSamplesPointAt) {
    CountingAllocator allocator;
    KorvaneTest::PlacedObject mesh{Transform()};
    // Held by a raw pointer because the test ends its life midway, while the samples still point
    // at it.
    auto* triangle = new KorvaneTest::FlatPatch(&mesh, Vector(1, 0, 0), Vector(0, 1, 0));
    int contextsBuilt = 0;
    auto* root = new (allocator) SurfaceSample(triangle, &contextsBuilt);
    auto* middle = new (allocator) SurfaceSample(triangle, &contextsBuilt);
    middle->children.push_back(new (allocator) TreeSample("leaf", Colour()));
    root->children.push_back(middle);

    // The mesh goes first, as when a deleted mesh is followed by a frame-buffer reset; reading
    // the triangle now is a use after free that ASan reports.
    delete triangle;
    root->DeleteTree(allocator);
    // Zero proves that DeleteTree passed a null context at both levels, the root and the nested
    // surface sample, and not just at the top.
    EXPECT_EQ(contextsBuilt, 0);
    EXPECT_EQ(allocator.releases, 3);
    EXPECT_EQ(allocator.Live(), 0);
}

TEST(ShaderSampleTree, ContextDeletesGoToTheAllocatorTheContextAllocatesFrom) {
    CountingAllocator frameBufferAllocator, overrideAllocator;
    KorvaneTest::TestFrameBufferSample frameBufferSample(&frameBufferAllocator);
    Context context(&frameBufferSample);

    // While the override is set, the context must both allocate from it and free to it. The tree
    // is allocated from the override directly and freed through the context; the single sample
    // uses the context both ways. Five nodes and one single make the 6 releases expected below.
    context.OverrideSampleAllocator(overrideAllocator);
    SmallTree underOverride(overrideAllocator);
    underOverride.root->DeleteTree(context);
    auto* single = new (context) TreeSample("single", Colour());
    single->Delete(context);
    context.ClearSampleAllocatorOverride();
    EXPECT_EQ(overrideAllocator.releases, 6);
    EXPECT_EQ(overrideAllocator.Live(), 0);

    // With the override cleared, the context falls back to the frame buffer sample's allocator.
    // The override's count must stay at 6, which shows that none of these five blocks went to it.
    SmallTree fromFrameBuffer(frameBufferAllocator);
    fromFrameBuffer.root->DeleteTree(context);
    EXPECT_EQ(frameBufferAllocator.releases, 5);
    EXPECT_EQ(frameBufferAllocator.Live(), 0);
    EXPECT_EQ(overrideAllocator.releases, 6);
}

// The GI data's allocator hands out operator new blocks, and a context with it as override must
// free them with operator delete, never free(); ASan checks the pairing.
TEST(ShaderSampleTree, PassThroughSamplesAreFreedThroughTheirOwnAllocator) {
    PassThroughAllocator giAllocator;
    Photons photons;
    Context photonContext(photons, giAllocator);
    SmallTree tree(giAllocator);
    tree.root->DeleteTree(photonContext);
    // The tree above was allocated from the allocator and only freed through the context; here the
    // context does both, so placement new on a context is covered as well.
    auto* single = new (photonContext) TreeSample("single", Colour());
    single->Delete(photonContext);
}

class ThrowingSample : public TreeSample {
public:
    // The base part is complete when this throws, so ~TreeSample runs during unwinding, with a
    // null log, before the block is given back.
    ThrowingSample() : TreeSample("throws", Colour()) { throw std::runtime_error("refused"); }
};

// When a constructor throws inside a placement new expression, the language calls the operator
// delete whose extra parameters match, and if there is none the block leaks. The allocator and the
// context forms each need their own match, hence two throws, two allocations and no live block.
TEST(ShaderSampleTree, AConstructorThatThrowsGivesItsBlockBack) {
    CountingAllocator allocator;
    KorvaneTest::TestFrameBufferSample frameBufferSample(&allocator);
    Context context(&frameBufferSample);
    EXPECT_THROW(new (allocator) ThrowingSample(), std::runtime_error);
    EXPECT_THROW(new (context) ThrowingSample(), std::runtime_error);
    EXPECT_EQ(allocator.allocations, 2);
    EXPECT_EQ(allocator.Live(), 0);
}

TEST(ShaderSampleTree, SamplesOnTheGeneralHeapUsePlainNewAndDelete) {
    // The frame buffer's collapsed samples live there; ASan reports a leak or a mismatch.
    std::vector<std::string> log;
    // Deleting through the base pointer relies on the virtual destructor; the log entry shows that
    // the derived one ran.
    WorldSpaceSample* collapsed = new TreeSample("collapsed", Colour(), &log);
    delete collapsed;
    EXPECT_EQ(log, std::vector<std::string>{"~collapsed"});
}

TEST(SampleAllocator, BlocksAreRealAndTooLargeRequestsThrow) {
    SampleAllocator allocator;
    void* zero = allocator.New(0);
    EXPECT_NE(zero, nullptr) << "a zero-size block is still a block";
    allocator.Delete(zero);
#if defined(__SANITIZE_ADDRESS__)
    // Skipping returns from the test here, after the zero-size checks have already run.
    GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation";
#else
    // Half of the largest std::size_t is more than any heap can supply, so the request has to
    // fail, and it must do so by throwing and not by returning null.
    EXPECT_THROW(allocator.New(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
#endif
}

// Allocators made without a heap, or with a null one, share a single default heap, pass-through
// allocators included. A heap from NewSampleHeap is separate from it.
TEST(SampleAllocator, AnEmptyHeapPointerTakesTheSharedDefaultHeap) {
    const SampleAllocator a, b{nullptr};
    ASSERT_NE(a.GetHeap(), nullptr);
    EXPECT_EQ(a.GetHeap(), b.GetHeap());
    EXPECT_EQ(PassThroughAllocator().GetHeap(), a.GetHeap());

    const std::shared_ptr<Heap> pass = SampleAllocator::NewSampleHeap();
    EXPECT_NE(pass, a.GetHeap());
    {
        const SampleAllocator first(pass), second(pass);
        EXPECT_EQ(first.GetHeap(), pass);
        // One owner is the local pointer and one is each allocator: 1 + 2 = 3. When the inner
        // scope ends only the local one is left.
        EXPECT_EQ(pass.use_count(), 3);
        EXPECT_EQ(first.GetMemoryValue(), 0u);
    }
    EXPECT_EQ(pass.use_count(), 1) << "allocators release their heap";
}

// Keeps the process-wide counting state as it found it.
class SampleCounting : public ::testing::Test {
protected:
    void SetUp() override {
        savedFlag_ = Globals::countUpdatedSamples;
        savedCounts_ = Globals::updatedSampleCounts;
        // One zeroed slot per possible thread, so that indexing by GetThreadNum stays in range and
        // counts start from 0.
        Globals::updatedSampleCounts.assign(GetMaxThreads(), SampleCounts());
    }
    void TearDown() override {
        Globals::countUpdatedSamples = savedFlag_;
        Globals::updatedSampleCounts = savedCounts_;
    }
    // Refers to the calling thread's live slot, so its values move with later evaluations; copy it
    // to keep a snapshot.
    static const SampleCounts& Mine() { return Globals::updatedSampleCounts[GetThreadNum()]; }

private:
    bool savedFlag_ = false;
    std::vector<SampleCounts> savedCounts_;
};

TEST_F(SampleCounting, CountsOnlyContextGettersAndOnlyWhenTheFlagIsSet) {
    CountingAllocator allocator;
    SmallTree tree(allocator);
    const SampleContext root(nullptr);

    Globals::countUpdatedSamples = false;
    // Kept so that the test can confirm below that switching the counting off does not change the
    // colours.
    const ElementColours uncounted = tree.root->GetColours(&root);
    EXPECT_EQ(Mine().materialSamples + Mine().otherSamples, 0u);

    Globals::countUpdatedSamples = true;
    const ElementColours counted = tree.root->GetColours(&root);
    // The root is a material sample; its four descendants are counted as they are evaluated.
    EXPECT_EQ(Mine().materialSamples, 1u);
    EXPECT_EQ(Mine().otherSamples, 4u);
    // Each of the three single-element getters counts the root once more, so materialSamples goes
    // from 1 to 4.
    tree.root->GetColour(&root, Beauty);
    tree.root->GetColour(&root);
    tree.root->GetColour(&root, Beauty, true);
    EXPECT_EQ(Mine().materialSamples, 4u);

    // Evaluation itself never counts, at the top.
    const SampleCounts before = Mine();
    tree.root->EvaluateColours(&root);
    EXPECT_EQ(Mine().materialSamples, before.materialSamples);

    // 0.5 red from the root; 0.25 green from c; blue 1 + 2 + 4 from the leaves.
    const Colour sum = counted.CreateColour(Beauty);
    EXPECT_FLOAT_EQ(sum.r, 0.5f);
    EXPECT_FLOAT_EQ(sum.g, 0.25f);
    EXPECT_FLOAT_EQ(sum.b, 7.0f);
    EXPECT_FLOAT_EQ(uncounted.CreateColour(Beauty).b, 7.0f);
    tree.root->DeleteTree(allocator);
}

// Defaults chain into each other; a kind that ends the chain at EvaluateColour (ctx) serves all.
class ConstantColourSample : public TreeSample {
public:
    using TreeSample::TreeSample;
    using TreeSample::EvaluateColour;
    // Ignores context and children. Overriding one overload hides the others of the same name,
    // which is why the using declaration brings them back.
    Colour EvaluateColour(const SampleContext*) const override { return own; }
    ElementColours EvaluateColours(const SampleContext* ctx) const override {
        // The qualified call skips TreeSample's summing version and goes to the base default,
        // which builds its result from EvaluateColour. Without it the inherited sum would answer
        // and the chain of defaults would not be exercised.
        return Shader::Sample::EvaluateColours(ctx);
    }
    void* PointerForDeletion() override { return this; }
};

TEST(ShaderSampleDefaults, OneOverrideAnswersEveryColourQuery) {
    CountingAllocator allocator;
    auto* sample = new (allocator) ConstantColourSample("constant", Colour(0.25f, 0.5f, 1, 0.5f));
    const SampleContext ctx(nullptr);
    // Calling through the base type makes the full set of getters visible and leaves the choice of
    // override to virtual dispatch.
    const Shader::Sample& s = *sample;
    // Six routes, with and without context, element and flag, must all arrive at the one override.
    // The three channels differ, so a swapped channel would show up.
    for (const Colour& c : {s.GetColour(Beauty), s.GetColour(Beauty, true), s.GetColour(&ctx),
                            s.GetColour(nullptr, Beauty), s.GetColours().CreateColour(Beauty),
                            s.EvaluateColour(&ctx, true)}) {
        EXPECT_FLOAT_EQ(c.r, 0.25f);
        EXPECT_FLOAT_EQ(c.g, 0.5f);
        EXPECT_FLOAT_EQ(c.b, 1.0f);
    }
    // Only element 0 is filled; every other element stays black.
    EXPECT_FLOAT_EQ(s.GetColour(nullptr, Element(1)).r, 0.0f);
    // The flag variants end in the plain ones for kinds that do not use the flag.
    EXPECT_FLOAT_EQ(s.EvaluateColours(&ctx, true).CreateColour(Beauty).g, 0.5f);
    EXPECT_FLOAT_EQ(s.GetChildContribution(nullptr), 1.0f);
    EXPECT_FALSE(s.IsMaterialSample());
    EXPECT_FALSE(s.IsLightSample());
    sample->DeleteTree(allocator);
}

} // namespace
