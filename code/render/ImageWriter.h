#pragma once

#include "core/Colour.h"
#include "core/Image.h"
#include "core/MetaData.h"
#include "render/Grid.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Vorel {

namespace ColourCorrection {
class ColourCorrectionManager;
}

// The frame buffer's picture as files take it: the filtered display colours, with the metadata a
// saved render carries. It keeps no copy of the picture: a save reads the colours under the frame
// buffer's update lock, which every writer of them holds. A copy kept at every update had been
// 16 bytes a pixel (FrameBufferBench, PixelMemory/4096/1) and a copy of the colours per update.
// The metadata has a lock of its own, always taken last: after the frame buffer's update lock
// and the colour-manager lock.
class ImageWriter {
public:
    // "History", "fbsamples" (traced, read and not reset) and "Gamma", and "Region" while the
    // render settings hold a render region.
    void SetMetadata(float gamma, std::uint64_t traced);
    // ".hdr" and ".exr" in any case get an image that unclamped fills; every other file the
    // colours. Pixels that no sample weighs into are written transparent black.
    bool Save(const std::wstring& path, const ColourCorrection::ColourCorrectionManager& manager,
              std::uint64_t traced, const Grid<Colour>& colours,
              const std::function<void(Image&)>& unclamped);
    // A copy of what the last save or SetMetadata wrote, taken under the lock.
    MetaData GetMetaData() const;

private:
    void SetMetadataLocked(float gamma, std::uint64_t traced);

    mutable std::mutex lock_;
    MetaData metadata_;
};

} // namespace Vorel
