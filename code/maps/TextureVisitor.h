#pragma once

#include <cstdint>

namespace Vorel {

// Frees the texture blocks that no lookup read during the last five frame-buffer updates and
// records how many stay. Runs on the render thread after an update, before the update counter
// moves on, while no worker reads texels.
//
// It walks the register of living mip levels rather than the scene's nodes, so each set of
// levels is purged and counted once: levels shared by several nodes, older generations still
// held by a node, and textures deleted from the scene but still held by a slot.
class TextureVisitor {
public:
    TextureVisitor() = default;

    void PurgeTextureCache();
    // The counter less the delete stage, or 0 while the counter is below it.
    std::uint32_t GetDeleteStageNumber() const;

private:
    std::uint32_t deleteStage_ = 5;
};

} // namespace Vorel
