#include "plugin/FreshBlocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace KorvaneRubyExtension {

// Whoever lets go of it last, the caller or the helper thread, frees a block nobody took.
struct FreshBlocks::Pending {
    void* block = nullptr;
    std::atomic<bool> isDone{false};

    ~Pending() { std::free(block); }
};

namespace {

// The kernel maps the pages at once (a hint an older kernel refuses), then a write to each page
// does what the kernel's mapping does not: the virtual machine's own first-write fault.
void* MakeBlock() {
    void* block = std::malloc(FreshBlocks::BlockBytes);
    if (!block)
        return nullptr;
    const std::uintptr_t pageBytes = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (at + pageBytes - 1) & ~(pageBytes - 1);
    const std::uintptr_t end = (at + FreshBlocks::BlockBytes) & ~(pageBytes - 1);
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    volatile unsigned char* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < FreshBlocks::BlockBytes; i += pageBytes)
        bytes[i] = 0;
    return block;
}

} // namespace

FreshBlocks& FreshBlocks::Instance() {
    static FreshBlocks blocks;
    return blocks;
}

void FreshBlocks::Prepare() {
    std::lock_guard<std::mutex> lock(mutex_);
    PrepareLocked();
}

void* FreshBlocks::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    void* block = nullptr;
    const auto ready = std::find_if(pending_.begin(), pending_.end(), [](const auto& pending) {
        return pending->isDone.load(std::memory_order_acquire);
    });
    if (ready != pending_.end()) {
        std::swap(block, (*ready)->block);
        pending_.erase(ready);
    }
    PrepareLocked();
    return block;
}

// Without a thread for it, a block is not made ready, and the caller maps its own.
void FreshBlocks::PrepareLocked() {
    while (pending_.size() < Depth) {
        try {
            auto pending = std::make_shared<Pending>();
            pending_.reserve(Depth);
            std::thread([pending] {
                pending->block = MakeBlock();
                pending->isDone.store(true, std::memory_order_release);
            }).detach();
            pending_.push_back(std::move(pending));
        } catch (const std::exception&) {
            return;
        }
    }
}

FreshBlocks::~FreshBlocks() = default;

} // namespace KorvaneRubyExtension
