#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace KorvaneRubyExtension {

// 2 MB blocks of memory for records that are written once, with every page written ahead on a
// helper thread. Under a virtual machine that shadows the page tables, the first write to each
// fresh page costs microseconds even after the kernel has mapped it; a million-triangle mesh
// keeps 148 MB of records, and the writes that mapped its pages took longer than reading the
// triangles (MeshExportBench). Other cores take them here while the host's thread reads the
// next triangles. Up to Depth blocks are on their way or ready at a time, for all meshes: with
// one, a helper that a busy machine kept waiting missed a third of the blocks at load 24 on 8
// cores, and the host's thread wrote those pages itself.
class FreshBlocks {
public:
    static constexpr std::size_t BlockBytes = std::size_t(2) << 20;
    static constexpr std::size_t Depth = 4;

    static FreshBlocks& Instance();

    // Starts making blocks ready until Depth are on their way or ready.
    void Prepare();
    // A block made ready, from malloc for the caller to free, or nullptr while none is ready:
    // it never waits. Then prepares the next.
    void* Take();

    FreshBlocks() = default;
    ~FreshBlocks(); // a block still on its way is freed by its thread
    FreshBlocks(const FreshBlocks&) = delete;
    FreshBlocks& operator=(const FreshBlocks&) = delete;

private:
    struct Pending;

    void PrepareLocked();

    std::mutex mutex_;
    // Each shared with its helper thread, which is detached: a process that forks or ends while
    // one runs neither waits for it nor joins it.
    std::vector<std::shared_ptr<Pending>> pending_;
};

} // namespace KorvaneRubyExtension
