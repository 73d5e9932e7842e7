#pragma once

#include <cstddef>

namespace Vorel {

// The reading end of the protocol stream. Every field of every object arrives through the one
// primitive, so a transport only has to move bytes.
class VorelInput {
public:
    // Returns only when exactly byteCount bytes have been stored at destination; fails by throwing.
    virtual void pack(void* destination, std::size_t byteCount) = 0;
    // Bytes that have already arrived and wait to be read: a reader may size a container by them
    // before it reads them. An input that cannot tell says 0.
    virtual std::size_t BytesAvailable() const { return 0; }
    virtual ~VorelInput() = default;
};

} // namespace Vorel
