/*
 * Keeps the traced samples in chunked logs, one for each band of image rows, whose chunks all come
 * from one pool shared by the store. Append and Extend take chunks as a log grows; KeepIf and
 * Clear hand them back, so memory moves between bands without leaving the pool. A log holds raw
 * pointers into the pool's blocks and must return them to that same pool. Logs take no lock of
 * their own; the pool locks its list of spare chunks. A new store has no bands until Reset gives
 * it a size.
 */
#include "render/SampleStore.h"

#include "render/SampleChunkPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

namespace Vorel {

namespace {

// At 40 bytes a sum, 1638 sums (65520 bytes) still come from the heap and 1639 (65560 bytes) are
// mapped.
constexpr std::size_t FoldSumsMappedFrom = std::size_t(64) << 10;

} // namespace

// The byte count alone decides between heap and mapping, so UnmapFoldSumsStorage must be given the
// same count to free the storage the right way.
void* MapFoldSumsStorage(std::size_t bytes) {
    if (bytes < FoldSumsMappedFrom)
        return ::operator new(bytes);
    void* const data =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, not null; a vector expects its allocator to throw.
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    return data;
}

void UnmapFoldSumsStorage(void* data, std::size_t bytes) {
    if (bytes < FoldSumsMappedFrom)
        ::operator delete(data);
    else
        munmap(data, bytes);
}

SampleLog::SampleLog() : SampleLog(std::make_shared<SampleChunkPool>(ChunkBytes)) {}

SampleLog::SampleLog(std::shared_ptr<SampleChunkPool> pool) : pool_(std::move(pool)) {}

// A moved-from log has no pool, but no chunks either, so ReturnChunks leaves before it touches
// pool_.
SampleLog::~SampleLog() {
    ReturnChunks(0);
}

// The source ends up without chunks, so no chunk is given back twice; without a pool it cannot
// grow until it is assigned to again.
SampleLog::SampleLog(SampleLog&& other) noexcept
    : pool_(std::move(other.pool_)), chunks_(std::move(other.chunks_)),
      elementChunks_(std::move(other.elementChunks_)), foldSums_(std::move(other.foldSums_)),
      size_(std::exchange(other.size_, 0)), melted_(std::exchange(other.melted_, std::nullopt)) {
    other.chunks_.clear();
}

SampleLog& SampleLog::operator=(SampleLog&& other) noexcept {
    if (this != &other) {
        // Before pool_ is replaced, since the chunks belong to the old pool.
        ReturnChunks(0);
        pool_ = std::move(other.pool_);
        chunks_ = std::move(other.chunks_);
        other.chunks_.clear();
        elementChunks_ = std::move(other.elementChunks_);
        foldSums_ = std::move(other.foldSums_);
        size_ = std::exchange(other.size_, 0);
        melted_ = std::exchange(other.melted_, std::nullopt);
    }
    return *this;
}

// With five chunks and kept at 2, chunks 2, 3 and 4 go back; a kept at or above the number held
// changes nothing.
void SampleLog::ReturnChunks(std::size_t kept, bool givePagesBack) {
    if (kept >= chunks_.size())
        return;
    if (givePagesBack)
        pool_->GiveWithoutPages(
            std::vector<void*>(chunks_.begin() + std::ptrdiff_t(kept), chunks_.end()));
    else
        for (std::size_t c = kept; c < chunks_.size(); ++c)
            pool_->Give(chunks_[c]);
    chunks_.resize(kept);
}

void SampleLog::Grow() {
    static_assert(std::is_trivially_copyable_v<StoredSample> &&
                      std::is_trivially_destructible_v<StoredSample>,
                  "stored samples are written into raw chunks and never destroyed");
    chunks_.push_back(static_cast<StoredSample*>(pool_->Take()));
}

void SampleLog::Append(const StoredSample& sample, const ElementColours* elements) {
    // Also true for an empty log (0 == 0), so the first sample takes the first chunk.
    if (size_ == chunks_.size() * ChunkSize)
        Grow();
    const std::size_t i = size_++;
    StoredSample& slot = (*this)[i];
    slot = sample;
    if (elements) {
        MakeElementsAt(i) = *elements;
        slot.flags |= StoredSample::HasElements;
    } else {
        // The caller's sample may carry the flag from elsewhere; left set, it would send readers
        // to element colours that may not exist.
        slot.flags &= ~std::uint32_t(StoredSample::HasElements);
    }
}

// Chunks without element colours stay null. For i = 5000 the list grows to three entries, and only
// chunk 2 is allocated if missing.
ElementColours& SampleLog::MakeElementsAt(std::size_t i) {
    while (elementChunks_.size() <= i / ChunkSize)
        elementChunks_.emplace_back();
    if (!elementChunks_[i / ChunkSize])
        elementChunks_[i / ChunkSize] = std::make_unique<ElementColours[]>(ChunkSize);
    return ElementsAt(i);
}

// The new places hold unset memory, flags included, so the caller must write each one before it is
// read. From 2000 samples, 3000 more need three chunks.
void SampleLog::Extend(std::size_t n, bool withElements) {
    const std::size_t size = size_ + n;
    while (chunks_.size() * ChunkSize < size)
        Grow();
    if (withElements) {
        const std::size_t chunks = (size + ChunkSize - 1) / ChunkSize;
        if (elementChunks_.size() < chunks)
            elementChunks_.resize(chunks);
        // Starts at the chunk holding the first new place, which may be partly filled; the null
        // test keeps the colours already there.
        for (std::size_t c = size_ / ChunkSize; c < chunks; ++c)
            if (!elementChunks_[c])
                elementChunks_[c] = std::make_unique<ElementColours[]>(ChunkSize);
    }
    size_ = size;
}

// Compacts in place: kept never passes i, so sample i is still intact when keep(i) is asked, while
// places before it may already be overwritten. The fold sums are left as they are.
void SampleLog::KeepIf(const std::function<bool(std::size_t)>& keep, bool givePagesBack) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        if (!keep(i))
            continue;
        if (kept != i) {
            (*this)[kept] = (*this)[i];
            // The flag travels with the sample, but the colours lie in separate chunks and need
            // their own copy.
            if ((*this)[i].HasElementColours())
                MakeElementsAt(kept) = ElementsAt(i);
        }
        ++kept;
    }
    size_ = kept;
    // The remembered size counted places from before the compaction.
    melted_.reset();
    // Rounded up: 2049 samples need two chunks, none need none.
    const std::size_t chunksNeeded = (size_ + ChunkSize - 1) / ChunkSize;
    ReturnChunks(chunksNeeded, givePagesBack);
    if (elementChunks_.size() > chunksNeeded)
        elementChunks_.resize(chunksNeeded);
}

