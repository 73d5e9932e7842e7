/*
 * Validates a protocol object before serialising it, so that a rejected one throws before
 * serialize is called. A null pointer gives invalid_argument; a class code of zero or one not
 * below SubclassCount gives StreamDesync, as does a ColourOptions whose correction type is not
 * among the three listed.
 */
#include "plugin/WriteProtocolObject.h"

#include "interface/ProtocolObjects.h"

#include <boost/throw_exception.hpp>

#include <stdexcept>

namespace Vorel {

namespace {

using Interface::StreamDesync;
using Interface::Subclassable;

void CheckWritable(Subclassable& object) {
    const auto code = static_cast<std::uint32_t>(object.subclass_code());
    if (code == 0)
        BOOST_THROW_EXCEPTION(StreamDesync("Subclassable::apply() called on invalid Subclassable"));
    if (code >= std::uint32_t(Interface::SubclassCount))
        BOOST_THROW_EXCEPTION(StreamDesync("Subclassable::apply called on invalid Subclassable"));
    if (code == std::uint32_t(Subclassable::get_subclass_code<Interface::ColourOptions>())) {
        // The class code has just matched ColourOptions, which is what the unchecked static_cast
        // relies on.
        const auto& options = static_cast<const Interface::ColourOptions&>(object);
        switch (options.correctionType) {
        case Interface::ColourOptions::DefaultCorrection:
        case Interface::ColourOptions::GammaCorrection:
        case Interface::ColourOptions::LutCorrection:
            break;
        default:
            BOOST_THROW_EXCEPTION(StreamDesync("Invalid colour correction type"));
        }
    }
}

} // namespace

void WriteProtocolObject(VorelOutput& output, const std::shared_ptr<Subclassable>& object) {
    if (!object)
        throw std::invalid_argument("no protocol object to write");
    CheckWritable(*object);
    // The parameter is const, so serialize is handed a modifiable pointer to the same object; the
    // object itself is not copied.
    std::shared_ptr<Subclassable> written = object;
    Interface::Subclassable_Detail::serialize(output, written);
}

} // namespace Vorel
