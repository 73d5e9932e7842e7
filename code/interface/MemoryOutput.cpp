/*
 * Appends packed bytes to a growing buffer.
 */
#include "interface/MemoryOutput.h"

#include <utility>

namespace Vorel {

void MemoryOutput::pack(const void* source, std::size_t byteCount) {
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    bytes_.insert(bytes_.end(), bytes, bytes + byteCount);
}

std::vector<std::uint8_t> MemoryOutput::TakeBytes() {
    // Leaves an empty buffer behind, so the object can be filled again.
    return std::exchange(bytes_, {});
}

} // namespace Vorel
