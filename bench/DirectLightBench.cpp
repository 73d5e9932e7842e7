// Direct light at shading points of a bumpy terrain of a million triangles under 8 point lights
// and one sized light of 64 positions. "full": lit samples made at recorded hits, their light
// gathered through GenerateLightSamples (shadow rays in octant packets) and every light sample's
// channels evaluated, the tree then freed. "bare": the same number of shadow rays from the same
// points to the same lights as our plain occlusion queries, one at a time and in octant packets;
// "embree1" and "embree4": those rays through Embree 3's rtcOccluded1 and rtcOccluded4. Rates are
// shadow rays per second on one thread with warm caches (each pass runs once before timing).
// Goals: full >= 0.5 x bare singles ("full_over_bare"); heap allocations per shading point
// outside sample memory only for the direct list ("allocs_per_point").

#include "core/Matrix.h"
#include "core/RandomGeneratorMersenne.h"
#include "interface/Lights.h"
#include "lights/PointLight.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/PolygonMesh.h"
#include "scene/ProbeRays.h"
#include "scene/RayQuadBuilder.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include "BenchLighting.h"
#include "HeapCount.h"

#include <benchmark/benchmark.h>

#if KORVANE_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {

using namespace Vorel;
using namespace BenchLighting;

// Counts vertices, not quads: 707 x 707 x 2 gives 999,698 triangles.
constexpr int Side = 708; // 707 x 707 quads: about a million triangles
// The terrain spans 0 to 70.7 in x and y. The ranges that lights and shading points are drawn from
// in Setup rely on this.
constexpr float Spacing = 0.1f;
constexpr int Points = 2048;
// A distance in world units. Ray distances count in lengths of the unnormalised direction, so it
// is divided by that length wherever it becomes the start of a ray.
constexpr float ShadowStart = 0.01f;

struct BareRay {
    Point origin;
    // With this length, distance 1 along the ray is the light itself, and a far end of 0.99999
    // stops just short of it.
    Vector direction; // to the light position, unnormalised
    Normal normal;
    const Primitive* primitive;
};

// Builds the terrain, the lights and the recorded rays once, for every variant to share. The nodes
// go into the global scene, which must be committed and its structures built before the eye rays
// can find their hits; the bare rays are then derived from those hits.
struct Setup {
    SceneNodeMap nodes;
    BenchLitMaterial* material = nullptr;
    std::vector<Point> vertices;
    std::vector<unsigned> indices;
    std::vector<EyeRay> hits; // eye rays with their hit filled in
    std::vector<BareRay> bare;
    std::vector<Point> lightPositions;
    Point areaCentre{35, 35, 12};
    float areaSize = 4;

