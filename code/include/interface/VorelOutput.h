#pragma once

#include <cstddef>

namespace Vorel {

// The writing end of the protocol stream. The transport may hold bytes back until it is flushed.
class VorelOutput {
public:
    virtual void pack(const void* source, std::size_t byteCount) = 0;
    virtual ~VorelOutput() = default;
};

} // namespace Vorel
