// The progressive frame buffer on a fixed scene (a constant-coloured plane and sphere seen by a
// perspective camera), each row beside a plain peer in the same run, on the worker team (for one
// worker, run the program under `taskset -c 0`):
// - Sampling: eye samples per second through whole passes (sampler, packets, attach, collapse)
//   against the same positions traced as primary rays in 4-ray packets through Context::Trace
//   with no sampler or frame buffer. ratio = our rate / peer rate (goal: 0.75 or more).
// - Update: ns per pixel of Update on 720 x 405 with 4 samples per pixel, every pixel, 1% of
//   them or none updated (each with a new colour; none as after a render's last pass, which
//   places nothing), against a loop that averages the cached colours,
//   applies a precomputed 3 x 3 filter and packs bytes. ratio = ours / peer (goal: 3 or less),
//   on all workers; ratio_1 the same on a team of one. efficiency and peer_efficiency: each
//   side's speed-up from one worker to all, over the worker count (goal: 0.6 or more; the
//   peer's shows what the machine's load and memory allow at the moment).
// - Attach: a pass's records attached in bulk (sorted by band, appended to the band logs, counted
//   and summed in their pixels, the pixels the filter reaches marked) against unlocked
//   per-thread appends of the same records. ratio = ours / peer.
// - AttachFirstPass: the same for a first pass's 4,000 records, each attach after the workers
//   have gone to sleep, as they do while the render thread ends a pass's tracing: the fixed
//   cost of a pass's attach.
// - Memory: a whole render at 16 samples per pixel, passes, updates and the release at its end as
//   the render thread runs them. At 512 x 512 without a limit: bytes per stored beauty sample
//   from resident memory (rss_bytes_per_sample, goal: 32 or less) and the logs' own
//   (store_bytes_per_sample). At 1920 x 1080 under the host's default 512 MB: the fewest and
//   most samples a pixel got (goal: 16 both) and what resident memory grew by, the fixed grids
//   being resident before the render, over the limit: at the render's end
//   (rss_growth_over_limit) and at its peak, passes and their working memory included
//   (rss_peak_over_limit, goal: 1 or less).
//   Counts and bytes, not times.
// - PixelMemory: what a pixel keeps resident beside its samples at 4096 x 4096 and one sample a
//   pixel: a new frame buffer, one whole render and its release, the logs' bytes taken off
//   (bytes_per_pixel, goal: 128 or less), and what the image-size check counts a pixel at
//   (counted_bytes_per_pixel, the most any render makes). The same at 1024 x 1024 and 1 to 4
//   samples a pixel: an adaptive render, whose map and contrast measure make grids of their
//   own. Bytes, not times.
// - PixelMemoryOverRange: PixelMemory/4096/1 with an exposure that takes every colour past 1,
//   where each row keeps unclamped colours of its own: the most a pixel keeps at one sample.
// Caches are warm: the scene and grids are built once per benchmark.

#include "core/Parallel.h"
#include "core/Team.h"
#include "interface/Camera.h"
#include "interface/commands/RenderOptions.h"
#include "render/FillPixelsFrom2DFunction.h"
#include "render/FrameBuffer.h"
#include "render/FrameBufferSample.h"
#include "render/ImagePlaneSampleGenerator.h"
#include "scene/Camera.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/Material.h"
#include "scene/Plane.h"
#include "scene/PolygonMesh.h"
#include "scene/RayQuad.h"
#include "scene/RenderSettings.h"
#include "scene/SampleAllocator.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneNodeRef.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace Vorel;
using Clock = std::chrono::steady_clock;

constexpr int Width = 720;
constexpr int Height = 405;

class ConstantSample final : public WorldSpaceSample {
public:
    explicit ConstantSample(const Colour& c) : colour(c) {}
    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Point&) const override { return 0.0f; }
    ElementColours EvaluateColours(const SampleContext*) const override {
        return ElementColours(colour);
    }
    Colour colour;
};

class ConstantMaterial final : public Material {
public:
    explicit ConstantMaterial(const Colour& c) : colour(c) {}
    bool IsOpaqueToShadows() const override { return true; }
    WorldSpaceSample* OnIntersection(Context& context) const override {
        return new (context) ConstantSample(colour);
    }
    Colour colour;
};

