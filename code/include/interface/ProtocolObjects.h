#pragma once

// Every protocol type, with the code dispatch and the whole-object stream routine that need them
// all to be complete.

#include "interface/Camera.h"
#include "interface/Group.h"
#include "interface/Lights.h"
#include "interface/Map.h"
#include "interface/Maps.h"
#include "interface/Materials.h"
#include "interface/Plane.h"
#include "interface/PolygonMesh.h"
#include "interface/StreamErrors.h"
#include "interface/Subclassable.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"
#include "interface/commands/RenderOptions.h"
#include "interface/commands/SceneCommands.h"

#include <boost/throw_exception.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace Vorel::Interface {
namespace Subclassable_Detail {

template <class Result, class Visitor, int Code>
Result CallWithConcreteType(Subclassable& object, Visitor& visitor) {
    if constexpr (Code == 0) {
        BOOST_THROW_EXCEPTION(StreamDesync("Subclassable::apply() called on invalid Subclassable"));
    } else {
        return visitor(static_cast<SubclassAt<Code>&>(object));
    }
}

template <class Result, class Visitor, int... Codes>
Result Dispatch(Subclassable& object, Visitor& visitor, std::uint32_t code,
                std::integer_sequence<int, Codes...>) {
    using Call = Result (*)(Subclassable&, Visitor&);
    static constexpr Call table[] = {&CallWithConcreteType<Result, Visitor, Codes>...};
    return table[code](object, visitor);
}

} // namespace Subclassable_Detail

template <class Visitor> decltype(auto) Subclassable::apply(Visitor& visitor) {
    using Result = std::invoke_result_t<Visitor&, SubclassAt<1>&>;
    const auto code = static_cast<std::uint32_t>(code_);
    if (code == 0)
        BOOST_THROW_EXCEPTION(StreamDesync("Subclassable::apply() called on invalid Subclassable"));
    if (code >= std::uint32_t(SubclassCount))
        BOOST_THROW_EXCEPTION(StreamDesync("Subclassable::apply called on invalid Subclassable"));
    return Subclassable_Detail::Dispatch<Result>(*this, visitor, code,
                                                 std::make_integer_sequence<int, SubclassCount>());
}

namespace Subclassable_Detail {

// Writes or reads one whole object: its 4-byte code, then its fields; nothing frames it. A
// writer must hold an object; a reader always gets a new one created from the code it reads.
template <class Stream> void serialize(Stream& stream, std::shared_ptr<Subclassable>& object) {
    constexpr bool writing = std::is_base_of_v<VorelOutput, Stream>;
    static_assert(writing || std::is_base_of_v<VorelInput, Stream>, "not a protocol stream");
    std::int32_t code = 0;
    if constexpr (writing) {
        if (!object)
            throw std::invalid_argument("no protocol object to write");
        code = object->subclass_code();
    }
    stream.pack(&code, sizeof code);
    if constexpr (!writing)
        object = Subclassable::instantiate(code);
    Subclassable::Serializer<Stream> serializer(stream);
    object->apply(serializer);
}

} // namespace Subclassable_Detail
} // namespace Vorel::Interface
