#pragma once

#include <cstdint>

namespace Vorel {

// One triangle's indices into a vertex list, in corner order. Signed, so that -1 can mark a
// corner without data.
struct FaceIndices {
    FaceIndices() = default;
    FaceIndices(std::int32_t i0, std::int32_t i1, std::int32_t i2) : index{i0, i1, i2} {}

    std::int32_t operator[](int corner) const { return index[corner]; }
    std::int32_t& operator[](int corner) { return index[corner]; }

    std::int32_t index[3] = {-1, -1, -1};
};

static_assert(sizeof(FaceIndices) == 12, "three 32-bit indices");

} // namespace Vorel
