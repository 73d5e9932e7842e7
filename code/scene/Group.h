/*
 * A geometry node with a camera-aligned flag that is chosen at construction and has no setter.
 */
#pragma once

#include "interface/Group.h"
#include "scene/GeometryNode.h"

namespace Vorel {

class Group : public GeometryNode {
public:
    explicit Group(bool cameraAligned = false) : cameraAligned_(cameraAligned) {}
    Group(std::uint32_t id, bool cameraAligned) : GeometryNode(id), cameraAligned_(cameraAligned) {}
    explicit Group(const Interface::Group& item) : Group(item.id, item.cameraAligned) {}

    // ReplaceEverywhere asks this of the parent when it updates a subtree's world transform.
    bool IsNodeCameraAligned() const override { return cameraAligned_; }

private:
    bool cameraAligned_;
};

} // namespace Vorel
