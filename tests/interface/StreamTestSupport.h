/*
 * Byte-level helpers for stream tests: some build byte strings by hand, Encode and Decode run a
 * value through the in-memory streams, and Hex makes differences readable in failure messages.
 */
#pragma once

#include "interface/MemoryInput.h"
#include "interface/MemoryOutput.h"
#include "interface/Serialize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Vorel::Testing {

using Bytes = std::vector<std::uint8_t>;

// Takes ints so that numbers and characters can be mixed without casts; only the low eight bits of
// each are kept.
inline Bytes MakeBytes(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Repeat(int value, std::size_t count) {
    return Bytes(count, std::uint8_t(value));
}

// Takes a copy because serialize needs a modifiable variable even for writing.
template <class T> Bytes Encode(T value) {
    MemoryOutput out;
    serialize(out, value);
    return out.TakeBytes();
}

// Decodes one value and insists that it used every byte given.
template <class T> T Decode(const Bytes& bytes, T start = T()) {
    MemoryInput in(bytes);
    serialize(in, start);
    EXPECT_EQ(in.Remaining(), 0u) << "bytes left after the value";
    return start;
}

inline std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        // High half first: 0x3F gives 3 and then F.
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace Vorel::Testing