void SampleLog::Clear() {
    ReturnChunks(0);
    elementChunks_.clear();
    // Swapped with an empty list because clear() would keep the storage, which GetBytes counts by
    // capacity.
    FoldSumsList().swap(foldSums_);
    size_ = 0;
    melted_.reset();
}

// Once its pixels have sums, a band seldom changes their number from melt to melt.
void SampleLog::SetFoldSums(const std::vector<FoldSums>& sums) {
    if (sums.size() == foldSums_.size()) {
        std::copy(sums.begin(), sums.end(), foldSums_.begin());
        return;
    }
    // The old storage is freed when exact goes out of scope, so both lists exist for a moment.
    FoldSumsList exact(sums.begin(), sums.end());
    foldSums_.swap(exact);
}

// Records the size as it is now, so it belongs after KeepIf, which forgets the melt.
void SampleLog::SetMelted(const MeltTerms& terms) {
    melted_ = Melted{terms, size_};
}

std::optional<std::size_t> SampleLog::MeltedSize(const MeltTerms& terms) const {
    if (melted_ && melted_->terms == terms)
        return melted_->size;
    return std::nullopt;
}

// A binary search: the sums must have been set in ascending pixel order. The pointer lasts only
// until the sums are replaced or cleared.
const FoldSums* SampleLog::FindFoldSums(std::uint32_t pixel) const {
    const auto at = std::lower_bound(
        foldSums_.begin(), foldSums_.end(), pixel,
        [](const FoldSums& sums, std::uint32_t p) { return sums.pixel < p; });
    return at != foldSums_.end() && at->pixel == pixel ? &*at : nullptr;
}

