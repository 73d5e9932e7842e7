// Building, evaluating and freeing typical shading-sample trees (a root with 7 leaves, as a lit
// surface with its light samples and reflection) on one thread and on all workers, beside plain
// malloc/free of the same blocks (goal: at most 1.25 times its time) and beside plain structs
// doing the same sums. Each tree
// gets a fresh allocator over the pass's shared heap, as a frame-buffer sample does on reset.
// Caches are warm: the worker team and the allocator's free lists are in use from the first run.
//
// OrnHits: the real tree of a hit on a Cornell wall's material (the host's default ORN material
// over a diffuse colour) under one point light, made, gathered (its shadow ray traced), evaluated
// and freed, beside the same hits on the least lit material whose evaluation is Lambert's sum
// written plainly: what the ORN material's own tree costs above gathering the light.
#include "core/ElementColours.h"
#include "core/Matrix.h"
#include "core/Parallel.h"
#include "core/Pi.h"
#include "interface/Lights.h"
#include "lights/PointLight.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/PolygonMesh.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"
#include "scene/ShaderSample.h"

#include "BenchLighting.h"
#include "CornellBoxScene.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace Vorel;

// Also the length of both roots' child arrays; with the root it makes 8 blocks per tree in all
// three variants.
constexpr int Leaves = 7;
// 65536 trees per timed call of SecondsFor, which is also the length of its result vector.
constexpr unsigned long TreesPerRun = 1 << 16;

// A node of constant colour. It has no children, so both visits return true at once, which in
// BenchRoot's terms means "carry on".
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

// A node whose colour is its own plus that of its children. It has no destructor of its own:
// OurTree fills the children after construction and frees everything through DeleteTree on the
// root.
class BenchRoot : public WorldSpaceSample {
public:
    explicit BenchRoot(const Colour& colour) : colour_(colour) {}
    const Shader* GetShader() const override { return nullptr; }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0; }
    // Stops at the first visit that returns false and hands that false on. Without a context the
    // children get none either; otherwise each child gets a fresh one built on ctx. That context
    // lives on the stack for one visit, so a visitor must not keep its address.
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
    // Starts from the root's own colour and adds the children through the const visit above. The
    // visitor calls each child without a null check, so all seven slots must be filled before a
    // root is evaluated.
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

    // Null until OurTree fills them; the braces matter because the constructor sets nothing but
    // the colour.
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

// Spreads the colours so that trees and nodes differ. Red repeats every 256 trees: tree 51 gives
// 51 / 255 = 0.2, and tree 256 gives 0 like tree 0. Green is leaf / 7, so leaf 3 gets about 0.43,
// and a root, which passes Leaves, gets 1.
Colour ColourOf(unsigned long tree, int leaf) {
    return Colour(float(tree & 255) / 255.0f, float(leaf) / Leaves, 0.5f, 1.0f);
}

// One whole life of a tree: allocate, link, perhaps evaluate, free. The index i does nothing but
// choose colours. The allocator is local, so the tree has to be deleted before the function
// returns. Without Evaluate the result is 0.
template <bool Evaluate> float OurTree(const std::shared_ptr<Heap>& heap, unsigned long i) {
    SampleAllocator allocator(heap);
    auto* root = new (allocator) BenchRoot(ColourOf(i, Leaves));
    for (int k = 0; k < Leaves; ++k)
        root->children[k] = new (allocator) BenchLeaf(ColourOf(i, k));
    float red = 0;
    if (Evaluate) {
        // A context without a parent. Passing one rather than null is what lets BenchRoot take the
        // branch that builds a context per child, so that cost is part of the measured evaluation.
        const SampleContext rootContext(nullptr);
        red = root->GetColours(&rootContext).CreateColour(Element(0)).r;
    }
    // Comes after red has been read, since root must not be used once the tree is gone.
    root->DeleteTree(allocator);
    return red;
}

// Takes an unused index and returns 0 so that it fits SecondsFor like the other bodies. The sizes
// are those of the real sample classes, so malloc serves the same requests.
float MallocFree(unsigned long) {
    std::array<void*, Leaves + 1> blocks;
    blocks[0] = std::malloc(sizeof(BenchRoot));
    for (int k = 1; k <= Leaves; ++k)
        blocks[k] = std::malloc(sizeof(BenchLeaf));
    // The blocks are never written to, so the compiler could drop the malloc and free pairs
    // altogether; letting their addresses escape prevents that.
    benchmark::DoNotOptimize(blocks.data());
    for (void* block : blocks)
        std::free(block);
    return 0;
}

