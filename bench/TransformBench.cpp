// Cost of moving points and normals through a Transform, as every ray does on its way into
// object space. The peer multiplies the same points by the same 12 floats in a plain loop.
// Caches are warm: 4096 points, 48 KB.
#include "core/Rotation.h"
#include "core/Scaling.h"
#include "core/Transform.h"
#include "core/Translation.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int PointCount = 4096;

// The axis already has unit length, as 0.36 + 0.64 = 1, and the scale differs per axis, so the
// matrix is not a plain rotation.
Vorel::Transform MakeTransform() {
    return Vorel::Scaling(2, 0.5f, 3) * Vorel::Rotation(Vorel::Vector(0.6f, 0.8f, 0), 0.7f) *
           Vorel::Translation(1, -2, 3);
}

// x runs from 0 to 40.95 and y from 1 down to -7.19, while z stays 0.5.
std::vector<Vorel::Point> MakePoints() {
    std::vector<Vorel::Point> points;
    for (int i = 0; i < PointCount; ++i)
        points.emplace_back(0.01f * i, 1.0f - 0.002f * i, 0.5f);
    return points;
}

void BM_TransformPoints(benchmark::State& state) {
    const Vorel::Transform t = MakeTransform();
    const std::vector<Vorel::Point> points = MakePoints();
    std::vector<Vorel::Point> out(PointCount);
    for (auto _ : state) {
        for (int i = 0; i < PointCount; ++i)
            out[i] = points[i] / t;
        // The pair makes the compiler assume the results are read; without it the loop's stores
        // could be dropped.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PointCount);
}
BENCHMARK(BM_TransformPoints);

void BM_PlainMatrixPoints(benchmark::State& state) {
    // Dividing a point by the transform applies its inverse, so the plain loop needs the inverse
    // matrix.
    const Vorel::Matrix matrix = MakeTransform().GetInverseMatrix();
    float m[12];
    for (int i = 0; i < 12; ++i)
        m[i] = matrix[i];
    const std::vector<Vorel::Point> points = MakePoints();
    std::vector<Vorel::Point> out(PointCount);
    for (auto _ : state) {
        for (int i = 0; i < PointCount; ++i) {
            const Vorel::Point& p = points[i];
            // Points are row vectors: m[0] to m[8] hold three rows, m[9] to m[11] the offset.
            // Point 0 is (0, 1, 0.5), so its x becomes m[3] + 0.5 * m[6] + m[9].
            const float x = p.x * m[0] + p.y * m[3] + p.z * m[6] + m[9];
            const float y = p.x * m[1] + p.y * m[4] + p.z * m[7] + m[10];
            const float z = p.x * m[2] + p.y * m[5] + p.z * m[8] + m[11];
            out[i] = Vorel::Point(x, y, z);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PointCount);
}
BENCHMARK(BM_PlainMatrixPoints);

void BM_TransformNormals(benchmark::State& state) {
    const Vorel::Transform t = MakeTransform();
    std::vector<Vorel::Normal> normals;
    // The coordinates are not normalized first: (0, 1, 0.5) is about 1.118 long.
    for (const Vorel::Point& p : MakePoints())
        normals.emplace_back(p.x, p.y, p.z);
    std::vector<Vorel::Normal> out(PointCount);
    for (auto _ : state) {
        for (int i = 0; i < PointCount; ++i)
            out[i] = normals[i] * t;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PointCount);
}
BENCHMARK(BM_TransformNormals);

} // namespace
