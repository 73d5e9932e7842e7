#pragma once

#include "core/Colour.h"
#include "core/ElementColours.h"
#include "core/HugePages.h"
#include "core/NormalizedDeviceCoordinate.h"
#include "core/Vector2.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Vorel {

class SampleChunkPool;

// One traced eye ray as the frame buffer keeps it: where it landed, its colour and whether it
// missed the scene. A sample of every render element keeps its element colours beside it.
// A folded entry stands for a pixel's oldest samples of one kind (background or not), melted to
// stay within the memory limit: its colour (and element colours) are their mean, its position the
// first one's, and the flags' upper bits count them.
struct StoredSample {
    // Skipped: a place in a pass's batch that holds no sample (dropped or not traced).
    enum Flags : std::uint32_t { Background = 1, HasElements = 2, Skipped = 4, Folded = 8 };
    static constexpr unsigned CountShift = 8;

    Point2 position;
    Colour colour{0, 0, 0, 1};
    std::uint32_t flags = 0;

    bool IsBackground() const { return (flags & Background) != 0; }
    bool HasElementColours() const { return (flags & HasElements) != 0; }
    bool IsFolded() const { return (flags & Folded) != 0; }
    std::uint32_t Count() const { return IsFolded() ? flags >> CountShift : 1; }
};
static_assert(sizeof(StoredSample) == 28, "a stored beauty sample is 28 bytes");

// The display sums of one pixel's folded entries (see FrameBuffer::MeltIfOverLimit), made with
// the display settings that settingsId names, in the order the samples arrived: a pixel's running
// sums for those settings start from them, so that they come out bit for bit as if the samples
// had stayed.
struct FoldSums {
    // The pixel's index within its band of rows.
    std::uint32_t pixel = 0;
    std::uint32_t settingsId = 0;
    Colour clamped{0, 0, 0, 0};
    Colour unclamped{0, 0, 0, 0};
};

// Storage of a band's fold sums: from 64 KiB on, pages mapped for it alone, which go back to the
// system when it is freed. A melt gives the bands new sums on whichever workers take them, and
// the heap arenas had kept the old sums, freed, beside the new ones, which were larger and could
// not reuse them: resident memory passed the memory limit during the melt by up to 56 MB at full
// HD (FrameBufferBench, Memory/1920/1080/512).
void* MapFoldSumsStorage(std::size_t bytes);
void UnmapFoldSumsStorage(void* data, std::size_t bytes);