PolygonMesh* Sphere(const Point& centre, float radius, int rings, int segments) {
    std::vector<Point> points;
    for (int i = 0; i <= rings; ++i) {
        const float theta = 3.14159265f * float(i) / float(rings);
        for (int j = 0; j < segments; ++j) {
            const float phi = 2 * 3.14159265f * float(j) / float(segments);
            points.emplace_back(centre.x + radius * std::sin(theta) * std::cos(phi),
                                centre.y + radius * std::cos(theta),
                                centre.z + radius * std::sin(theta) * std::sin(phi));
        }
    }
    auto* mesh = new PolygonMesh(points);
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const int a = i * segments + j, b = i * segments + (j + 1) % segments;
            mesh->AddTriangleFan(4, a, b, b + segments, a + segments);
        }
    return mesh;
}

// The plane, the sphere and the camera, made once for the process.
class BenchScene {
public:
    BenchScene() {
        Interface::Camera item;
        item.id = 7;
        item.direction = Vector(0, 0, -1);
        item.up = Vector(0, 1, 0);
        item.focalLength = 1;
        item.planeWidth = 1.7777f;
        item.planeHeight = 1;
        item.planeDistance = 1;
        auto* camera = new Camera(item, map_);
        nodes_.emplace_back(camera);
        Globals::SetActiveCamera(camera);
        auto* grey = new ConstantMaterial(Colour(0.5f));
        auto* red = new ConstantMaterial(Colour(0.8f, 0.2f, 0.1f, 1));
        nodes_.emplace_back(grey);
        nodes_.emplace_back(red);
        auto* plane = new Plane(100, Normal(0, 0, 1), -6, Point(-50, -50, -6), Point(50, 50, -6));
        plane->SetMaterial(grey);
        nodes_.emplace_back(plane);
        PolygonMesh* sphere = Sphere(Point(0, 0, -4), 1.5f, 48, 96);
        sphere->SetID(101);
        sphere->SetMaterial(red);
        nodes_.emplace_back(sphere);
        Scene& scene = *Globals::GetScene();
        scene.AddToSceneGraph(&scene, plane);
        scene.AddToSceneGraph(&scene, sphere);
        scene.Commit();
        scene.BuildAccelerationStructures();
    }

private:
    SceneNodeMap map_;
    std::vector<SceneNodeRef<SceneNode>> nodes_;
};

const BenchScene& TheScene() {
    static const BenchScene scene;
    return scene;
}

void SetSamples(float minSamples, float maxSamples) {
    Interface::TraceOptions options;
    options.minSamples = minSamples;
    options.maxSamples = maxSamples;
    Globals::GetRenderSettings().SetTraceOptions(options);
}

void Report(benchmark::State& state, double oursSeconds, double peerSeconds, double items,
            bool rate) {
    state.counters["ours_ns"] = oursSeconds * 1e9 / items;
    state.counters["peer_ns"] = peerSeconds * 1e9 / items;
    state.counters["ratio"] = rate ? peerSeconds / oursSeconds : oursSeconds / peerSeconds;
    state.counters["workers"] = double(GetMaxThreads());
    state.SetItemsProcessed(std::int64_t(items));
}

// The same positions as primary rays, four consecutive ones to a packet, the results freed at
// once: what tracing them costs on its own.
void TracePlainPackets(const Camera& camera, const std::vector<Vector2>& positions) {
    ParallelForDynamic(0, positions.size() / 4, 1, [&](unsigned long p) {
        thread_local PassThroughAllocator allocator;
        Context context;
        context.OverrideSampleAllocator(allocator);
        WorldSpaceSample* results[4] = {};
        PrimaryEyeRay rays[4] = {camera.GenerateRay(0, 0), camera.GenerateRay(0, 0),
                                 camera.GenerateRay(0, 0), camera.GenerateRay(0, 0)};
        for (int k = 0; k < 4; ++k) {
            const Vector2& at = positions[p * 4 + k];
            rays[k] = camera.GenerateRay(at.x, at.y);
            rays[k].resultSlot = &results[k];
        }
        RayQuad packet(&rays[0], &rays[1], &rays[2], &rays[3], camera.HasCommonOrigin());
        context.Trace(packet);
        for (WorldSpaceSample* result : results)
            if (result)
                result->DeleteTree(allocator);
    });
}

