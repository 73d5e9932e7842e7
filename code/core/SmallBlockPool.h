#pragma once

#include <cstddef>

namespace Vorel {

// Small blocks for objects that workers make and free by the million (frame-buffer samples and
// the shading samples below them). A pass allocated each through malloc, and workers then waited
// on malloc's arena locks whenever one freed what another had made; malloc's own per-thread
// cache holds too few blocks for a pass that keeps hundreds of thousands alive.
//
// Blocks come in size classes of 16 bytes up to MaxSize, carved from 64 KiB chunks. Every thread
// keeps a free list per class; a block freed on any thread goes to that thread's list, and lists
// that grow long hand batches to a shared depot, from which threads with empty lists refill
// before new chunks are carved. Chunks go back to the system only at exit: the pool keeps what a
// render needed for the next one. Blocks are aligned to 16 bytes.
//
// Under AddressSanitizer every block comes from operator new instead, so that use after free and
// overflows of samples are still caught.
namespace SmallBlockPool {

constexpr std::size_t MaxSize = 256;

// size must be at most MaxSize. Throws std::bad_alloc when no chunk can be had.
void* Allocate(std::size_t size);
// A block from Allocate with the same size, from any thread.
void Free(void* block, std::size_t size) noexcept;

} // namespace SmallBlockPool

} // namespace Vorel
