#pragma once

#include "core/Colour.h"
#include "core/ElementColours.h"
#include "core/Image.h"
#include "core/Pixel.h"
#include "core/SampleCounts.h"
#include "core/Vector2.h"
#include "render/FrameBufferDisplay.h"
#include "render/Grid.h"
#include "render/ImagePlaneSamplesHelper.h"
#include "render/ImageWriter.h"
#include "render/PixelSample.h"
#include "render/SampleStore.h"
#include "scene/Exposure.h"
#include "scene/ShaderSample.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vorel {

class Context;
class Filter;
template <typename T> class HugePageArray;
class FrameBufferSample;
class FrameBufferUpdateProgress;

// The progressive render target, and the face the rest of the renderer calls. Its jobs are its
// members: the sample store with the pixels' records (count and running sums), the adaptive
// sampler that decides where the next samples go, the display that turns records into the
// filtered colours and the canvas's words, and the image writer that saves them to files.
// The passes and the update's order of steps live here.
//
// The render thread owns it and calls everything; the passes, updates and traversals fan out to
// the worker team. A save may also come from the main thread. Locks, always in this order:
// updateLock (pixels, colour grids, filter), the colour-manager lock, the image writer's lock.
class FrameBuffer {
    // First, so that the grids named below are built before anyone can reach them.
    FrameBufferDisplay display_;

public:
    FrameBuffer(int width, int height);
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    // Allocates the new grids before it lets the old ones go: a failure throws std::runtime_error
    // naming the size and leaves the frame buffer as it was. Samples move to the pixel holding
    // their position in the new size.
    void SetImageSize(int width, int height);
    bool IsInitialised() const { return !pixels_.data.empty(); }
    // What the grids of one pixel take, in the frame buffer and its sampler, before any sample.
    static std::uint64_t GetBytesPerPixel();
    std::uint64_t GetWidth() const { return pixels_.width; }
    std::uint64_t GetHeight() const { return pixels_.height; }

    // Stores the traced samples of a pass, in their order, in the logs of their pixels' bands,
    // counts them in their pixels, feeds the pixels' running sums and marks the pixels their
    // filter reaches. One worker per band, no lock. Samples flagged Skipped are left out; those
    // with HasElements take their element colours from elements at the same index.
    void AttachSamples(const StoredSample* samples, const ElementColours* elements,
                       std::size_t count);
    // The same for one coloured sample, which the frame buffer then deletes. For tests and
    // tools; a pass attaches in bulk. One thread at a time.
    void AddSample(FrameBufferSample* sample);
    void MarkAffectedPixelsUpdated(const FrameBufferSample* sample);
    void SetAllPixelSamplesUpdated();
    // Deletes every sample.
    void Clear();
    // Deletes every sample, as Clear, before SetImageSize(width, height): where the size
    // changes, that resets every pixel and the sampler's grids, so they are left to it.
    void ClearFor(int width, int height);
    // Stored samples hold no tree: only the GI's collapsed cuts are let go.
    void Collapse();
    // Once a render has ended: the passes' records go back but for a first pass's, and so does
    // the memory the heap holds freed.
    void ReleasePassRecords();
    // Traces every sample of the pixel again from the active camera; one whose colour comes out
    // non-finite leaves the pixel and is counted as dropped.
    void RegeneratePixelSamples(unsigned x, unsigned y);

    using SampleVisitor = std::function<bool(FrameBufferSample*)>;
    // Adapters over the logs for tools and tests: each sample of the region's pixels is shown
    // to the visitor as a collapsed frame-buffer sample of its own, made for the call (what
    // the visitor changes is not kept). Called concurrently for different bands of rows; a
    // false answer stops the walk. The order argument is not used: bands go in any order. A
    // folded entry (see MeltIfOverLimit) shows as one sample of its mean colour.
    bool ForEachFrameBufferSample(const SampleVisitor& visit, const std::string& name,
                                  const Pixel::Region& region, FrameBufferUpdateProgress* progress,
                                  const Grid<Pixel::Position>* order = nullptr);
    // Every pixel's samples, then the pixel, as a post-order walk of its tree shows them.
    void ForEachSample(const Shader::Sample::ConstVisitor& visit, const std::string& name,
                       FrameBufferUpdateProgress* progress, const SampleContext* ctx);
    SampleCounts GetSampleCounts();
    // The samples of one pixel in order of arrival, and their element colours (the beauty
    // colour for every element when a sample has none).
    std::vector<StoredSample> GetStoredSamples(unsigned x, unsigned y) const;
    std::vector<ElementColours> GetStoredElementColours(unsigned x, unsigned y) const;
    const SampleStore& GetSampleStore() const { return store_; }
    // Makes the pixels' running sums those of the display steps for element e, from the logs
    // when the settings changed since they were last summed.
    void PrepareRunningSums(Element e);

