#pragma once

#include "core/Colour.h"
#include "core/Pixel.h"
#include "render/Filter.h"
#include "render/Grid.h"
#include "render/ImagePlaneSamplesHelper.h"
#include "render/PixelSample.h"
#include "render/UnclampedColours.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Image;

namespace Vorel {

class SafeScopedProgressUpdate;

// From pixel records to the canvas: each pixel's display colour (tone mapped, clamped, saturated
// and contrasted by its record's running sums), the gaps between sampled pixels filled with their
// nearest sampled pixel's colour, the reconstruction filter over them, and the packed words the
// canvas shows. The frame buffer's update lock guards every grid here; the caller holds it.
class FrameBufferDisplay {
public:
    // Image-sized. The filtered colour of every pixel, what is shown and saved.
    Grid<Colour> colours;
    // Each pixel's display colour, clamped to 0..1, and unclamped; gaps filled.
    Grid<Colour> pixelColours;
    UnclampedColours pixelColoursHDR{pixelColours};
    // Which pixels' records changed since the last refresh, as the caller took their updated
    // flags for the next refresh (FrameBuffer::UpdatePixelsNoDraw).
    Grid<unsigned char> updatedFlags;
    std::shared_ptr<const Filter> filter =
        std::make_shared<MitchellFilter>(1.8f, 1.8f, 1.0f / 3, 1.0f / 3);

    // Recolours the region's pixels that updatedFlags marks or that the sampler has not seen
    // converge, from their records under steps, fills the gaps and filters the region again.
    void Refresh(const Pixel::Region& region, const Grid<PixelSample>& records,
                 const PixelSample::DisplaySteps& steps, ImagePlaneSamplesHelper& sampler,
                 const SafeScopedProgressUpdate& progress);
    // The same in three steps, for a caller that recolours each row inside a loop of its own:
    // BeginRefresh, then RecolourRow for every row of the region (rows on any workers at once),
    // then FinishRefresh, which fills the gaps and filters.
    void BeginRefresh();
    // The change flags at the image's size, all clear, the storage kept where it holds the size
    // (as the frame buffer's grids are); a refresh that follows refilters the whole image. Made by
    // the first refresh, they had been fresh memory that the first update of a frame buffer
    // mapped and zeroed (RenderBench, Headless/1, first iteration); the size change makes them.
    void ResizeChangeFlags(std::uint64_t width, std::uint64_t height);
    void RecolourRow(std::uint64_t y, const Pixel::Region& region, const Grid<PixelSample>& records,
                     const PixelSample::DisplaySteps& steps, ImagePlaneSamplesHelper& sampler);
    void FinishRefresh(const Pixel::Region& region, ImagePlaneSamplesHelper& sampler,
                       const SafeScopedProgressUpdate& progress);
    // FinishRefresh in steps, for a caller that fills each row in a loop of its own once the
    // sampler's nearest pixels of that row are final: BeginFill, which answers whether the rows
    // need filling at all, then FillRow for every row of the region (rows on any workers at
    // once), then FilterFilled.
    bool BeginFill(const Pixel::Region& region);
    // After BeginFill: whether FillRow has anything to do, gaps to fill.
    bool FillsRows(const Pixel::Region& region, const ImagePlaneSamplesHelper& sampler) const;
    void FillRow(std::uint64_t y, const Pixel::Region& region,
                 const ImagePlaneSamplesHelper& sampler, const SafeScopedProgressUpdate& progress);
    void FilterFilled(const Pixel::Region& region);
    // The next refresh filters its whole region: something besides the collected colours that
    // the filtered ones depend on may have changed.
    void RefilterAll() { refilterAll_ = true; }

    // Packs the current region's filtered colours (all of them without a region), with the
    // overlay, into image.
    void MakeDisplayImage(std::vector<std::uint32_t>& image, DiagnosticElement diagnostic,
                          ImagePlaneSamplesHelper& sampler);
    // The same into words kept between calls, which then go to the canvas. Without a canvas or
    // an overlay nothing is packed: the words wait for a reader that asks.
    void UpdateCanvas(DiagnosticElement diagnostic, ImagePlaneSamplesHelper& sampler);
    std::vector<std::uint32_t> MakeSnapshotImage(std::uint64_t& width,
                                                 std::uint64_t& height) const;
    // The canvas shows black, and the colours start again from opaque black.
    void ClearCanvas();
    // Every pixel of image: the filtered unclamped colour at the image's size.
    void FillUnclamped(Image& image) const;

private:
    // Whether the region can be filtered where its inputs changed only, and if so how far a
    // filter window reaches in columns and rows.
    bool CanRefilterChangesOnly(const Pixel::Region& region, const Filter& pixelFilter,
                                std::int64_t& reachX, std::int64_t& reachY) const;
    // Packs the display words for the canvas; answers the words, which live until the next
    // packing.
    const std::vector<std::uint32_t>& PackForCanvas(DiagnosticElement diagnostic,
                                                    ImagePlaneSamplesHelper& sampler);
    // The current region (the whole image without one): what is packed.
    Pixel::Region DisplayArea() const;
    // Filters the region; when changesOnly, only the outputs whose windows, reachX columns and
    // reachY rows either way, hold a changed colour.
    void FilterRegion(const Pixel::Region& region, bool changesOnly, std::int64_t reachX,
                      std::int64_t reachY);

    // Which collected colours the last refresh changed (bit for bit). An output pixel is filtered
    // again only when its window holds a change, and in full after anything else that the output
    // depends on may have changed.
    Grid<unsigned char> changedColours_;
    std::shared_ptr<const Filter> filteredWith_;
    Pixel::Region filteredRegion_;
    bool refilterAll_ = true;
    // Whether the refresh under way may filter the changes only (see BeginRefresh), and whether
    // it recoloured any pixel (rows are recoloured on several workers at once).
    bool flagsCanSkip_ = false;
    // Between BeginFill and FilterFilled: whether only changes are filtered, and how far the
    // filter reaches then.
    bool fillsChangesOnly_ = false;
    std::int64_t reachX_ = 0, reachY_ = 0;
    std::atomic<bool> anyRecoloured_{false};
    std::atomic<std::uint64_t> recolouredChanges_{0};
    // Pixels recoloured that are no sampled pixel of their own: the fill gives them a colour.
    std::atomic<std::uint64_t> recolouredGaps_{0};
    std::vector<std::uint32_t> displayWords_;
};

} // namespace Vorel