// Asks for the sizes of BenchRoot and BenchLeaf rather than of the smaller plain structs, so both
// sides differ in how they manage memory and walk the tree, not in how much they request.
float PlainTree(unsigned long i) {
    auto* root = static_cast<PlainRoot*>(std::malloc(sizeof(BenchRoot)));
    root->colour = ColourOf(i, Leaves);
    for (int k = 0; k < Leaves; ++k) {
        root->children[k] = static_cast<PlainLeaf*>(std::malloc(sizeof(BenchLeaf)));
        root->children[k]->colour = ColourOf(i, k);
    }
    // Sums in ElementColours, root first and then leaves in order, to do the same arithmetic as
    // BenchRoot::EvaluateColours.
    ElementColours sum(root->colour);
    for (PlainLeaf* leaf : root->children)
        sum += ElementColours(leaf->colour);
    // Leaves go first, because this loop reads their addresses out of the root's block.
    for (PlainLeaf* leaf : root->children)
        std::free(leaf);
    std::free(root);
    return sum.CreateColour(Element(0)).r;
}

// Runs body for indices 0 to TreesPerRun - 1 and returns the wall time. The result vector is
// allocated and zeroed before the clock starts, so that cost stays out of the figure.
template <class Body> double SecondsFor(bool allWorkers, const Body& body) {
    std::vector<float> out(TreesPerRun);
    const auto start = std::chrono::steady_clock::now();
    if (allWorkers) {
        // Every index writes its own element, so the workers need no lock around the results.
        ParallelFor(0, TreesPerRun, [&](unsigned long i) { out[i] = body(i); });
    } else {
        for (unsigned long i = 0; i < TreesPerRun; ++i)
            out[i] = body(i);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Makes the results count as used, so the work that produced them cannot be optimised away; it
    // sits after the clock has been read.
    benchmark::DoNotOptimize(out.data());
    return seconds;
}

// First argument 0: one thread, 1: all workers. Second argument 1: build, evaluate and free,
// against plain structs doing the same sums; 0: build and free only, against malloc and free of
// the same blocks (what the sample memory itself costs).
void SampleTrees(benchmark::State& state) {
    const bool allWorkers = state.range(0) != 0;
    const bool evaluate = state.range(1) != 0;
    // Made once, outside the loop, and shared by reference with the workers: the short-lived
    // allocators in OurTree all draw on it, so later iterations can reuse what earlier ones freed.
    const std::shared_ptr<Heap> heap = SampleAllocator::NewSampleHeap();
    double ours = 0, plain = 0;
    for (auto _ : state) {
        // Evaluate is a template argument and has to be fixed at compile time, hence one lambda
        // for each value of the run-time flag.
        const double oursNow = evaluate ? SecondsFor(allWorkers,
                                                     [&heap](unsigned long i) {
                                                         return OurTree<true>(heap, i);
                                                     })
                                        : SecondsFor(allWorkers, [&heap](unsigned long i) {
                                              return OurTree<false>(heap, i);
                                          });
        plain += evaluate ? SecondsFor(allWorkers, PlainTree) : SecondsFor(allWorkers, MallocFree);
        ours += oursNow;
        // Reports our time alone; the peer's run in the same iteration goes into the counters and
        // not into the benchmark's own time.
        state.SetIterationTime(oursNow);
    }
    state.SetItemsProcessed(state.iterations() * TreesPerRun);
    // Divisor for both per-tree counters. With 10 iterations there are 655360 trees, so a total of
    // 0.131072 s comes out as 200 ns per tree.
    const double trees = double(state.iterations()) * TreesPerRun;
    state.counters["ours_ns_per_tree"] = ours / trees * 1e9;
    state.counters["peer_ns_per_tree"] = plain / trees * 1e9;
    // A ratio of the summed times, not a mean of per-iteration ratios, so one short odd iteration
    // weighs little. Below 1 means our trees were faster.
    state.counters["ratio_vs_peer"] = ours / plain;
    state.counters["workers"] = allWorkers ? double(GetMaxThreads()) : 1.0;
}
// Registers four cases, each thread choice with each evaluate choice. UseManualTime is needed for
// SetIterationTime to take effect.
BENCHMARK(SampleTrees)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The peer's sample: the lit part alone, its colour Lambert's sum over its light samples.
class LambertSample final : public MaterialSample, public LitMaterial::Sample {
public:
    LambertSample(Context& context, const Colour& rho) : MaterialSample(context), rho_(rho) {}
    // The lit part gathers its light samples between PushContext and PopContext, which must stay
    // paired: PopContext needs the value that PushContext returned.
    bool GenerateChildRays(Context& context) override {
        const SavedMaterials saved = PushContext(context);
        LitMaterial::Sample::GenerateChildRays(context);
        PopContext(context, saved);
        return false;
    }
    ElementColours EvaluateColours(const SampleContext* ctx) const override {
        const SampleContext at = PushSampleContext(ctx);
        const Vector n = AsVector(GetFacingNormal());
        // Alpha starts at 1 and each light adds 0 to it, so it stays 1 however many lights there
        // are. With no light in front of the surface the result is opaque black.
        Colour sum(0, 0, 0, 1);
        for (const Light::SampleBase* light : GetDirectLightSamples()) {
            const float cosine = Dot(n, light->GetWorldDirection(&at));
            // Lights at or behind the horizon are skipped before their channels are evaluated, so
            // they cost no more than the dot product.
            if (cosine > 0.0f) {
                const Colour lit = light->EvaluateLightChannels(&at).lit;
                // Lambert's reflectance is rho / pi. For a cosine of 0.5, w is about 0.159; with
                // lit 2 and rho 0.73 the light adds 2 * 0.73 * 0.159, about 0.23.
                const float w = cosine * InvPi;
                sum += Colour(lit.r * rho_.r * w, lit.g * rho_.g * w, lit.b * rho_.b * w, 0);
            }
        }
        return ElementColours(sum);
    }
    // The light samples are the only children here, so both visits go straight to the lit part.
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override {
        return LitMaterial::Sample::ApplyToChildren(visit, ctx);
    }
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override {
        return LitMaterial::Sample::ApplyToChildren(visit, ctx);
    }
    // With two base classes, a pointer to one of them may lie inside the object. Here this is the
    // LambertSample itself, and so the start of the block that was allocated.
    void* PointerForDeletion() override { return this; }
    void OutputType(SampleTreeOutputter& out) const override {
        LitMaterial::Sample::OutputType(out);
    }
    void OutputDetails(SampleTreeOutputter& out) const override {
        LitMaterial::Sample::OutputDetails(out);
    }
    const MaterialSample* GetMaterialSample() const override { return this; }
    MaterialSample* GetMaterialSample() override { return this; }
    std::shared_ptr<BRDFSampler> CreateBRDFSampler(const Material&) const override {
        return nullptr;
    }

private:
    Colour rho_;
};

class LambertMaterial final : public Material, public LitMaterial {
public:
    LambertMaterial(std::uint32_t id, const Colour& rho) : Material(id), rho_(rho) {}
    bool IsOpaqueToShadows() const override { return true; }
    // The sample comes from the context's allocator, so it must be deleted with that same one;
    // ShadeHits ensures this by overriding the context's allocator with its own.
    WorldSpaceSample* OnIntersection(Context& context) const override {
        return new (context) LambertSample(context, rho_);
    }

private:
    Colour rho_;
};

// A floor of two triangles, 100 units square, in the ORN wall material or the peer's, under a
// point light; eye rays straight down at random places, their hits recorded.
struct HitScene {
    // Counts recorded hits, not rays shot.
    static constexpr int Hits = 4096;
    SceneNodeMap nodes;
    Material* materials[2] = {};
    PolygonMesh* mesh = nullptr;
    std::vector<EyeRay> hits;

    HitScene() {
        const Colour white(0.73f, 0.73f, 0.73f, 1);
        // The keys used in nodes match the ids given to the nodes: 2 and 3 for the materials, 4
        // for the mesh, 5 for the light.
        materials[0] = new ORNShaderMaterial(CornellBoxScene::Diffuse(2, white), nodes);
        materials[1] = new LambertMaterial(3, white);
        nodes[2] = SceneNodeRef<SceneNode>(materials[0]);
        nodes[3] = SceneNodeRef<SceneNode>(materials[1]);
        mesh = new PolygonMesh(
            std::vector<Point>{{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}});
        mesh->SetID(4);
        nodes[4] = SceneNodeRef<SceneNode>(mesh);
        // Both triangles share the diagonal from corner 0 to corner 2 and wind counter-clockwise
        // seen from above, the side where the light and the ray origins are.
        mesh->AddTriangle(FaceIndices(0, 1, 2), FaceIndices(), {}, {});
        mesh->AddTriangle(FaceIndices(0, 2, 3), FaceIndices(), {}, {});
        // The mesh carries the ORN material only. The peer is never assigned to it: ShadeHits
        // calls OnIntersection on the material it is given, so both shade exactly the same hits.
        mesh->SetMaterial(materials[0]);
        Scene& scene = *Globals::GetScene();
        scene.AddToSceneGraph(&scene, mesh);
        Interface::PointLight item;
        item.id = 5;
        item.attenuation.decayExponent = 2;
        item.attenuation.decayStart = 1;
        item.attenuation.decayInsideStart = true;
        auto* light = new PointLight(item, nodes);
        nodes[5] = SceneNodeRef<SceneNode>(light);
        scene.AddToSceneGraph(&scene, light);
        // Identity axes with an offset of (50, 50, 40): over the middle of the floor and 10 units
        // above the height the eye rays start from.
        light->SetTransform(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 50, 50, 40));
        // Has to follow the node setup and precede the loop below, whose Intersect calls need the
        // finished scene.
        scene.Commit();
        scene.BuildAccelerationStructures();

        // A fixed seed, so runs of the same build shade the same places.
        std::mt19937 random(4711);
        std::uniform_real_distribution<float> where(1.0f, 99.0f);
        // Repeats until enough rays have hit, so a miss is simply replaced by another try. The
        // floor must be hittable, or this loop never ends.
        while (hits.size() < Hits) {
            EyeRay ray(Point(where(random), where(random), 30), Vector(0, 0, -1), nullptr);
            if (scene.Intersect(ray) && ray.hitPrimitive)
                hits.push_back(ray);
        }
    }
};

