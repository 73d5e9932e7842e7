#pragma once

#include "interface/Subclassable.h"

#include <memory>
#include <vector>

namespace Vorel {

// One batch of received objects in arrival order. A render cancel goes to the urgent part, which
// is applied before the rest.
struct SceneChangeQueue {
    std::vector<std::shared_ptr<Interface::Subclassable>> urgent;
    std::vector<std::shared_ptr<Interface::Subclassable>> normal;

    bool IsEmpty() const { return urgent.empty() && normal.empty(); }
};

} // namespace Vorel
