// Nanoseconds per four-dimensional FBm at 1, 3 and 8 octaves, beside the same number of single
// PerlinNoise calls at the same points (goal: n octaves at most 1.1 times n calls). One thread;
// the tables are built before timing starts and stay in cache (44 KiB).
#include "maps/Noise.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace {

using namespace Vorel::Noise;

struct Point4 {
    float x, y, z, w;
};

const std::vector<Point4>& Points() {
    static const std::vector<Point4> points = [] {
        std::mt19937 random(12345);
        std::uniform_real_distribution<float> where(-40, 40);
        std::vector<Point4> p(4096);
        for (Point4& q : p)
            q = {where(random), where(random), where(random), where(random)};
        return p;
    }();
    return points;
}

void FBm4(benchmark::State& state) {
    const int octaves = int(state.range(0));
    const std::vector<Point4>& points = Points();
    PerlinNoise(0.5f, 0.5f, 0.5f, 0.5f);
    double sumTime = 0, callsTime = 0;
    for (auto _ : state) {
        float sum = 0;
        auto start = std::chrono::steady_clock::now();
        for (const Point4& p : points)
            sum += FBm(p.x, p.y, p.z, p.w, 0.5f, float(octaves), false);
        const double fbm =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(sum);

        float calls = 0;
        start = std::chrono::steady_clock::now();
        for (const Point4& p : points) {
            float f = 1;
            for (int i = 0; i < octaves; ++i, f *= 1.99f)
                calls += PerlinNoise(p.x * f, p.y * f, p.z * f, p.w);
        }
        callsTime +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(calls);
        sumTime += fbm;
        state.SetIterationTime(fbm);
    }
    const double n = double(state.iterations()) * points.size();
    state.SetItemsProcessed(int64_t(n));
    state.counters["fbm_ns"] = sumTime / n * 1e9;
    state.counters["calls_ns"] = callsTime / n * 1e9;
    state.counters["ratio_vs_calls"] = sumTime / callsTime;
}
BENCHMARK(FBm4)->Arg(1)->Arg(3)->Arg(8)->UseManualTime();

} // namespace
