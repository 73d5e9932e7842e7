/*
 * Ages out unread texture blocks of both shared caches and records how many stay in use.
 */
#include "maps/TextureVisitor.h"

#include "core/Globals.h"
#include "core/TextureMemoryInfo.h"
#include "maps/TextureMap2D.h"

namespace Vorel {

void TextureVisitor::PurgeTextureCache() {
    const std::uint32_t counter = Globals::frameBufferUpdateCounter.load();
    // The unsigned subtraction would wrap below the stage. At counter 5 nothing is purged or
    // recorded; at 6 the threshold is 1.
    if (counter <= deleteStage_)
        return;
    const std::uint32_t threshold = counter - deleteStage_;
    TextureMemoryInfo::SetLDRCacheBlocksUsed(
        TextureMap2D::m_sharedMipmapsLDR.PurgeAllCacheBlocksAndGetUsedCount(threshold));
    TextureMemoryInfo::SetHDRCacheBlocksUsed(
        TextureMap2D::m_sharedMipmapsHDR.PurgeAllCacheBlocksAndGetUsedCount(threshold));
}

std::uint32_t TextureVisitor::GetDeleteStageNumber() const {
    const std::uint32_t counter = Globals::frameBufferUpdateCounter.load();
    return counter < deleteStage_ ? 0 : counter - deleteStage_;
}

} // namespace Vorel
