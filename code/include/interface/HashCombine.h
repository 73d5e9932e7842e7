#pragma once

#include <cstddef>

namespace Vorel::Interface {

// The plug-in compares these hashes across sessions to skip re-sending unchanged meshes, so the
// combine step is spelled out here rather than left to whichever Boost version is installed.
inline void CombineHash(std::size_t& seed, std::size_t hash) {
    seed ^= hash + 0x9E3779B9 + (seed << 6) + (seed >> 2);
}

} // namespace Vorel::Interface
