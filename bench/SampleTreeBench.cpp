// Building, evaluating and freeing typical shading-sample trees (a root with 7 leaves, as a lit
// surface with its light samples and reflection) on one thread and on all workers, beside plain
// malloc/free of the same blocks (goal: at most 1.25 times its time) and beside plain structs
// doing the same sums. Each tree
// gets a fresh allocator over the pass's shared heap, as a frame-buffer sample does on reset.
// Caches are warm: the worker team and the allocator's free lists are in use from the first run.
#include "core/ElementColours.h"
#include "core/Parallel.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"
#include "scene/ShaderSample.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

using namespace Vorel;

constexpr int Leaves = 7;
constexpr unsigned long TreesPerRun = 1 << 16;

class BenchLeaf : public WorldSpaceSample {
public:
    explicit BenchLeaf(const Colour& colour) : colour_(colour) {}
    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0; }
    ElementColours EvaluateColours(const SampleContext*) const override {
        return ElementColours(colour_);
    }

private:
    Colour colour_;
};

class BenchRoot : public WorldSpaceSample {
public:
    explicit BenchRoot(const Colour& colour) : colour_(colour) {}
    const Shader* GetShader() const override { return nullptr; }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0; }
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override {
        for (Sample* child : children) {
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
    ElementColours EvaluateColours(const SampleContext* ctx) const override {
        ElementColours sum(colour_);
        ApplyToChildren(
            [&sum](const Sample* child, const SampleContext* childContext) {
                sum += child->GetColours(childContext);
                return true;
            },
            ctx);
        return sum;
    }

    std::array<Sample*, Leaves> children{};

private:
    Colour colour_;
};

// The peer: the same blocks and the same sums, without the tree's interface.
struct PlainLeaf {
    Colour colour;
};
struct PlainRoot {
    Colour colour;
    std::array<PlainLeaf*, Leaves> children;
};

Colour ColourOf(unsigned long tree, int leaf) {
    return Colour(float(tree & 255) / 255.0f, float(leaf) / Leaves, 0.5f, 1.0f);
}

template <bool Evaluate> float OurTree(const std::shared_ptr<Heap>& heap, unsigned long i) {
    SampleAllocator allocator(heap);
    auto* root = new (allocator) BenchRoot(ColourOf(i, Leaves));
    for (int k = 0; k < Leaves; ++k)
        root->children[k] = new (allocator) BenchLeaf(ColourOf(i, k));
    float red = 0;
    if (Evaluate) {
        const SampleContext rootContext(nullptr);
        red = root->GetColours(&rootContext).CreateColour(Element(0)).r;
    }
    root->DeleteTree(allocator);
    return red;
}

float MallocFree(unsigned long) {
    std::array<void*, Leaves + 1> blocks;
    blocks[0] = std::malloc(sizeof(BenchRoot));
    for (int k = 1; k <= Leaves; ++k)
        blocks[k] = std::malloc(sizeof(BenchLeaf));
    benchmark::DoNotOptimize(blocks.data());
    for (void* block : blocks)
        std::free(block);
    return 0;
}

float PlainTree(unsigned long i) {
    auto* root = static_cast<PlainRoot*>(std::malloc(sizeof(BenchRoot)));
    root->colour = ColourOf(i, Leaves);
    for (int k = 0; k < Leaves; ++k) {
        root->children[k] = static_cast<PlainLeaf*>(std::malloc(sizeof(BenchLeaf)));
        root->children[k]->colour = ColourOf(i, k);
    }
    ElementColours sum(root->colour);
    for (PlainLeaf* leaf : root->children)
        sum += ElementColours(leaf->colour);
    for (PlainLeaf* leaf : root->children)
        std::free(leaf);
    std::free(root);
    return sum.CreateColour(Element(0)).r;
}

template <class Body> double SecondsFor(bool allWorkers, const Body& body) {
    std::vector<float> out(TreesPerRun);
    const auto start = std::chrono::steady_clock::now();
    if (allWorkers) {
        ParallelFor(0, TreesPerRun, [&](unsigned long i) { out[i] = body(i); });
    } else {
        for (unsigned long i = 0; i < TreesPerRun; ++i)
            out[i] = body(i);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
    return seconds;
}

// First argument 0: one thread, 1: all workers. Second argument 1: build, evaluate and free,
// against plain structs doing the same sums; 0: build and free only, against malloc and free of
// the same blocks (what the sample memory itself costs).
void SampleTrees(benchmark::State& state) {
    const bool allWorkers = state.range(0) != 0;
    const bool evaluate = state.range(1) != 0;
    const std::shared_ptr<Heap> heap = SampleAllocator::NewSampleHeap();
    double ours = 0, plain = 0;
    for (auto _ : state) {
        const double oursNow = evaluate ? SecondsFor(allWorkers,
                                                     [&heap](unsigned long i) {
                                                         return OurTree<true>(heap, i);
                                                     })
                                        : SecondsFor(allWorkers, [&heap](unsigned long i) {
                                              return OurTree<false>(heap, i);
                                          });
        plain += evaluate ? SecondsFor(allWorkers, PlainTree) : SecondsFor(allWorkers, MallocFree);
        ours += oursNow;
        state.SetIterationTime(oursNow);
    }
    state.SetItemsProcessed(state.iterations() * TreesPerRun);
    const double trees = double(state.iterations()) * TreesPerRun;
    state.counters["ours_ns_per_tree"] = ours / trees * 1e9;
    state.counters["peer_ns_per_tree"] = plain / trees * 1e9;
    state.counters["ratio_vs_peer"] = ours / plain;
    state.counters["workers"] = allWorkers ? double(GetMaxThreads()) : 1.0;
}
BENCHMARK(SampleTrees)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
