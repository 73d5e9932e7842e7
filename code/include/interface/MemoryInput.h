#pragma once

#include "interface/VorelInput.h"

#include <cstdint>
#include <vector>

namespace Vorel {

// A reading end over bytes held in memory. It does not copy them: the caller keeps them alive for
// as long as it reads. Running past the end throws VorelIOException, as a closed connection does.
class MemoryInput : public VorelInput {
public:
    MemoryInput(const std::uint8_t* data, std::size_t size);
    explicit MemoryInput(const std::vector<std::uint8_t>& bytes);
    explicit MemoryInput(std::vector<std::uint8_t>&&) = delete;

    void pack(void* destination, std::size_t byteCount) override;
    std::size_t BytesAvailable() const override { return Remaining(); }

    std::size_t Position() const { return position_; }
    std::size_t Remaining() const { return size_ - position_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace Vorel