    Setup() {
        material = new BenchLitMaterial(2);
        nodes[2] = SceneNodeRef<SceneNode>(material);
        // One fixed seed feeds the lights, the shading points and the bare rays in turn, so adding
        // or moving a draw changes everything drawn after it.
        std::mt19937 random(4711);
        for (int j = 0; j < Side; ++j)
            for (int i = 0; i < Side; ++i) {
                const float x = i * Spacing, y = j * Spacing;
                // Heights stay within 0.3 of zero, well below the lights (6 and up) and the eye
                // rays' start at 30.
                vertices.emplace_back(x, y, 0.3f * std::sin(x * 1.3f) * std::cos(y * 0.7f));
            }
        auto* mesh = new PolygonMesh(vertices);
        mesh->SetID(3);
        nodes[3] = SceneNodeRef<SceneNode>(mesh);
        for (int j = 0; j + 1 < Side; ++j)
            for (int i = 0; i + 1 < Side; ++i) {
                // The quad's corners: b is next to a in x, c next to it in y, d opposite. For the
                // first quad they are 0, 1, 708 and 709, giving triangles (0, 1, 709) and (0, 709,
                // 708), both counter-clockwise seen from above.
                const unsigned a = j * Side + i, b = a + 1, c = a + Side, d = c + 1;
                mesh->AddTriangle(FaceIndices(a, b, d), FaceIndices(), {}, {});
                mesh->AddTriangle(FaceIndices(a, d, c), FaceIndices(), {}, {});
                // The same triangles are kept as plain indices, so that Embree traces identical
                // geometry.
                indices.insert(indices.end(), {a, b, d, a, d, c});
            }
        mesh->SetMaterial(material);
        Scene& scene = *Globals::GetScene();
        scene.AddToSceneGraph(&scene, mesh);

        std::uniform_real_distribution<float> across(5.0f, 65.0f);
        for (int k = 0; k < 8; ++k)
            lightPositions.emplace_back(across(random), across(random), 6.0f + k);
        // Ids 2 and 3 belong to the material and the mesh; the point lights take 10 to 17 and the
        // sized light 18.
        std::uint32_t id = 10;
        for (const Point& p : lightPositions)
            AddLight(id++, p, 0);
        AddLight(id++, areaCentre, 64);
        scene.Commit();
        scene.BuildAccelerationStructures();

        // Shading points: eye rays straight down onto the terrain, hits recorded.
        Context context;
        std::uniform_real_distribution<float> where(10.0f, 60.0f);
        // Repeats until the count is reached rather than trying a fixed number of times, because
        // the counters divide by Points.
        while (hits.size() < Points) {
            EyeRay ray(Point(where(random), where(random), 30), Vector(0, 0, -1), nullptr);
            if (scene.Intersect(ray) && ray.hitPrimitive)
                hits.push_back(ray);
        }
        // The bare rays: each point to each light position, and to 64 points of the rectangle.
        std::uniform_real_distribution<float> onArea(-0.5f, 0.5f);
        // Each point adds 8 + 64 = 72 rays in a row, 147,456 in all. RunBarePackets flushes by
        // that 72, so a change in the number of lights or positions must be made there too.
        for (const EyeRay& hit : hits) {
            const Point p = hit.origin + hit.direction * hit.hitDistance;
            // Straight up for every point instead of the terrain's own normal, which tilts only
            // gently.
            const Normal n(0, 0, 1);
            for (const Point& l : lightPositions)
                bare.push_back({p, l - p, n, hit.hitPrimitive});
            for (int k = 0; k < 64; ++k) {
                // Offsets reach 2 units either way, so x and y lie between 33 and 37 at the height
                // of the sized light.
                const Point l = areaCentre + Vector(onArea(random) * areaSize,
                                                    onArea(random) * areaSize, 0);
                bare.push_back({p, l - p, n, hit.hitPrimitive});
            }
        }
    }

    void AddLight(std::uint32_t id, const Point& where, std::uint32_t positions) {
        Interface::PointLight item;
        item.id = id;
        item.attenuation.decayExponent = 2;
        item.attenuation.decayStart = 1;
        item.attenuation.decayInsideStart = true;
        item.shadowing.shadowBias = ShadowStart;
        // Zero positions leave the area settings untouched, which is how the eight point lights
        // are made.
        if (positions) {
            item.area.width = areaSize;
            item.area.height = areaSize;
            item.area.maxSamples = positions;
        }
        auto* light = new PointLight(item, nodes);
        nodes[id] = SceneNodeRef<SceneNode>(light);
        Scene& scene = *Globals::GetScene();
        scene.AddToSceneGraph(&scene, light);
        light->SetTransform(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, where.x, where.y, where.z));
    }
};

// Built at the first call and kept until the program ends. The scene is global, so a second Setup
// would add another terrain and more lights to the same scene.
Setup& TheSetup() {
    static Setup setup;
    return setup;
}

ShadowRay MakeShadowRay(const BareRay& r, BlockedMark& mark) {
    ShadowRay ray(r.origin, r.direction, r.normal, 0.99999f, r.primitive);
    // Converts the start to the ray's own units: for a light 10 units away, 0.01 / 10 = 0.001. The
    // larger value wins, so a start the constructor has already set further out is kept.
    ray.nearDistance = std::max(ray.nearDistance, ShadowStart / Length(r.direction));
    // The ray keeps only the mark's address, so the mark must outlive the ray.
    ray.parentSample = &mark;
    return ray;
}

// Lit samples at every hit, gathered and coloured, then freed. Returns the shadow rays asked for
// and the heap allocations made.
struct FullFigures {
    double rays = 0, allocations = 0, seconds = 0;
};