void Sampling(benchmark::State& state) {
    TheScene();
    SetSamples(1, 4);
    FrameBuffer frameBuffer(Width, Height);
    const Context context;
    // The sampler's Poisson table is built once per process, by the first position it places:
    // made here, it stays out of the passes' rate (it had been a seventh of the three timed
    // iterations' instructions).
    ImagePlaneAux::GetPoissonDisk();
    double oursSeconds = 0, peerSeconds = 0, samples = 0;
    for (auto _ : state) {
        frameBuffer.Clear();
        frameBuffer.StartRandomProgressive();
        frameBuffer.samplesPerThread = Width * Height;  // one pass takes the whole random phase
        frameBuffer.GetAndResetDiagFrameBufferSampleCount();
        std::vector<Vector2> traced;
        bool more = true;
        while (more) {
            const std::uint64_t before = frameBuffer.diagFrameBufferSampleCount;
            const Clock::time_point start = Clock::now();
            more = frameBuffer.GenerateRandomProgressiveRays(context, true);
            oursSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            if (frameBuffer.diagFrameBufferSampleCount != before)
                traced.insert(traced.end(), frameBuffer.GetLastBatch().begin(),
                              frameBuffer.GetLastBatch().end());
        }
        samples += double(frameBuffer.GetAndResetDiagFrameBufferSampleCount());
        const Clock::time_point start = Clock::now();
        TracePlainPackets(*Globals::GetActiveCamera(), traced);
        peerSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    Report(state, oursSeconds, peerSeconds, samples, true);
}
BENCHMARK(Sampling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 4 samples per pixel at fixed random places, each with a cached colour.
struct UpdateFixture {
    UpdateFixture() : frameBuffer(Width, Height), cached(std::size_t(Width) * Height * 4) {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<StoredSample> samples(cached.size());
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                for (int s = 0; s < 4; ++s) {
                    const std::size_t i = (std::size_t(y) * Width + x) * 4 + s;
                    samples[i].position = Point2((float(x) + unit(random)) / Width,
                                                 1.0f - (float(y) + unit(random)) / Height);
                    samples[i].colour = Colour(unit(random), unit(random), unit(random), 1);
                    cached[i] = samples[i].colour;
                }
        frameBuffer.AttachSamples(samples.data(), nullptr, samples.size());
        // As after a render's random phase: the density that sizes the Voronoi splats is known.
        // Before it is, every splat has the largest radius (65).
        frameBuffer.GetSampler().BuildSamplingMap();
        frameBuffer.Update(0.25, 1.0);
    }
    FrameBuffer frameBuffer;
    std::vector<Colour> cached;
};

void PlainUpdate(const std::vector<Colour>& cached, std::vector<Colour>& means,
                 std::vector<std::uint32_t>& packed, const std::vector<char>& updated) {
    constexpr float Weights[3] = {0.25f, 0.5f, 0.25f};
    ParallelFor(0, Height, [&](unsigned long y) {
        for (int x = 0; x < Width; ++x) {
            const std::size_t i = y * Width + x;
            if (!updated[i])
                continue;
            Colour sum(0, 0, 0, 0);
            for (int s = 0; s < 4; ++s) {
                const Colour& c = cached[i * 4 + s];
                sum.r += c.r;
                sum.g += c.g;
                sum.b += c.b;
                sum.a += c.a;
            }
            means[i] = Colour(sum.r / 4, sum.g / 4, sum.b / 4, sum.a / 4);
        }
    });
    ParallelFor(0, Height, [&](unsigned long y) {
        for (int x = 0; x < Width; ++x) {
            float r = 0, g = 0, b = 0, a = 0, w = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int sx = x + dx, sy = int(y) + dy;
                    if (sx < 0 || sy < 0 || sx >= Width || sy >= Height)
                        continue;
                    const float weight = Weights[dx + 1] * Weights[dy + 1];
                    const Colour& c = means[std::size_t(sy) * Width + sx];
                    r += c.r * weight;
                    g += c.g * weight;
                    b += c.b * weight;
                    a += c.a * weight;
                    w += weight;
                }
            packed[y * Width + x] = PackDisplayPixel(Colour(r / w, g / w, b / w, a / w));
        }
    });
}

void UpdateRow(benchmark::State& state) {
    TheScene();
    const double fraction = double(state.range(0)) / 100.0;
    static UpdateFixture fixture;
    std::vector<Colour> means(std::size_t(Width) * Height);
    std::vector<std::uint32_t> packed(means.size());
    std::vector<char> updated(means.size());
    std::mt19937 random(9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::pair<unsigned, unsigned>> chosen;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            if (unit(random) < fraction) {
                chosen.emplace_back(x, y);
                updated[std::size_t(y) * Width + x] = 1;
            }
    // Each updated pixel gets a new colour, as after a pass, so that nothing downstream can be
    // skipped as unchanged: one more sample for ours, a changed one for the peer.
    std::vector<StoredSample> added(chosen.size());
    const auto changeColours = [&] {
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const auto [x, y] = chosen[i];
            Colour& first = fixture.cached[(std::size_t(y) * Width + x) * 4];
            first.r = 1.0f - first.r;
            added[i].position = Point2((float(x) + 0.5f) / Width, 1.0f - (float(y) + 0.5f) / Height);
            added[i].colour = first;
        }
        fixture.frameBuffer.AttachSamples(added.data(), nullptr, added.size());
    };
    // Ours, then the peer; seconds of each.
    const auto timeBoth = [&](double& ours, double& peer) {
        changeColours();
        const Clock::time_point start = Clock::now();
        fixture.frameBuffer.Update(0.25, 1.0);
        const Clock::time_point middle = Clock::now();
        PlainUpdate(fixture.cached, means, packed, updated);
        const Clock::time_point end = Clock::now();
        benchmark::DoNotOptimize(packed.data());
        ours += std::chrono::duration<double>(middle - start).count();
        peer += std::chrono::duration<double>(end - middle).count();
    };
    // The same on a team of one worker, for each side's parallel efficiency.
    Team oneWorker(1);
    double oursSeconds = 0, peerSeconds = 0, oursOneSeconds = 0, peerOneSeconds = 0;
    for (auto _ : state) {
        timeBoth(oursSeconds, peerSeconds);
        const ScopedLoopTeam scope(oneWorker);
        timeBoth(oursOneSeconds, peerOneSeconds);
    }
    Report(state, oursSeconds, peerSeconds, double(state.iterations()) * Width * Height, false);
    const double workers = double(GetMaxThreads());
    state.counters["ratio_1"] = oursOneSeconds / peerOneSeconds;
    state.counters["efficiency"] = oursOneSeconds / oursSeconds / workers;
    state.counters["peer_efficiency"] = peerOneSeconds / peerSeconds / workers;
}
BENCHMARK(UpdateRow)->Arg(100)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

std::uint64_t ResidentBytes() {
    unsigned long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu %lu", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return std::uint64_t(resident) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// The peak of resident memory since the last ResetPeakResidentBytes (VmHWM).
std::uint64_t PeakResidentBytes() {
    unsigned long kilobytes = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %lu kB", &kilobytes) == 1)
                break;
        std::fclose(status);
    }
    return std::uint64_t(kilobytes) * 1024;
}

// The peak starts again from what is resident now. A kernel that refuses leaves the process's
// peak so far, which can only overstate the render's.
void ResetPeakResidentBytes() {
    if (std::FILE* clearRefs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clearRefs);
        std::fclose(clearRefs);
    }
}

