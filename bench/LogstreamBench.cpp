// Cost of a log line: every thread's line goes through one lock, the listener signal and a flush
// to the file. The peer writes the same lines to a plain std::ofstream with std::endl from one
// thread, which is the least a flushed log line can cost. Files go to a folder of their own.
#include "core/Logstream.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace {

// One folder per run under $TMPDIR, so that runs side by side share no file; removed at exit.
class BenchFolder {
public:
    BenchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvane-log-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder like " + pattern);
        path_ = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::string BenchFile(const char* name) {
    static const BenchFolder folder;
    return folder.Path() + "/" + name;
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
