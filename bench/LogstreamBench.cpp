// Cost of a log line: every thread's line goes through one lock, the listener signal and a flush
// to the file. The peer writes the same lines to a plain std::ofstream with std::endl from one
// thread, which is the least a flushed log line can cost. Files go to a folder of their own.
#include "core/Logstream.h"

#include "../tests/core/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// One folder per run under $TMPDIR, so that runs side by side share no file; removed at exit.
std::string BenchFile(const char* name) {
    static const KorvaneTest::TemporaryFolder folder("korvane-log-bench");
    return folder.String() + "/" + name;
}

void BM_LogstreamLine(benchmark::State& state) {
    if (state.thread_index() == 0) {
        const std::string path = BenchFile("korvane-logstream-bench.txt");
        Vorel::Logstream::Out().SetStream(std::wstring(path.begin(), path.end()));
    }
    int i = 0;
    for (auto _ : state)
        Vorel::Logstream::Out() << "Thread " << state.thread_index() << " finished region " << ++i
                                << " of the pass" << std::endl;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogstreamLine)->ThreadRange(1, 4)->UseRealTime();

void BM_OfstreamLine(benchmark::State& state) {
    std::ofstream file(BenchFile("korvane-ofstream-bench.txt"), std::ios::trunc);
    int i = 0;
    for (auto _ : state)
        file << "Thread " << 0 << " finished region " << ++i << " of the pass" << std::endl;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OfstreamLine);

} // namespace