void Memory(benchmark::State& state) {
    TheScene();
    SetSamples(16, 16);
    const auto width = int(state.range(0)), height = int(state.range(1));
    const std::uint64_t limitBytes = std::uint64_t(state.range(2)) << 20;
    ImagePlaneAux::GetPoissonDisk();
    for (auto _ : state) {
        FrameBuffer frameBuffer(width, height);
        if (limitBytes)
            frameBuffer.SetSampleMemoryLimit(limitBytes);
        frameBuffer.StartRandomProgressive();
        frameBuffer.Update(0.25, 1.0);
        const std::uint64_t before = ResidentBytes();
        ResetPeakResidentBytes();
        const Context context;
        while (frameBuffer.GenerateRandomProgressiveRays(context, true))
            frameBuffer.Update(0.25, 1.0);
        frameBuffer.Update(INFINITY, INFINITY);
        frameBuffer.ReleasePassRecords();
        const double grown = double(ResidentBytes()) - double(before);
        const double peakGrowth = double(PeakResidentBytes()) - double(before);
        const double samples = double(frameBuffer.GetSampleCounts().primarySamples);
        std::size_t fewest = SIZE_MAX, most = 0;
        for (unsigned y = 0; y < unsigned(height); ++y)
            for (unsigned x = 0; x < unsigned(width); ++x) {
                const std::size_t n = frameBuffer.GetPixelSample(x, y).GetNoSamplesInPixel();
                fewest = std::min(fewest, n);
                most = std::max(most, n);
            }
        state.counters["samples"] = samples;
        state.counters["rss_bytes_per_sample"] = grown / samples;
        state.counters["store_bytes_per_sample"] =
            double(frameBuffer.GetSampleStore().GetBytes()) / samples;
        state.counters["fewest_per_pixel"] = double(fewest);
        state.counters["most_per_pixel"] = double(most);
        // The fixed grids are resident before the render starts.
        if (limitBytes) {
            state.counters["rss_growth_over_limit"] = grown / double(limitBytes);
            state.counters["rss_peak_over_limit"] = peakGrowth / double(limitBytes);
        }
    }
}
BENCHMARK(Memory)
    ->Args({512, 512, 0})
    ->Args({1920, 1080, 512})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void MeasurePixelMemory(benchmark::State& state, bool overRange) {
    TheScene();
    if (overRange) {
        PixelSampleStatics::GetExposure().SetToneMapper(ToneMapperType::Simple);
        PixelSampleStatics::GetExposure().SetExposure(-3);
    }
    SetSamples(1, float(state.range(1)));
    const int side = int(state.range(0));
    ImagePlaneAux::GetPoissonDisk();
    for (auto _ : state) {
        const std::uint64_t before = ResidentBytes();
        FrameBuffer frameBuffer(side, side);
        frameBuffer.StartRandomProgressive();
        const Context context;
        while (frameBuffer.GenerateRandomProgressiveRays(context, true))
            frameBuffer.Update(0.25, 1.0);
        frameBuffer.Update(INFINITY, INFINITY);
        frameBuffer.ReleasePassRecords();
        const double grown = double(ResidentBytes()) - double(before);
        const double pixels = double(side) * double(side);
        const double store = double(frameBuffer.GetSampleStore().GetBytes());
        state.counters["bytes_per_pixel"] = (grown - store) / pixels;
        state.counters["counted_bytes_per_pixel"] = double(FrameBuffer::GetBytesPerPixel());
        state.counters["samples_per_pixel"] =
            double(frameBuffer.GetSampleCounts().primarySamples) / pixels;
    }
    PixelSampleStatics::GetExposure() = Exposure();
}

