#pragma once

#include "interface/VorelOutput.h"

#include <cstdint>
#include <vector>

namespace Vorel {

// A writing end that collects the stream in memory: for tests, benchmarks and for building a
// message before it is sent.
class MemoryOutput : public VorelOutput {
public:
    void pack(const void* source, std::size_t byteCount) override;

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::vector<std::uint8_t> TakeBytes();

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace Vorel
