#pragma once

#include "interface/MemoryInput.h"
#include "interface/MemoryOutput.h"
#include "interface/ProtocolObjects.h"

#include <memory>
#include <stdexcept>

namespace KorvaneTest {

// The object as the renderer receives it: written to bytes and read back as a new object of the
// type the stream names.
template <class T> T ThroughTheWire(const T& object) {
    namespace I = Vorel::Interface;
    Vorel::MemoryOutput out;
    std::shared_ptr<I::Subclassable> sent = std::make_shared<T>(object);
    I::Subclassable_Detail::serialize(out, sent);
    const std::vector<std::uint8_t> bytes = out.TakeBytes();
    Vorel::MemoryInput in(bytes);
    std::shared_ptr<I::Subclassable> received;
    I::Subclassable_Detail::serialize(in, received);
    const auto* typed = dynamic_cast<const T*>(received.get());
    if (!typed || in.Remaining() != 0)
        throw std::logic_error("the stream did not hold exactly one object of the sent type");
    return *typed;
}

} // namespace KorvaneTest
