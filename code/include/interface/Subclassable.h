#pragma once

#include "interface/ProtocolTypes.h"

#include <array>
#include <cstdint>
#include <memory>

namespace Vorel::Interface {
namespace Subclassable_Detail {

// The root of every protocol object. It carries the type code and nothing else: writing, reading
// and applying an object are visitors dispatched on the code (see apply), so protocol objects have
// no virtual behaviour beyond destruction.
class Subclassable {
public:
    using Factory = std::unique_ptr<Subclassable> (*)();

    virtual ~Subclassable() = default;

    std::int32_t subclass_code() const { return code_; }

    template <class T> static int get_subclass_code(const T* = nullptr) { return SubclassCode<T>; }

    // Entry N creates a default object of code N; entry 0 throws StreamDesync.
    static const std::array<Factory, SubclassCount>& factories();

    // A new object with every field at its default. Throws StreamDesync for any code outside
    // 1 to 62, without creating anything.
    static std::unique_ptr<Subclassable> instantiate(std::int32_t code);

    // Calls visitor with this object as its concrete type. Throws StreamDesync for code 0 and for
    // codes outside the list, which only hand-built objects can carry. Defined in
    // ProtocolObjects.h, which sees every type.
    template <class Visitor> decltype(auto) apply(Visitor& visitor);

    // The streaming visitor: passes a concrete object's fields through a VorelInput or VorelOutput.
    template <class Stream> class Serializer {
    public:
        using result_type = void;
        explicit Serializer(Stream& stream) : stream_(stream) {}
        template <class T> void operator()(T& object) const { object.serialize(stream_); }

    private:
        Stream& stream_;
    };

protected:
    explicit Subclassable(std::int32_t code) : code_(code) {}
    Subclassable(const Subclassable&) = default;
    Subclassable& operator=(const Subclassable&) = default;

private:
    std::int32_t code_;
};

} // namespace Subclassable_Detail

using Subclassable_Detail::Subclassable;

// The second root, for objects that name a scene node. The id means the same node on both sides.
class Addressable {
public:
    static constexpr std::uint32_t NoId = 0xFFFFFFFF;

    Addressable() = default;
    explicit Addressable(std::uint32_t itemId) : id(itemId) {}
    Addressable(const Addressable&) = default;
    Addressable& operator=(const Addressable&) = default;
    virtual ~Addressable() = default;

    std::uint32_t id = NoId;
};

} // namespace Vorel::Interface
