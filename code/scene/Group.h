#pragma once

#include "scene/GeometryNode.h"

namespace Vorel {

class Group : public GeometryNode {
public:
    explicit Group(bool cameraAligned = false) : cameraAligned_(cameraAligned) {}
    Group(std::uint32_t id, bool cameraAligned) : GeometryNode(id), cameraAligned_(cameraAligned) {}

    bool IsNodeCameraAligned() const override { return cameraAligned_; }

private:
    bool cameraAligned_;
};

} // namespace Vorel
