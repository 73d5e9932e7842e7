/*
 * Helpers that turn whole protocol objects into bytes and back through
 * Subclassable_Detail::serialize, on top of the in-memory streams.
 */
#pragma once

#include "StreamTestSupport.h"

#include "interface/ProtocolObjects.h"

#include <memory>
#include <utility>

namespace Vorel::Testing {

using Interface::Subclassable;

inline Bytes WriteObject(std::shared_ptr<Subclassable> object) {
    MemoryOutput out;
    Interface::Subclassable_Detail::serialize(out, object);
    return out.TakeBytes();
}

// Without this overload a unique_ptr would match the template below and be treated as an object.
inline Bytes WriteObject(std::unique_ptr<Subclassable> object) {
    return WriteObject(std::shared_ptr<Subclassable>(std::move(object)));
}

// Writes a copy. The conversion to the base pointer selects the first overload; a plain
// shared_ptr<T> would match this template again.
template <class T> Bytes WriteObject(const T& object) {
    return WriteObject(std::shared_ptr<Subclassable>(std::make_shared<T>(object)));
}

// The bytes after the 4-byte code.
template <class T> Bytes FieldBytes(const T& object) {
    Bytes all = WriteObject(object);
    return Bytes(all.begin() + 4, all.end());
}

// Reads one object and insists that it used every byte given.
inline std::shared_ptr<Subclassable> ReadObject(const Bytes& bytes) {
    MemoryInput in(bytes);
    std::shared_ptr<Subclassable> object;
    Interface::Subclassable_Detail::serialize(in, object);
    EXPECT_EQ(in.Remaining(), 0u) << "bytes left after the object";
    return object;
}

inline Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t count) {
    // A range past the end gives an empty result, so a comparison fails instead of reading out of
    // bounds.
    if (offset + count > bytes.size())
        return {};
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + count);
}

} // namespace Vorel::Testing
