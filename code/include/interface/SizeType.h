#pragma once

#include "interface/StreamErrors.h"

#include <boost/throw_exception.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace Vorel {

// An unsigned size that always takes 8 bytes on the stream, so a 32-bit writer and a 64-bit reader
// agree on the encoding.
class SizeType {
public:
    std::size_t value = 0;

    SizeType() = default;
    SizeType(unsigned long v) : value(v) {}

    operator std::size_t() const { return value; }

    template <class Stream> void serialize(Stream& stream) {
        std::uint64_t wide = value;
        stream.pack(&wide, sizeof wide);
        if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
            if (wide > std::numeric_limits<std::size_t>::max())
                BOOST_THROW_EXCEPTION(Interface::TooBigForArchitecture());
        }
        value = static_cast<std::size_t>(wide);
    }
};

inline bool operator==(const SizeType& a, const SizeType& b) {
    return a.value == b.value;
}
inline bool operator!=(const SizeType& a, const SizeType& b) {
    return !(a == b);
}

std::size_t hash_value(const SizeType& size);

} // namespace Vorel