FullFigures RunFull(Setup& setup) {
    SampleAllocator allocator;
    Context context;
    // DeleteTree below is given this same allocator; the override is cleared before the allocator
    // goes out of scope.
    context.OverrideSampleAllocator(allocator);
    FullFigures f;
    double sum = 0;
    const long long before = BenchHeap::Allocations();
    const auto start = std::chrono::steady_clock::now();
    for (EyeRay& hit : setup.hits) {
        context.ray = &hit;
        // The cast holds because BenchLitMaterial's OnIntersection makes nothing but a
        // BenchLitSample.
        auto* sample = static_cast<BenchLitSample*>(setup.material->OnIntersection(context));
        sample->GenerateChildRays(context);
        // The lights are evaluated for this point and material, so both must be set before the
        // visit.
        SampleContext at(nullptr);
        at.worldPoint = sample->GetWorldPosition();
        at.materialSample = sample;
        sample->ApplyToDirectLightSamples([&](const Light::SampleBase* s, const SampleContext*) {
            // Counts the light samples visited, not rays seen by the tracer. If each light yields
            // all its positions, this comes to 72 per point, the same as the bare rays.
            ++f.rays;
            // The sum has no use but to reach DoNotOptimize, which keeps the compiler from
            // dropping the evaluation.
            sum += s->EvaluateLightChannels(&at).lit.g;
            return true;
        });
        sample->DeleteTree(allocator);
    }
    f.seconds = Seconds(start);
    f.allocations = double(BenchHeap::Allocations() - before);
    context.ray = nullptr;
    context.ClearSampleAllocatorOverride();
    benchmark::DoNotOptimize(sum);
    return f;
}

double RunBareSingles(Setup& setup) {
    Context context;
    BlockedMark mark;
    const auto start = std::chrono::steady_clock::now();
    for (const BareRay& r : setup.bare) {
        // Made afresh inside the timed loop, so the cost of setting up a ray counts here as it
        // does in the packet and Embree runs.
        ShadowRay ray = MakeShadowRay(r, mark);
        context.Trace(ray);
    }
    return setup.bare.size() / Seconds(start);
}

double RunBarePackets(Setup& setup) {
    Context context;
    BlockedMark mark;
    // Declared after the context and the mark, so it is destroyed before both of them.
    RayQuadBuilder<ShadowRay> builder(context);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < setup.bare.size(); ++i) {
        builder.Add(MakeShadowRay(setup.bare[i], mark));
        // Rays of different points thus never share a packet. The first flush comes after ray 71,
        // the last of the first point.
        if ((i + 1) % 72 == 0) // one shading point's rays, flushed as the lit sample does
            builder.Flush();
    }
    // Sends whatever a count that is no multiple of 72 would leave behind; with 2048 x 72 rays
    // nothing remains.
    builder.Flush();
    return setup.bare.size() / Seconds(start);
}

#if KORVANE_HAVE_EMBREE

struct Embree {
    RTCDevice device;
    RTCScene scene;

    explicit Embree(const Setup& setup) {
        // Limits Embree's own build threads to one; the rays are traced on the calling thread
        // anyway.
        device = rtcNewDevice("threads=1");
        scene = rtcNewScene(device);
        // Takes effect at the commit, so it must come before it. The slower build falls outside
        // the timed loops.
        rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Embree allocates and owns this buffer. Coordinates are copied one by one, so the layout
        // of Point does not matter.
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
            g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
            setup.vertices.size()));
        for (std::size_t i = 0; i < setup.vertices.size(); ++i) {
            v[3 * i] = setup.vertices[i].x;
            v[3 * i + 1] = setup.vertices[i].y;
            v[3 * i + 2] = setup.vertices[i].z;
        }
        auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned),
            setup.indices.size() / 3));
        std::copy(setup.indices.begin(), setup.indices.end(), idx);
        // The geometry must be committed before the scene is, or the scene would be built without
        // its buffers.
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        // The scene holds its own reference since the attach, so only the local one is given up
        // here.
        rtcReleaseGeometry(g);
        rtcCommitScene(scene);
    }
    ~Embree() {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
};

