// Box slab tests, one ray at a time against four-ray packets, on the same random rays (warm
// caches: 4096 rays reused every iteration). Both report rays per second.

#include "scene/BoundingBox.h"
#include "scene/EyeRays.h"
#include "scene/RayQuad.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace Vorel;

// Both benchmarks build the same rays from one fixed seed before timing starts, then run only the
// box test on them. Nothing is shaded, so Evaluate just has to exist and returns null.
class BenchRay final : public EyeRay {
public:
    using EyeRay::EyeRay;
    WorldSpaceSample* Evaluate(Context&) override { return nullptr; }
};

// Must stay a multiple of four: SlabPackets takes rays i to i + 3, and a remainder would index
// past the end.
constexpr int RayCount = 4096;

std::vector<BenchRay> MakeRays() {
    std::mt19937 random(7);
    // Origins fall in a cube of side 4 around the box, inside it or out. Directions normalise a
    // point of the same cube, so they lean towards its corners.
    std::uniform_real_distribution<float> coordinate(-2, 2);
    std::vector<BenchRay> rays;
    rays.reserve(RayCount);
    for (int i = 0; i < RayCount; ++i)
        rays.emplace_back(
            Point(coordinate(random), coordinate(random), coordinate(random)),
            Normalize(Vector(coordinate(random), coordinate(random), coordinate(random))), nullptr);
    return rays;
}

const BoundingBox Box(Point(-0.5f, -0.5f, -0.5f), Point(0.5f, 0.75f, 0.5f));

void SlabSingleRays(benchmark::State& state) {
    std::vector<BenchRay> rays = MakeRays();
    for (auto _ : state) {
        int inside = 0;
        for (BenchRay& ray : rays) {
            Box.Intersect(ray);
            inside += ray.tMin <= ray.tMax;
        }
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * RayCount);
}
BENCHMARK(SlabSingleRays);

void SlabPackets(benchmark::State& state) {
    std::vector<BenchRay> rays = MakeRays();
    std::vector<RayQuad> packets;
    packets.reserve(RayCount / 4);
    // Takes addresses of vector elements, so the rays must not be added to or moved from here on.
    for (int i = 0; i < RayCount; i += 4)
        packets.emplace_back(&rays[i], &rays[i + 1], &rays[i + 2], &rays[i + 3], false);
    for (auto _ : state) {
        int inside = 0;
        for (RayQuad& packet : packets) {
            Box.Intersect(packet);
            // Adds the lane mask, not a count: lanes 0 and 2 inside add 1 + 4 = 5. The sum only
            // keeps the tests alive.
            inside += SignMask(Float4::Load(packet.tMin) <= Float4::Load(packet.tMax));
        }
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * RayCount);
}
BENCHMARK(SlabPackets);

} // namespace
