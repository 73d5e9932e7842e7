#pragma once

#include "scene/MapNode.h"

namespace Vorel {

// Stand-in for the maps subsystem's bitmap texture: what the scene statistics describe of it.
class TextureMap2D : public MapNode {
public:
    TextureMap2D(std::uint32_t id, int width, int height, bool lowDynamicRange)
        : MapNode(id), width_(width), height_(height), lowDynamicRange_(lowDynamicRange) {}

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    bool IsLowDynamicRange() const { return lowDynamicRange_; }

private:
    int width_;
    int height_;
    bool lowDynamicRange_;
};

} // namespace Vorel
