// A 1,000,000-triangle mesh sent from a client to a server through the local socket and read back
// into a PolygonMesh, beside a plain copy of the same bytes over a socketpair in the same run.
// Buffers are warm: every iteration reuses the same connection and destination. The decoded mesh
// needs new arrays each time: BM_MeshThroughNamedPipe takes them from fresh mappings (first-touch
// page faults included), BM_MeshThroughNamedPipeWarmHeap from the memory the previous mesh freed.
// The goal is at least half the plain copy's speed (vsSocketPair >= goal).

#include "interface/MemoryOutput.h"
#include "interface/NamedPipeIO.h"
#include "interface/ProtocolObjects.h"

#include "WarmHeap.h"
#include "../tests/core/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace Vorel;
using Clock = std::chrono::steady_clock;

// Under $TMPDIR unless that is too long for a socket's 107-byte path.
KorvaneTest::TemporaryFolder MakeSocketFolder() {
    const std::string root = std::filesystem::temp_directory_path().string();
    return KorvaneTest::TemporaryFolder("kvb", root.size() <= 48 ? root : "/tmp");
}

// A grid of 708 by 707 quads, two triangles each: 1,000,912 triangles, with a normal and a UV per
// vertex.
std::shared_ptr<Interface::Subclassable> MakeMesh() {
    constexpr int QuadsX = 708, QuadsY = 707, Columns = QuadsX + 1;
    auto mesh = std::make_shared<Interface::PolygonMesh>();
    mesh->id = 42;
    mesh->uvChannels.resize(1);
    mesh->uvFaces.resize(1);
    for (int y = 0; y <= QuadsY; ++y)
        for (int x = 0; x < Columns; ++x) {
            mesh->points.push_back(Point(float(x), float(y), float((x * 7 + y * 3) % 11) * 0.1f));
            mesh->normals.push_back(Normal(0.0f, 0.0f, 1.0f));
            mesh->uvChannels[0].push_back(Coord(float(x) / QuadsX, float(y) / QuadsY, 0.0f));
        }
    for (int y = 0; y < QuadsY; ++y)
        for (int x = 0; x < QuadsX; ++x) {
            const int a = y * Columns + x, b = a + 1, c = a + Columns, d = c + 1;
            for (const Interface::PolygonMesh::Face& face : {Interface::PolygonMesh::Face(a, b, d),
                                                             Interface::PolygonMesh::Face(a, d, c)}) {
                mesh->faces.push_back(face);
                mesh->normalFaces.push_back(face);
                mesh->uvFaces[0].push_back(face);
            }
        }
    return mesh;
}

std::vector<std::uint8_t> Encode(std::shared_ptr<Interface::Subclassable> object) {
    MemoryOutput out;
    Interface::Subclassable_Detail::serialize(out, object);
    return out.TakeBytes();
}

// The reference: one thread writes the bytes into a socketpair, this one reads them into place.
double SocketPairCopySeconds(const std::vector<std::uint8_t>& source,
                             std::vector<std::uint8_t>& destination) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        throw std::runtime_error("socketpair failed");
    const Clock::time_point start = Clock::now();
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < source.size();) {
            const ssize_t n = ::write(ends[0], source.data() + sent, source.size() - sent);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
    });
    for (std::size_t got = 0; got < destination.size();) {
        const ssize_t n = ::read(ends[1], destination.data() + got, destination.size() - got);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    writer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(ends[0]);
    ::close(ends[1]);
    return seconds;
}

void BM_SocketPairCopy(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = Encode(MakeMesh());
    std::vector<std::uint8_t> destination(bytes.size());
    for (auto _ : state) {
        state.SetIterationTime(SocketPairCopySeconds(bytes, destination));
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}
BENCHMARK(BM_SocketPairCopy)->Unit(benchmark::kMillisecond)->UseManualTime();

void MeshThroughNamedPipe(benchmark::State& state, bool isWarmHeap) {
    const std::shared_ptr<Interface::Subclassable> mesh = MakeMesh();
    const std::vector<std::uint8_t> bytes = Encode(mesh);
    std::vector<std::uint8_t> destination(bytes.size());
    double bestPlainSeconds = 1e9;
    for (int i = 0; i < 5; ++i)
        bestPlainSeconds = std::min(bestPlainSeconds, SocketPairCopySeconds(bytes, destination));

    const KorvaneTest::TemporaryFolder folder = MakeSocketFolder();
    const std::string path = folder.String();
    const std::wstring wideFolder(path.begin(), path.end());
    {
        CancelSignal cancel;
        NamedPipeIO server(true, cancel, L"", wideFolder, 4096);
        NamedPipeIO client(false, cancel, L"", wideFolder, 4096);
        client.Flush();
        server.WaitForConnection();
        const auto transfer = [&] {
            std::thread writer([&] {
                std::shared_ptr<Interface::Subclassable> sent = mesh;
                Interface::Subclassable_Detail::serialize(client.Output(), sent);
                client.Flush();
            });
            std::shared_ptr<Interface::Subclassable> received;
            Interface::Subclassable_Detail::serialize(server.Input(), received);
            writer.join();
            return received;
        };
        // The first mesh maps the memory that the timed ones reuse.
        if (isWarmHeap)
            transfer();
        double totalSeconds = 0;
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            const std::shared_ptr<Interface::Subclassable> received = transfer();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(seconds);
            totalSeconds += seconds;
            if (received->subclass_code() != mesh->subclass_code())
                state.SkipWithError("a different object arrived");
            benchmark::DoNotOptimize(received.get());
        }
        const double bytesPerSecond = double(state.iterations()) * double(bytes.size()) / totalSeconds;
        state.counters["vsSocketPair"] = bytesPerSecond * bestPlainSeconds / double(bytes.size());
        state.counters["goal"] = 0.5;
        state.counters["meshMB"] = double(bytes.size()) / 1e6;
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}

void BM_MeshThroughNamedPipe(benchmark::State& state) {
    MeshThroughNamedPipe(state, false);
}
BENCHMARK(BM_MeshThroughNamedPipe)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_MeshThroughNamedPipeWarmHeap(benchmark::State& state) {
    const WarmHeap warmHeap;
    MeshThroughNamedPipe(state, true);
}
BENCHMARK(BM_MeshThroughNamedPipeWarmHeap)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same bytes through the transport into a warm destination: what remains of the gap to the
// plain copy is the transport's own, without the fresh arrays a PolygonMesh needs.
void BM_MeshBytesThroughNamedPipe(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = Encode(MakeMesh());
    std::vector<std::uint8_t> destination(bytes.size());
    const KorvaneTest::TemporaryFolder folder = MakeSocketFolder();
    const std::string path = folder.String();
    const std::wstring wideFolder(path.begin(), path.end());
    {
        CancelSignal cancel;
        NamedPipeIO server(true, cancel, L"", wideFolder, 4096);
        NamedPipeIO client(false, cancel, L"", wideFolder, 4096);
        client.Flush();
        server.WaitForConnection();
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            std::thread writer([&] {
                client.Output().pack(bytes.data(), bytes.size());
                client.Flush();
            });
            server.Input().pack(destination.data(), destination.size());
            writer.join();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            benchmark::DoNotOptimize(destination.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes.size()));
}
BENCHMARK(BM_MeshBytesThroughNamedPipe)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