    // A pixel's count and running sums. Its sample list is empty unless picked.
    PixelSample& GetPixelSample(unsigned x, unsigned y) { return pixels_(x, y); }
    // The pixel itself when sampled, else the first sampled pixel on growing square rings. The
    // pixel found lists its samples as collapsed frame-buffer samples until the next pick or
    // change of the samples.
    PixelSample& GetNearestPixelSample(unsigned x, unsigned y);
    // Where a pixel this frame buffer handed out sits.
    Pixel::Position PositionOf(const PixelSample& pixel) const;
    // Whether the pixel is marked updated: the next update over its column recolours it and
    // takes the mark. Any thread may mark between updates.
    bool IsPixelMarked(unsigned x, unsigned y) const {
        return marks_(x, y).isSet.load(std::memory_order_relaxed) != 0;
    }
    void MarkPixelUpdated(unsigned x, unsigned y) {
        marks_(x, y).Set();
        MarkRow(y);
    }
    bool IsEarlyFrame() const { return sampler_.IsEarlyFrame(); }
    std::uint64_t GetAndResetDiagFrameBufferSampleCount();

    void SetFilter(std::shared_ptr<const Filter> newFilter);
    std::shared_ptr<const Filter> GetFilter();

    void SetExposure(float e);
    void SetExposureOffset(float offset);
    void ResetExposureValues();
    void SetToneMapper(ToneMapperType type);
    ToneMapperType GetToneMapper() const;
    Colour GetTonemappedColour(const Colour& c) const;
    bool DoAutomaticExposure();

    // What the sample store and a pass's working memory may take together: past it, pixels'
    // oldest samples fold (MeltIfOverLimit). Samples attached outside a pass count alone.
    void SetSampleMemoryLimit(unsigned long bytes) { sampleMemoryLimitBytes = bytes; }
    void ClearSampleMemoryLimit() { sampleMemoryLimitBytes.reset(); }
    void UseAutomaticSampleMemoryLimit();
    std::uint64_t GetSizeOfExcessMemory() const { return 536870912; }

    // Passes.
    void StartRandomProgressive();
    void GenerateNewSamples();
    // One pass; true while more passes are needed.
    bool GenerateRandomProgressiveRays(const Context& context, bool rendererMode);
    // A sample whose colour came out NaN or infinite never joins its pixel: one such value would
    // spread through the filter to its neighbours and into saved files. Answers how many were
    // dropped since the last call and starts counting again.
    std::uint64_t TakeDroppedSampleCount() { return droppedSamples_.exchange(0); }
    void CountDroppedSamples(std::uint64_t n) { droppedSamples_.fetch_add(n); }
    // The positions the last pass took, in order (benchmarks trace them again); none after a pass
    // that found none to place.
    const std::vector<Vector2>& GetLastBatch() const { return lastBatch_; }

    // Updates.
    void Update(const Pixel::Region& region, double minUpdateTime, double maxUpdateTime);
    void Update(double minUpdateTime, double maxUpdateTime);
    // The batch growth of an update, for a pass whose update is left to a later pass.
    void GrowBatch();
    // Takes the region's pixels' updated flags (they are cleared), splats the updated pixels and
    // recolours, fills and filters the region.
    void UpdatePixelsNoDraw(const Pixel::Region& region);
    // Recolours, fills and filters the region from the flags the last UpdatePixelsNoDraw took.
    void UpdateColoursBuffer(const Pixel::Region& region, FrameBufferUpdateProgress* progress);
    void UpdateCanvas(std::optional<DiagnosticElement> diagnostic = std::nullopt);
    void MakeDisplayImage(std::vector<std::uint32_t>& image, DiagnosticElement diagnostic);
    // The whole image as display words, for the window's snapshots on the main thread: taken
    // under updateLock, then the colour-manager lock, so a running update never tears it.
    std::vector<std::uint32_t> MakeSnapshotImage(std::uint64_t& width, std::uint64_t& height);
    void ClearCanvas();

