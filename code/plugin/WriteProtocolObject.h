#pragma once

#include <memory>

namespace Vorel {

class VorelOutput;
namespace Interface::Subclassable_Detail {
class Subclassable;
}

// Writes one protocol object (its code, then its fields) after checking that it can be written
// whole: an object with a code outside 1 to 62 or a ColourOptions of an unknown type throws
// StreamDesync before its first byte, so a refused object never leaves stray words that would
// desynchronise the connection. An empty pointer throws std::invalid_argument. The stream's own
// exceptions pass on.
void WriteProtocolObject(
    VorelOutput& output,
    const std::shared_ptr<Interface::Subclassable_Detail::Subclassable>& object);

} // namespace Vorel