void PixelMemory(benchmark::State& state) {
    MeasurePixelMemory(state, false);
}

void PixelMemoryOverRange(benchmark::State& state) {
    MeasurePixelMemory(state, true);
}
BENCHMARK(PixelMemory)->Args({4096, 1})->Args({1024, 4})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(PixelMemoryOverRange)
    ->Args({4096, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Count records; with asleep, the workers have gone to sleep before each attach.
void AttachRecords(benchmark::State& state, std::uint64_t Count, bool asleep) {
    std::vector<StoredSample> samples(Count);
    std::mt19937 random(4);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (StoredSample& sample : samples) {
        sample.position = Point2(unit(random), unit(random));
        sample.colour = Colour(unit(random), unit(random), unit(random), 1);
    }
    FrameBuffer frameBuffer(Width, Height);
    std::vector<std::vector<StoredSample>> perThread(GetMaxThreads());
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        if (asleep)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const Clock::time_point start = Clock::now();
        frameBuffer.AttachSamples(samples.data(), nullptr, samples.size());
        const Clock::time_point middle = Clock::now();
        ParallelFor(0, Count, [&](unsigned long i) {
            perThread[GetThreadNum()].push_back(samples[i]);
        });
        const Clock::time_point end = Clock::now();
        oursSeconds += std::chrono::duration<double>(middle - start).count();
        peerSeconds += std::chrono::duration<double>(end - middle).count();
        frameBuffer.Clear();
        for (auto& list : perThread)
            list = std::vector<StoredSample>();
    }
    Report(state, oursSeconds, peerSeconds, double(state.iterations()) * Count, false);
}

void Attach(benchmark::State& state) {
    AttachRecords(state, 1 << 20, false);
}
BENCHMARK(Attach)->Unit(benchmark::kMillisecond)->UseRealTime();

void AttachFirstPass(benchmark::State& state) {
    AttachRecords(state, 4000, true);
}
BENCHMARK(AttachFirstPass)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
