#pragma once

#include "interface/Subclassable.h"

#include <memory>

namespace Vorel {

// Where received protocol objects go: the renderer queues them for its render thread, the
// plug-in sends them to the renderer.
class VorelInterface {
public:
    virtual ~VorelInterface();
    // Takes the object over; the sink may keep the pointer.
    virtual void Accept(std::shared_ptr<Interface::Subclassable> object) = 0;
    // Passes on everything accepted since the last call.
    virtual void PostChanges() = 0;
    virtual void Flush();
};

} // namespace Vorel