// Counts what is held, not what is filled: a single beauty sample counts as a whole chunk of 57344
// bytes.
std::uint64_t SampleLog::GetBytes() const {
    std::uint64_t bytes = chunks_.size() * ChunkSize * sizeof(StoredSample);
    for (const auto& chunk : elementChunks_)
        if (chunk)
            bytes += ChunkSize * sizeof(ElementColours);
    return bytes + foldSums_.capacity() * sizeof(FoldSums);
}

SampleStore::SampleStore() : pool_(std::make_shared<SampleChunkPool>(SampleLog::ChunkBytes)) {}

// Drops every sample; the old logs return their chunks to the pool the new ones share. Bands round
// up: 1080 rows make 135, 1081 make 136.
void SampleStore::Reset(std::uint64_t width, std::uint64_t height) {
    std::vector<SampleLog> bands;
    bands.reserve(std::size_t((height + BandRows - 1) / BandRows));
    for (std::size_t band = 0; band < bands.capacity(); ++band)
        bands.emplace_back(pool_);
    bands_ = std::move(bands);
    width_ = width;
    height_ = height;
}

std::uint64_t SampleStore::Size() const {
    std::uint64_t n = 0;
    for (const SampleLog& band : bands_)
        n += band.Size();
    return n;
}

std::uint64_t SampleStore::GetBytes() const {
    std::uint64_t n = 0;
    for (const SampleLog& band : bands_)
        n += band.GetBytes();
    return n;
}

void SampleStore::MapAhead(const std::vector<std::uint64_t>& bandCounts) {
    std::size_t chunks = 0;
    for (std::size_t band = 0; band < std::min(bandCounts.size(), bands_.size()); ++band) {
        const SampleLog& log = bands_[band];
        const std::uint64_t size = log.Size() + bandCounts[band];
        // A log with 2000 samples in one chunk that expects 3000 more lacks 2952 places, so it
        // counts two chunks.
        if (size > log.Capacity())
            chunks += std::size_t((size - log.Capacity() + SampleLog::ChunkSize - 1) /
                                  SampleLog::ChunkSize);
    }
    if (chunks > 0)
        pool_->MapAhead(chunks);
}

std::vector<MemorySpan> SampleStore::FreshFirstChunks(std::uint64_t firstRow,
                                                      std::uint64_t endRow) {
    endRow = std::min(endRow, height_);
    // Tested before endRow - 1 below, which would wrap around at zero.
    if (firstRow >= endRow || Size() > 0)
        return {};
    // Rows [6, 17) touch bands 0 to 2, which gives three chunks.
    const std::size_t bands = BandOf(endRow - 1) + 1 - BandOf(firstRow);
    if (pool_->SpareCount() >= bands)
        return {};
    return pool_->RunsAhead(bands);
}

// Rounds down to whole chunks: 100000 bytes keep one.
void SampleStore::GiveBackSpareBeyond(std::uint64_t keptBytes) {
    pool_->GiveBackSpareBeyond(std::size_t(keptBytes / SampleLog::ChunkBytes));
}

// The pool keeps its blocks for the samples of the next render at this size, which would take
// as many again: blocks mapped afresh for every render had faulted in their huge pages while a
// pass attached, twice a render at one sample per pixel at 512 x 512 (RenderBench, Headless/1).
// A new size builds a new store, and the old pool goes with the old store.
void SampleStore::Clear() {
    // The chunks go back with their pages, unlike those a KeepIf with givePagesBack frees.
    for (SampleLog& band : bands_)
        band.Clear();
}

} // namespace Vorel
