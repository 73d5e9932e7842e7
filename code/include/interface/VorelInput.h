#pragma once

#include <cstddef>

namespace Vorel {

// The reading end of the protocol stream. Every field of every object arrives through the one
// primitive, so a transport only has to move bytes.
class VorelInput {
public:
    // Returns only when exactly byteCount bytes have been stored at destination; fails by throwing.
    virtual void pack(void* destination, std::size_t byteCount) = 0;
    virtual ~VorelInput() = default;
};

} // namespace Vorel