    // Saving. ".hdr" and ".exr" in any case get the unclamped colours, filtered again; every
    // other file the filtered display colours as the last refresh left them. Safe from any
    // thread.
    bool SaveToImageFile(const std::wstring& path);
    // "History", "fbsamples" and "Gamma"; the counters are read, not reset.
    void SetImageMetadata(float gamma);
    void GetImageForHDRImages(Image& image);
    // After a finished render's saves: the history and the sample count start again.
    void ResetSaveCounters();
    const ImageWriter& GetImageWriter() const { return writer_; }

    ImagePlaneSamplesHelper& GetSampler() { return sampler_; }

    // The display's grids and filter, under the names callers know.
    Grid<Colour>& colours = display_.colours;
    Grid<Colour>& pixelColours = display_.pixelColours;
    UnclampedColours& pixelColoursHDR = display_.pixelColoursHDR;
    std::vector<Vector2> positions;
    std::mutex updateLock;
    bool finished = false;
    std::optional<std::uint64_t> sampleMemoryLimitBytes;
    Grid<unsigned char>& updatedFlags = display_.updatedFlags;
    std::uint64_t samplesPerThread = 200;
    // Where a batch stops growing.
    static constexpr std::uint64_t MaxSamplesPerThread = 250000;
    std::atomic<std::uint64_t> diagFrameBufferSampleCount{0};
    std::shared_ptr<const Filter>& filter = display_.filter;
    // Written by the main thread when a view is picked, read by updates.
    std::atomic<Element> activeElement{Element(0)};
    std::atomic<DiagnosticElement> activeDiagnosticElement{DiagnosticElement::NoOverlay};
    bool autoExposureUpToDate = false;

private:
    // Row y may hold a pixel marked updated: the next update sweeps it. Any thread; only ever
    // set between updates.
    void MarkRow(std::uint64_t y) {
        if (!markedRows_[y].load(std::memory_order_relaxed))
            markedRows_[y].store(1, std::memory_order_relaxed);
    }
    void MarkAllRows();
    // UpdatePixelsNoDraw.
    void RefreshPixels(const Pixel::Region& region);
    // visit(log, i) for each log entry of pixel (x, y), in order of arrival.
    template <typename Visit>
    void ForEachLogEntryOf(unsigned x, unsigned y, const Visit& visit) const;
    void MarkPixelsAround(float x, float y);
    // The pixel centres within a reach on one axis (FrameBuffer.cpp).
    class ReachTable;
    // The same for a sample in pixel own, with the filter's half width and half height.
    void MarkPixelsAround(const Point2& position, const Pixel::Position& own,
                          const ReachTable& columns, const ReachTable& rows);
    // The picked pixel's list is emptied and its samples freed.
    void ReleasePicked();
    void ListStoredSamples(PixelSample& pixel, unsigned x, unsigned y);
    Pixel::Position FindNearestSampledPixel(unsigned x, unsigned y) const;
    // Folds samples when the logs take more than the limit less reservedBytes.
    void MeltIfOverLimit(std::uint64_t reservedBytes = 0);
    // What a pass of n positions holds beside the logs while it runs: its records, its batch of
    // positions, the logs' growth by its samples before they can melt, and what a melt before the
    // next pass takes.
    std::uint64_t PassWorkingBytes(std::uint64_t n) const;
    // What MeltIfOverLimit takes while it runs, on the worker team as it is.
    std::uint64_t MeltWorkingBytes() const;
    // How a batch of count places is cut into slices to be copied, one slice per worker at most.
    static std::size_t AttachSlices(std::size_t count);
    // The display steps whose terms new entries add to the pixels' running sums; none when the
    // sums hold other settings' terms (their next reader then sums every log again).
    std::optional<PixelSample::DisplaySteps> StepsForNewEntries();
    // The band's entries from first on are counted, summed (with steps) and marked in their
    // pixels, in order, with the filter's reach on each axis; one outside the held area sets
    // strayed.
    void SumBand(std::size_t band, std::uint64_t first, const PixelSample::DisplaySteps* steps,
                 const ReachTable& columns, const ReachTable& rows, std::atomic<bool>& strayed);
    // A pass's samples joining their pixels once the pass has appended them to the logs, from
    // firstNew[band] on in each band: begun on the render thread before the pass (none where the
    // frame buffer holds no pixels), a band at a time on any worker (AttachBand), then ended on
    // the render thread, where the store melts if it is over its limit.
    class PassAttach;
    std::shared_ptr<PassAttach> BeginAttach();
    void AttachBand(PassAttach& attach, std::size_t band, std::uint64_t firstNew);
    void EndAttach(PassAttach& attach);
    // Room for the records of a pass of n positions.
    StoredSample* PassRecordsFor(std::uint64_t n);
    // Room for the placements of a batch of at most n positions.
    Placement* PassPlacementsFor(std::uint64_t n);
    // Before a pass of at most `most` positions is placed: what it writes first in storage new
    // to it (its records, its placements, and an empty store's first log chunks) is mapped on
    // the worker team.
    void MapNewPassStorage(std::uint64_t most);

