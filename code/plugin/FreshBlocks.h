#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace KorvaneRubyExtension {

// 2 MB blocks of memory for records that are written once, with every page written ahead on a
// helper thread. Under a virtual machine that shadows the page tables, the first write to each
// fresh page costs microseconds even after the kernel has mapped it; a million-triangle mesh
// keeps 148 MB of records, and the writes that mapped its pages took longer than reading the
// triangles (MeshExportBench). Another core takes them here while the host's thread reads the
// next triangles. One block is on its way or ready at a time, for all meshes.
class FreshBlocks {
public:
    static constexpr std::size_t BlockBytes = std::size_t(2) << 20;

    static FreshBlocks& Instance();

    // Starts making a block ready unless one is on its way or ready already.
    void Prepare();
    // The block made ready, from malloc for the caller to free, or nullptr while none is ready:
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
    // Shared with the helper thread, which is detached: a process that forks or ends while it
    // runs neither waits for it nor joins it.
    std::shared_ptr<Pending> pending_;
};

} // namespace KorvaneRubyExtension
