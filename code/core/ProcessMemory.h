#pragma once

#include <cstdint>

namespace Vorel {

// What this process may still take, in bytes: the smaller of what its address-space limit leaves
// beside what it has mapped, and the memory the machine has available (not its total, which
// other processes and the page cache share). UINT64_MAX where neither can be read.
std::uint64_t GetMemoryLeftToProcess();

} // namespace Vorel
