#pragma once

#include "core/Colour.h"
#include "core/Image.h"
#include "core/MetaData.h"
#include "core/Pixel.h"
#include "render/Grid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Vorel {

namespace ColourCorrection {
class ColourCorrectionManager;
}

// The frame buffer's picture as files take it: a float image of the filtered display colours,
// kept at the frame-buffer size, with the metadata a saved render carries. Saves may come from
// the main thread while the render thread refills the image, so the image has a lock of its own,
// always taken last: after the frame buffer's update lock and the colour-manager lock.
class ImageWriter {
public:
    // An image for a new frame-buffer size, made before the size changes so that running out of
    // memory changes nothing; none when the kept image has that size already or can take it in
    // its own storage.
    std::unique_ptr<Image> MakeImageFor(std::uint64_t width, std::uint64_t height) const;
    void TakeImage(std::unique_ptr<Image> image);
    // Where MakeImageFor made none: a kept image of another size takes this one in its own
    // storage, as a new image would be. Cannot run out of memory.
    void TakeSize(std::uint64_t width, std::uint64_t height);
    // Copies area of colours into the kept image, which takes the grid's size first.
    void Keep(const Grid<Colour>& colours, const Pixel::Region& area);
    // The same, with alongside(y) called for each row y of area on the worker that copied it,
    // under the writer's lock: a caller with rows of its own to write saves a loop of the team.
    void Keep(const Grid<Colour>& colours, const Pixel::Region& area,
              const std::function<void(std::uint64_t y)>& alongside);
    // The same for a caller that goes over the rows in a loop of its own: rows(keepRow) runs
    // under the writer's lock, and keepRow(y), on any worker, copies row y of area. It must be
    // called once for every row of area.
    using RowKeeper = std::function<void(std::uint64_t y)>;
    void KeepAlong(const Grid<Colour>& colours, const Pixel::Region& area,
                   const std::function<void(const RowKeeper& keepRow)>& rows);
    // KeepAlong for a caller that compares each row with what it kept there before: rows also
    // gets the kept image, whose row y holds the old colours until keepRow(y), when nothing has
    // changed its pixels since this caller's last such call (token is what that call left in it);
    // otherwise null.
    using ComparedRows = std::function<void(const RowKeeper& keepRow, const Image* keptBefore)>;
    void KeepComparing(const Grid<Colour>& colours, const Pixel::Region& area,
                       std::uint64_t& token, const ComparedRows& rows);

    // "History", "fbsamples" (traced, read and not reset) and "Gamma", and "Region" while the
    // render settings hold a render region.
    void SetMetadata(float gamma, std::uint64_t traced);
    // ".hdr" and ".exr" in any case get a copy of the kept image that unclamped fills; every
    // other file the kept image. Pixels that no sample weighs into are written transparent
    // black. An image not kept yet is made at width x height.
    bool Save(const std::wstring& path, const ColourCorrection::ColourCorrectionManager& manager,
              std::uint64_t traced, std::uint64_t width, std::uint64_t height,
              const std::function<void(Image&)>& unclamped);
    // A copy, taken under the lock.
    MetaData GetMetaData() const;

private:
    void SetMetadataLocked(float gamma, std::uint64_t traced);
    void KeepSize(std::uint64_t width, std::uint64_t height);

    mutable std::mutex lock_;
    std::unique_ptr<Image> image_;
    // Counts the changes of the kept pixels (never 0), for KeepComparing.
    std::uint64_t changes_ = 1;
};

} // namespace Vorel