double RunEmbreeSingles(const Setup& setup, const Embree& embree) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    std::size_t blocked = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const BareRay& r : setup.bare) {
        // Starts uninitialised, so every input field has to be set below. It cannot be reused as
        // it is, because a hit overwrites tfar.
        RTCRay ray;
        ray.org_x = r.origin.x;
        ray.org_y = r.origin.y;
        ray.org_z = r.origin.z;
        ray.dir_x = r.direction.x;
        ray.dir_y = r.direction.y;
        ray.dir_z = r.direction.z;
        ray.tnear = ShadowStart / Length(r.direction);
        ray.tfar = 0.99999f;
        ray.time = 0;
        ray.mask = 0xFFFFFFFFu;
        ray.id = 0;
        ray.flags = 0;
        rtcOccluded1(embree.scene, &context, &ray);
        // Embree reports an occluded ray by setting tfar to minus infinity; an unblocked one keeps
        // 0.99999.
        blocked += ray.tfar < 0;
    }
    benchmark::DoNotOptimize(blocked);
    return setup.bare.size() / Seconds(start);
}

double RunEmbreePackets(const Setup& setup, const Embree& embree) {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    std::size_t blocked = 0;
    const auto start = std::chrono::steady_clock::now();
    // Four neighbouring rays share a packet as they come, without sorting by octant. As 72 is a
    // multiple of 4, they start from the same point and no ray is left over, so dividing by the
    // full count below is right.
    for (std::size_t i = 0; i + 4 <= setup.bare.size(); i += 4) {
        alignas(16) RTCRay4 rays;
        // In Embree, -1 marks a lane as active and 0 would skip it. Both arrays need the 16-byte
        // alignment for rtcOccluded4.
        alignas(16) int valid[4] = {-1, -1, -1, -1};
        for (int lane = 0; lane < 4; ++lane) {
            const BareRay& r = setup.bare[i + lane];
            rays.org_x[lane] = r.origin.x;
            rays.org_y[lane] = r.origin.y;
            rays.org_z[lane] = r.origin.z;
            rays.dir_x[lane] = r.direction.x;
            rays.dir_y[lane] = r.direction.y;
            rays.dir_z[lane] = r.direction.z;
            rays.tnear[lane] = ShadowStart / Length(r.direction);
            rays.tfar[lane] = 0.99999f;
            rays.time[lane] = 0;
            rays.mask[lane] = 0xFFFFFFFFu;
            rays.id[lane] = 0;
            rays.flags[lane] = 0;
        }
        rtcOccluded4(valid, embree.scene, &context, &rays);
        for (int lane = 0; lane < 4; ++lane)
            blocked += rays.tfar[lane] < 0;
    }
    benchmark::DoNotOptimize(blocked);
    return setup.bare.size() / Seconds(start);
}

#endif

void BM_DirectLight(benchmark::State& state) {
    Setup& setup = TheSetup();
    for (auto _ : state) {
        FullFigures full;
        double singles = 0, packets = 0;
        // Each pass overwrites the figures of the one before, so only the second is reported.
        for (int pass = 0; pass < 2; ++pass) { // the first warms the caches
            full = RunFull(setup);
            singles = RunBareSingles(setup);
            packets = RunBarePackets(setup);
        }
        const double fullRate = full.rays / full.seconds;
        state.counters["full_rays_per_s"] = fullRate;
        state.counters["bare_singles_per_s"] = singles;
        state.counters["bare_packets_per_s"] = packets;
        // Above 1 would mean that whole lit samples cost less per ray than bare singles; 2 million
        // against 4 million rays per second gives 0.5.
        state.counters["full_over_bare"] = fullRate / singles;
        state.counters["packets_over_singles"] = packets / singles;
        state.counters["rays_per_point"] = full.rays / Points;
        state.counters["allocs_per_point"] = full.allocations / Points;
#if KORVANE_HAVE_EMBREE
        // Built inside the benchmark's loop, so the build counts towards the printed time but not
        // towards the rates, which use their own stopwatches.
        const Embree embree(setup);
        double embree1 = 0, embree4 = 0;
        for (int pass = 0; pass < 2; ++pass) {
            embree1 = RunEmbreeSingles(setup, embree);
            embree4 = RunEmbreePackets(setup, embree);
        }
        state.counters["embree1_per_s"] = embree1;
        state.counters["embree4_per_s"] = embree4;
        state.counters["ours_over_embree1"] = singles / embree1;
        state.counters["ours_over_embree4"] = packets / embree4;
        state.counters["embree_packets_over_singles"] = embree4 / embree1;
#endif
    }
}

// One iteration is enough, since the passes repeat the work themselves and the counters are set,
// not summed. The time printed covers all variants together; the counters hold the results.
BENCHMARK(BM_DirectLight)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
