#pragma once

#include "core/HugePages.h"
#include "interface/SizeType.h"
#include "interface/StreamErrors.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

// The byte encoding of every value a protocol object holds. Each routine is written once for both
// directions where it can be: on a VorelOutput `pack` writes the value, on a VorelInput it
// overwrites it. Bools and enums are the exception: their raw bytes are never read into the
// object itself, because a byte other than 0 or 1 in a bool is undefined behaviour.

namespace Vorel {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the stream encoding copies little-endian values as they lie in memory");

// A type whose memory image is its stream form: a little-endian scalar, or a structure of such
// scalars without padding. Vectors of them travel in one pack each way.
template <class T>
struct IsPlainWire : std::bool_constant<std::is_arithmetic_v<T> && !std::is_same_v<T, bool> &&
                                        !std::is_same_v<T, long double>> {};

template <>
struct IsPlainWire<SizeType> : std::bool_constant<sizeof(std::size_t) == sizeof(std::uint64_t)> {};

template <class T, std::size_t N> struct IsPlainWire<std::array<T, N>> : IsPlainWire<T> {};

template <class T> constexpr bool IsPlainWireV = IsPlainWire<T>::value;

// Rejects a string length whose successor the reader's size type cannot hold. The size type is a
// parameter so that the rule for 32-bit readers can be checked on this machine.
template <class SizeT> SizeT CheckedStringLength(std::uint64_t length) {
    if (length >= std::numeric_limits<SizeT>::max())
        BOOST_THROW_EXCEPTION(Interface::TooBigForArchitecture());
    return static_cast<SizeT>(length);
}

// Reading grows a container by at most this many bytes beyond what has already arrived, so a
// lying count ends with the stream's own error instead of a huge allocation.
constexpr std::size_t ReadChunkBytes = std::size_t(1) << 20;

template <class T> std::enable_if_t<IsPlainWireV<T>> serialize(VorelOutput& out, T& value) {
    out.pack(&value, sizeof(T));
}
template <class T> std::enable_if_t<IsPlainWireV<T>> serialize(VorelInput& in, T& value) {
    in.pack(&value, sizeof(T));
}

void serialize(VorelOutput& out, bool& value);
void serialize(VorelInput& in, bool& value);

template <class E> std::enable_if_t<std::is_enum_v<E>> serialize(VorelOutput& out, E& value) {
    static_assert(sizeof(E) == 4, "protocol enumerations travel as 32-bit values");
    auto raw = static_cast<std::underlying_type_t<E>>(value);
    out.pack(&raw, sizeof raw);
}
template <class E> std::enable_if_t<std::is_enum_v<E>> serialize(VorelInput& in, E& value) {
    static_assert(sizeof(E) == 4, "protocol enumerations travel as 32-bit values");
    std::underlying_type_t<E> raw;
    in.pack(&raw, sizeof raw);
    value = static_cast<E>(raw);
}

// Structures with their own field sequence (parameter blocks, nested mesh types).
template <class Stream, class T>
auto serialize(Stream& stream, T& value)
    -> std::enable_if_t<!IsPlainWireV<T>, decltype(value.serialize(stream))> {
    value.serialize(stream);
}

void serialize(VorelOutput& out, std::string& value);
void serialize(VorelInput& in, std::string& value);
void serialize(VorelOutput& out, std::wstring& value);
void serialize(VorelInput& in, std::wstring& value);

template <class T> void serialize(VorelOutput& out, std::optional<T>& value);
template <class T> void serialize(VorelInput& in, std::optional<T>& value);
template <class T, class A> void serialize(VorelOutput& out, std::vector<T, A>& value);
template <class T, class A> void serialize(VorelInput& in, std::vector<T, A>& value);

template <class T> void serialize(VorelOutput& out, std::optional<T>& value) {
    bool present = value.has_value();
    serialize(out, present);
    if (present)
        serialize(out, *value);
}

template <class T> void serialize(VorelInput& in, std::optional<T>& value) {
    bool present = false;
    serialize(in, present);
    if (present) {
        value.emplace();
        serialize(in, *value);
    } else {
        value.reset();
    }
}

template <class T, class A> void serialize(VorelOutput& out, std::vector<T, A>& value) {
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no stream form");
    std::uint64_t count = value.size();
    out.pack(&count, sizeof count);
    if constexpr (IsPlainWireV<T>) {
        if (count != 0)
            out.pack(value.data(), value.size() * sizeof(T));
    } else {
        for (T& element : value)
            serialize(out, element);
    }
}

namespace Detail {

// Plain elements are read straight into the vector's storage. The vector never holds more than one
// chunk beyond twice the elements known to exist (read already, or waiting in the input), so a
// lying count ends with the stream's error at little cost; as soon as that covers the count, the
// vector takes its full size in one step. A PlainArray is not zeroed first, so each page is
// touched once, by the copy that fills it (ProtocolBench, TransportBench).
template <class T, class A>
void ReadPlainElements(VorelInput& in, std::vector<T, A>& result, std::size_t count) {
    const std::size_t chunkElements = std::max<std::size_t>(1, ReadChunkBytes / sizeof(T));
    std::size_t done = 0;
    while (done < count) {
        const std::size_t waiting = std::min(count - done, in.BytesAvailable() / sizeof(T));
        const std::size_t known = done + waiting;
        const std::size_t allowed = std::min(count, chunkElements + 2 * known);
        result.reserve(allowed);
        // Fresh storage of a mesh's arrays took a fault per 4 KiB page in the copy below, two
        // thirds of reading a million-triangle mesh (ProtocolBench, BM_ReadMesh).
        AdviseHugePages(result.data(), allowed * sizeof(T));
        result.resize(allowed);
        in.pack(result.data() + done, (allowed - done) * sizeof(T));
        done = allowed;
    }
}

} // namespace Detail

// The field keeps its old content until every element has arrived.
template <class T, class A> void serialize(VorelInput& in, std::vector<T, A>& value) {
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no stream form");
    std::uint64_t count = 0;
    in.pack(&count, sizeof count);
    std::vector<T, A> result;
    if (count > result.max_size())
        throw std::length_error("vector::reserve");
    const auto n = static_cast<std::size_t>(count);
    if constexpr (IsPlainWireV<T>) {
        Detail::ReadPlainElements(in, result, n);
    } else {
        result.reserve(std::min(n, std::max<std::size_t>(1, ReadChunkBytes / sizeof(T))));
        while (result.size() < n) {
            result.emplace_back();
            serialize(in, result.back());
        }
    }
    value.swap(result);
}

// Streams several fields in order: the body of most protocol types' serialize.
template <class Stream, class... Fields> void StreamFields(Stream& stream, Fields&... fields) {
    (serialize(stream, fields), ...);
}

} // namespace Vorel