template <class T> struct FoldSumsAllocator {
    using value_type = T;

    FoldSumsAllocator() = default;
    template <class U> FoldSumsAllocator(const FoldSumsAllocator<U>&) {}

    T* allocate(std::size_t n) { return static_cast<T*>(MapFoldSumsStorage(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { UnmapFoldSumsStorage(p, n * sizeof(T)); }

    template <class U> bool operator==(const FoldSumsAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const FoldSumsAllocator<U>&) const { return false; }
};

using FoldSumsList = std::vector<FoldSums, FoldSumsAllocator<FoldSums>>;

// The terms a melt folded a log's pixels under (FrameBuffer::MeltIfOverLimit): how many samples a
// pixel keeps unfolded, the display settings its fold sums hold and the element its folds follow.
struct MeltTerms {
    std::uint64_t keep = 0;
    std::uint32_t sumsId = 0;
    std::uint32_t element = 0;

    bool operator==(const MeltTerms& o) const {
        return keep == o.keep && sumsId == o.sumsId && element == o.element;
    }
};

// An append-only log of stored samples in fixed chunks: appending never moves what is stored,
// and a log wastes at most one chunk. Element colours live in chunks of their own, allocated
// only once a sample that has them arrives, at the same index as their sample.
class SampleLog {
public:
    static constexpr std::size_t ChunkSize = 2048;
    static constexpr std::size_t ChunkBytes = ChunkSize * sizeof(StoredSample);

    // With a pool of its own, or sharing one with other logs.
    SampleLog();
    explicit SampleLog(std::shared_ptr<SampleChunkPool> pool);
    ~SampleLog();
    SampleLog(SampleLog&& other) noexcept;
    SampleLog& operator=(SampleLog&& other) noexcept;
    SampleLog(const SampleLog&) = delete;
    SampleLog& operator=(const SampleLog&) = delete;

    void Append(const StoredSample& sample, const ElementColours* elements);
    // n more places at the end, to be written in place (with element colours when asked).
    void Extend(std::size_t n, bool withElements);
    std::size_t Size() const { return size_; }
    // Places the log holds in its chunks.
    std::size_t Capacity() const { return chunks_.size() * ChunkSize; }
    StoredSample& operator[](std::size_t i) { return chunks_[i / ChunkSize][i % ChunkSize]; }
    const StoredSample& operator[](std::size_t i) const {
        return chunks_[i / ChunkSize][i % ChunkSize];
    }
    // Only for a sample that has them.
    ElementColours& ElementsAt(std::size_t i) {
        return elementChunks_[i / ChunkSize][i % ChunkSize];
    }
    const ElementColours& ElementsAt(std::size_t i) const {
        return elementChunks_[i / ChunkSize][i % ChunkSize];
    }
    // Room for sample i's element colours, made when their chunk has none yet; the caller sets
    // the sample's HasElements flag.
    ElementColours& MakeElementsAt(std::size_t i);
    // The colour of element e: a beauty sample has one for every element.
    Colour ColourOf(std::size_t i, Element e) const {
        const StoredSample& s = (*this)[i];
        return s.HasElementColours() ? ElementsAt(i).CreateColour(e) : s.colour;
    }
    // Keeps the samples keep(i) accepts, in their order; the chunks freed are given back, with
    // givePagesBack their pages to the system too (SampleChunkPool::GiveWithoutPages).
    void KeepIf(const std::function<bool(std::size_t)>& keep, bool givePagesBack = false);
    void Clear();
    std::uint64_t GetBytes() const;

    // The fold sums of the band's pixels, by pixel; a pixel has them only while they cover its
    // folded entries exactly.
    const FoldSumsList& GetFoldSums() const { return foldSums_; }
    const FoldSums* FindFoldSums(std::uint32_t pixel) const;
    // Written over the old ones where they are as many, else into storage of their exact size.
    void SetFoldSums(const std::vector<FoldSums>& sums);

    // What the last melt left: a melt under the same terms finds every pixel that has no entry
    // past MeltedSize as that melt left it. Keeping or clearing forgets it, appending does not;
    // whoever writes entries in place below it calls ForgetMelt.
    void SetMelted(const MeltTerms& terms);
    // The log's size when a melt under these terms left it, if only appends came since.
    std::optional<std::size_t> MeltedSize(const MeltTerms& terms) const;
    void ForgetMelt() { melted_.reset(); }

private:
    void Grow();

    // Gives the chunks past the first `kept` back to the pool, with givePagesBack without their
    // pages.
    void ReturnChunks(std::size_t kept, bool givePagesBack = false);

    // From the pool, left unset until their places are written: setting each fresh chunk when
    // the log grew had been the longest step of attaching a pass (RenderBench, Headless/16).
    std::shared_ptr<SampleChunkPool> pool_;
    std::vector<StoredSample*> chunks_;
    std::vector<std::unique_ptr<ElementColours[]>> elementChunks_;
    FoldSumsList foldSums_;
    std::size_t size_ = 0;
    struct Melted {
        MeltTerms terms;
        std::size_t size;
    };
    std::optional<Melted> melted_;
};

// Where a frame buffer's samples live: one log per band of image rows, each sample in the band of
// its pixel, in order of arrival. A pixel's samples are its band's entries that fall in it, so a
// band is only ever written by one thread and a pass attaches its samples without a lock; an
// update and the sampler read the pixels' running sums, and only the rare whole-image walks
// (new display settings, resizing, statistics) and one pixel's picking or retracing read logs.
class SampleStore {
public:
    static constexpr std::uint64_t BandRows = 8;

    SampleStore();

    void Reset(std::uint64_t width, std::uint64_t height);
    std::uint64_t GetWidth() const { return width_; }
    std::uint64_t GetHeight() const { return height_; }
    std::size_t BandCount() const { return bands_.size(); }
    std::size_t BandOf(std::uint64_t row) const { return std::size_t(row / BandRows); }
    SampleLog& Band(std::size_t band) { return bands_[band]; }
    const SampleLog& Band(std::size_t band) const { return bands_[band]; }

    // The pixel a position lands in at this size, and its band. Inline, and the band from the
    // row alone: a pass copies every sample to its band, and the pixel's index found out of line
    // and divided by the width again had been a third of the bulk attach's time a sample
    // (FrameBufferBench, Attach on 8 workers: 33-44 ns to 21-27).
    std::uint64_t PixelIndexOf(const Point2& position) const {
        const Pixel::Position p = PixelOf(position);
        return p.y * width_ + p.x;
    }
    std::size_t BandOfPosition(const Point2& position) const { return BandOf(PixelOf(position).y); }
    std::uint64_t Size() const;
    std::uint64_t GetBytes() const;
    // Every log emptied; their chunks stay in the pool for the next samples. The size stays.
    void Clear();
    // Maps the pages of the chunks the logs will take for bandCounts[b] more samples in band
    // b (SampleChunkPool::MapAhead).
    void MapAhead(const std::vector<std::uint64_t>& bandCounts);
    // For an empty store whose pool must take new blocks: the chunks its logs take first, one
    // for each band that rows [firstRow, endRow) touch (SampleChunkPool::RunsAhead). Else none.
    std::vector<MemorySpan> FreshFirstChunks(std::uint64_t firstRow, std::uint64_t endRow);
    // The pool's spare chunks keep pages for keptBytes at most (SampleChunkPool::GiveBackSpareBeyond).
    void GiveBackSpareBeyond(std::uint64_t keptBytes);

private:
    Pixel::Position PixelOf(const Point2& position) const {
        return NormalizedDeviceCoordinatesToPixel(
            NormalizedDeviceCoordinate(position.x, position.y), width_, height_);
    }

    // Shared by the bands' logs.
    std::shared_ptr<SampleChunkPool> pool_;
    std::vector<SampleLog> bands_;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
};

} // namespace Vorel
