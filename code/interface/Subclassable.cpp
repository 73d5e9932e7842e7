/*
 * Turns a numeric type code into a new protocol object through a table of factories indexed by
 * that code. instantiate checks the range and calls the entry, and factories exposes the same
 * table.
 */
#include "interface/Subclassable.h"

#include "interface/ProtocolObjects.h"

#include <boost/throw_exception.hpp>

#include <utility>

namespace Vorel::Interface::Subclassable_Detail {
namespace {

template <int Code> std::unique_ptr<Subclassable> CreateDefault() {
    // Code 0 creates nothing but keeps its slot, so that code n sits at index n without an offset.
    if constexpr (Code == 0)
        BOOST_THROW_EXCEPTION(StreamDesync());
    else
        return std::make_unique<SubclassAt<Code>>();
}

template <int... Codes>
constexpr std::array<Subclassable::Factory, SubclassCount>
MakeFactories(std::integer_sequence<int, Codes...>) {
    return {&CreateDefault<Codes>...};
}

// Constant-initialised, so it is complete before any static constructor can ask for an object.
constexpr std::array<Subclassable::Factory, SubclassCount> factoryTable =
    MakeFactories(std::make_integer_sequence<int, SubclassCount>());

} // namespace

const std::array<Subclassable::Factory, SubclassCount>& Subclassable::factories() {
    return factoryTable;
}

std::unique_ptr<Subclassable> Subclassable::instantiate(std::int32_t code) {
    // The code is signed, so negatives are refused before the cast to size_t can turn -1 into a
    // huge index.
    if (code < 0 || code >= SubclassCount)
        BOOST_THROW_EXCEPTION(StreamDesync());
    return factoryTable[std::size_t(code)]();
}

} // namespace Vorel::Interface::Subclassable_Detail
