// Writing and reading a 1,000,000-triangle mesh through the in-memory stream ends, beside a plain
// memcpy of the same bytes. Caches are cold for the mesh: the ~58 MB stream is far larger than the
// last-level cache.
//
// BM_ReadMesh and BM_WriteMesh compare with a memcpy into fresh memory: where first-touch page
// faults are expensive (virtual machines), they dominate both. BM_ReadMeshWarmHeap lets glibc hand
// the freed mesh's memory to the next one and compares with a memcpy into memory already mapped:
// the goal is at least half that speed (speedVsWarmMemcpy >= goal).

#include "interface/MemoryInput.h"
#include "interface/MemoryOutput.h"
#include "interface/ProtocolObjects.h"

#include "WarmHeap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace Vorel;
using namespace Vorel::Interface;

namespace {

constexpr int GridSide = 708; // 707 x 707 quads: 999,698 triangles

std::shared_ptr<Subclassable> MakeMesh() {
    auto mesh = std::make_shared<PolygonMesh>(Addressable(1));
    for (int y = 0; y < GridSide; ++y) {
        for (int x = 0; x < GridSide; ++x) {
            mesh->points.emplace_back(float(x), float(y), float((x * 7 + y * 13) % 5));
            mesh->normals.emplace_back(0.0f, 0.0f, 1.0f);
            mesh->uvChannels[0].emplace_back(x / float(GridSide), y / float(GridSide), 0.0f);
        }
    }
    for (int y = 0; y + 1 < GridSide; ++y) {
        for (int x = 0; x + 1 < GridSide; ++x) {
            const int a = y * GridSide + x, b = a + 1, c = a + GridSide, d = c + 1;
            for (const PolygonMesh::Face& face : {PolygonMesh::Face(a, b, c), {b, d, c}}) {
                mesh->faces.push_back(face);
                mesh->normalFaces.push_back(face);
                mesh->uvFaces[0].push_back(face);
                mesh->smoothingGroups.push_back(1);
            }
        }
    }
    return mesh;
}

const std::shared_ptr<Subclassable>& Mesh() {
    static const std::shared_ptr<Subclassable> mesh = MakeMesh();
    return mesh;
}

const std::vector<std::uint8_t>& MeshBytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        MemoryOutput out;
        std::shared_ptr<Subclassable> mesh = Mesh();
        Subclassable_Detail::serialize(out, mesh);
        return out.TakeBytes();
    }();
    return bytes;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Best of a few copies into freshly allocated memory.
double MemcpySeconds(const std::vector<std::uint8_t>& bytes) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

void BM_WriteMesh(benchmark::State& state) {
    std::shared_ptr<Subclassable> mesh = Mesh();
    const double memcpySeconds = MemcpySeconds(MeshBytes());
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        MemoryOutput out;
        Subclassable_Detail::serialize(out, mesh);
        benchmark::DoNotOptimize(out.Bytes().data());
        const double elapsed = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(MeshBytes().size()));
    state.counters["timeVsMemcpy"] = total / double(state.iterations()) / memcpySeconds;
}

void BM_ReadMesh(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = MeshBytes();
    const double memcpySeconds = MemcpySeconds(bytes);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        MemoryInput in(bytes);
        std::shared_ptr<Subclassable> mesh;
        Subclassable_Detail::serialize(in, mesh);
        benchmark::DoNotOptimize(mesh.get());
        mesh.reset();
        const double elapsed = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
    state.counters["timeVsMemcpy"] = total / double(state.iterations()) / memcpySeconds;
}

// Best of a few copies into memory that is already mapped.
double WarmMemcpySeconds(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> copy(bytes.size());
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    }
    return best;
}

void BM_ReadMeshWarmHeap(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = MeshBytes();
    const WarmHeap warmHeap;
    const double memcpySeconds = WarmMemcpySeconds(bytes);
    {
        // The first mesh maps the memory that the timed ones reuse.
        MemoryInput in(bytes);
        std::shared_ptr<Subclassable> mesh;
        Subclassable_Detail::serialize(in, mesh);
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        MemoryInput in(bytes);
        std::shared_ptr<Subclassable> mesh;
        Subclassable_Detail::serialize(in, mesh);
        benchmark::DoNotOptimize(mesh.get());
        mesh.reset();
        const double elapsed = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
    state.counters["speedVsWarmMemcpy"] = memcpySeconds / (total / double(state.iterations()));
    state.counters["goal"] = 0.5;
}

void BM_MemcpyFresh(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = MeshBytes();
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

// The same copy into memory that is already mapped: the cost of the bytes alone.
void BM_MemcpyWarm(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = MeshBytes();
    std::vector<std::uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

} // namespace

BENCHMARK(BM_WriteMesh)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMesh)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMeshWarmHeap)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyWarm)->Unit(benchmark::kMillisecond);