    // A pixel's updated mark, in a grid of its own rather than in the pixel's record: a sample
    // marks the pixels its filter reaches, the rows above and below too, and the update sweeps
    // the marks of every row that has one; as bytes they take a cache line per 64 pixels
    // instead of one per pixel (RenderBench, Headless/1). Copyable so that a grid can hold it;
    // a new pixel starts marked, to be coloured at its first update.
    struct Mark {
        std::atomic<unsigned char> isSet{1};
        Mark() = default;
        Mark(const Mark& other) : isSet(other.isSet.load(std::memory_order_relaxed)) {}
        Mark& operator=(const Mark& other) {
            isSet.store(other.isSet.load(std::memory_order_relaxed), std::memory_order_relaxed);
            return *this;
        }
        void Set() { isSet.store(1, std::memory_order_relaxed); }
    };

    Grid<PixelSample> pixels_;
    Grid<Mark> marks_;
    // Per row: whether a pixel of it may be marked updated since an update last swept the whole
    // row. An update takes the marks of the rows set here only: the other rows' marks are known
    // to be clear without reading them (RenderBench, Headless/1: the update after the last
    // pass, which places nothing). Every mark goes through the frame buffer, which sets the row
    // (MarkRow).
    std::unique_ptr<std::atomic<unsigned char>[]> markedRows_;
    SampleStore store_;
    // The display settings the pixels' running sums hold (0: none), and their element.
    std::uint32_t sumsSettingsId_ = 0;
    Element sumsElement_ = Element(0);
    // Every pixel's running sums are zero, none having met a sample since they were reset (a
    // new size or a clear): they hold the sums of any settings.
    bool sumsAreZero_ = false;
    PixelSample* picked_ = nullptr;
    std::vector<std::unique_ptr<FrameBufferSample>> pickedSamples_;
    // Pixels outside heldArea_ hold no sample unless one strayed there: the regions rendered
    // since the last clear. A tiled render clears before every tile, and walking every pixel of
    // a large image had made a tile's cost grow with the image (RenderBench, Tiles). Written by
    // the render thread between passes; read by the workers that add samples.
    Pixel::Region heldArea_;
    std::atomic<bool> samplesStrayed_{false};
    ImagePlaneSamplesHelper sampler_;
    ImageWriter writer_;
    std::vector<Vector2> lastBatch_;
    // A pass's placements before the workers make their positions: reserved for the largest
    // batch, as the records are, mapped where passes wrote and kept from render to render.
    std::unique_ptr<HugePageArray<Placement>> placements_;
    std::uint64_t placementsReserved_ = 0;
    std::uint64_t placementsWritten_ = 0;
    // The passes' records, reserved for the largest batch and mapped where passes wrote until
    // the render ends, and how many of them are mapped (see FrameBufferPasses.cpp).
    std::unique_ptr<HugePageArray<StoredSample>> records_;
    std::uint64_t recordsReserved_ = 0;
    std::uint64_t recordsWritten_ = 0;
    std::atomic<std::uint64_t> droppedSamples_{0};
};

} // namespace Vorel
