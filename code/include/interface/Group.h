#pragma once

#include "interface/Serialize.h"
#include "interface/commands/Subclass.h"

namespace Vorel::Interface {

// A group node. Children are attached with SetParent and placed with SetTransform.
class Group : public AddressableSubclass<Group> {
public:
    // Keeps its scale but turns about the vertical axis to face the active camera.
    bool cameraAligned = false;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, cameraAligned);
    }
};

} // namespace Vorel::Interface
