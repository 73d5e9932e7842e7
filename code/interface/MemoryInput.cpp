/*
 * Reads sequentially from memory it does not own, which must outlive it.
 */
#include "interface/MemoryInput.h"

#include "interface/StreamErrors.h"

#include <cstring>

namespace Vorel {

MemoryInput::MemoryInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

MemoryInput::MemoryInput(const std::vector<std::uint8_t>& bytes)
    : data_(bytes.data()), size_(bytes.size()) {}

void MemoryInput::pack(void* destination, std::size_t byteCount) {
    // Subtracting avoids the overflow that position_ + byteCount could cause. With 3 bytes left, a
    // request for 4 copies nothing, uses up the input and throws.
    if (byteCount > size_ - position_) {
        position_ = size_;
        throw VorelIOException();
    }
    if (byteCount != 0)
        std::memcpy(destination, data_ + position_, byteCount);
    position_ += byteCount;
}

} // namespace Vorel