// Built on the first call and kept for later ones. HitScene adds its nodes to the global scene, so
// a second instance would put another floor and light there.
HitScene& TheHitScene() {
    static HitScene scene;
    return scene;
}

// Times the full life of one sample per recorded hit, in the order the steps depend on: create,
// gather the light, evaluate, delete.
double ShadeHits(HitScene& scene, const Material& material) {
    SampleAllocator allocator;
    Context context;
    // Makes the samples come from the local allocator, the one DeleteTree is given below. The
    // override is cleared again before the allocator goes out of scope.
    context.OverrideSampleAllocator(allocator);
    float red = 0;
    const auto start = std::chrono::steady_clock::now();
    for (EyeRay& hit : scene.hits) {
        context.ray = &hit;
        WorldSpaceSample* sample = material.OnIntersection(context);
        sample->GenerateChildRays(context);
        const SampleContext root(nullptr);
        red += sample->GetColours(&root).CreateColour(Element(0)).r;
        sample->DeleteTree(allocator);
    }
    const double seconds = BenchLighting::Seconds(start);
    context.ray = nullptr;
    context.ClearSampleAllocatorOverride();
    benchmark::DoNotOptimize(red);
    return seconds;
}

void OrnHits(benchmark::State& state) {
    HitScene& scene = TheHitScene();
    // One discarded pass per material, so that neither side pays for a cold start in the measured
    // loop.
    ShadeHits(scene, *scene.materials[0]);
    ShadeHits(scene, *scene.materials[1]);
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const double oursNow = ShadeHits(scene, *scene.materials[0]);
        peer += ShadeHits(scene, *scene.materials[1]);
        ours += oursNow;
        state.SetIterationTime(oursNow);
    }
    // Each iteration shades 4096 hits per material, so 10 iterations divide the summed times by
    // 40960.
    const double hits = double(state.iterations()) * HitScene::Hits;
    state.SetItemsProcessed(std::int64_t(hits));
    state.counters["ours_ns_per_hit"] = ours / hits * 1e9;
    state.counters["peer_ns_per_hit"] = peer / hits * 1e9;
    state.counters["ratio_vs_peer"] = ours / peer;
}
BENCHMARK(OrnHits)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
