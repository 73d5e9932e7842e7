// One progressive pass: positions from the adaptive sampler become eye rays traced four at a time
// on every worker. Each worker reuses a few frame-buffer samples as the roots of the rays it has
// in flight; once a root's packet is traced, its colours go to the pass's record at the batch
// index of its position and its tree is freed. The traced runs' records go to the sample store's
// logs in batch order while the tracing goes on, and after the loop their pixels take them, one
// band of rows per worker: a stored sample costs no heap object, no lock and no pointer to follow
// (RenderBench, Headless).

#include "render/FrameBuffer.h"

#include "core/Globals.h"
#include "core/HugePages.h"
#include "core/Logstream.h"
#include "core/Parallel.h"
#include "render/FrameBufferSample.h"
#include "render/FrameBufferUpdateProgress.h"
#include "scene/Camera.h"
#include "scene/CommonOriginsRayQuadBuilder.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/RayQuadBuilder.h"
#include "scene/SampleAllocator.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <ostream>
#include <vector>

namespace Vorel {

namespace {

constexpr std::uint64_t StartSamplesPerThread = 500;
// Rays go into packets by their place in the batch (see the runs of a pass).
constexpr std::uint64_t PacketRays = 4;

// Whole packets, so that every batch of a sampler pass starts a packet where one batch of the
// whole pass would: which rays share a packet must not follow the team's size or the updates.
std::uint64_t BatchSize(std::uint64_t samplesPerThread) {
    return std::max<std::uint64_t>(samplesPerThread * GetMaxThreads() / PacketRays, 1) *
           PacketRays;
}

// Room for a batch of count positions, whatever the batch holds: the storage grows to twice
// what it held, up to the largest batch, so that a batch a fifth larger than the last mostly
// fits. Taken anew at its exact size, the batch's storage had been allocated, mapped and let go
// in every pass (RenderBench, Headless/1: 1.0 to 1.5 ms of every render, local timers). New
// storage is mapped on the worker team, since in a process's first render it is fresh memory
// whose faults the render thread took alone.
void GrowBatchStorage(std::vector<Vector2>& batch, std::uint64_t count) {
    if (count <= batch.capacity())
        return;
    const std::uint64_t room =
        std::max(count, std::min<std::uint64_t>(2 * batch.capacity(),
                                                BatchSize(FrameBuffer::MaxSamplesPerThread)));
    // What it holds is let go, not copied: a new batch overwrites it.
    std::vector<Vector2>().swap(batch);
    batch.reserve(std::size_t(room));
    PopulateFreshPages(batch.data(), std::size_t(count) * sizeof(Vector2));
}

struct InFlight {
    FrameBufferSample* root;
    std::uint64_t index;
};

// A pass's places in the runs that workers take one at a time, each a whole number of packets.
// One shared counter step per position had kept every worker waiting on its cache line
// (FrameBufferBench, Sampling), so runs hold up to 16 packets while each worker still gets a
// dozen or more. The last run's worth per worker goes in quarter runs, so that the workers end
// the pass within a quarter run of one another: with whole runs to the end, each worker had
// waited 80 us on average at the end of every pass for the others' last runs (RenderBench,
// Headless/1 and Window/1, local timers: 1.1 to 1.4 ms a render).
class PassRuns {
public:
    PassRuns(std::uint64_t count, std::uint64_t workers)
        : count_(count),
          size_(std::clamp<std::uint64_t>(count / (workers * 16), 1, 16) * PacketRays),
          small_(std::max<std::uint64_t>(size_ / 4 / PacketRays, 1) * PacketRays) {
        const std::uint64_t tail = workers * size_;
        whole_ = count > tail ? (count - tail) / size_ : 0;
        runs_ = whole_ + (count - whole_ * size_ + small_ - 1) / small_;
    }

    std::uint64_t Count() const { return runs_; }
    std::uint64_t Begin(std::uint64_t r) const {
        return r < whole_ ? r * size_ : whole_ * size_ + (r - whole_) * small_;
    }
    std::uint64_t End(std::uint64_t r) const {
        return r < whole_ ? (r + 1) * size_ : std::min(count_, Begin(r) + small_);
    }

private:
    std::uint64_t count_;
    std::uint64_t size_;
    std::uint64_t small_;
    std::uint64_t whole_ = 0;
    std::uint64_t runs_ = 0;
};

// The records of one pass, one per position of its batch, each written by the worker that
// traced that position; a place no sample is traced for is marked skipped by the worker whose
// run holds it. Filled ahead on the render thread, in memory new to each pass, the records had
// cost a pass more than a tenth of its tracing before the workers could start (RenderBench,
// Headless/16). Their storage is the frame buffer's, kept from pass to pass (PassRecordsFor).
//
// The runs' records join their bands' logs during the tracing, in batch order: a worker that
// has traced a run copies every traced run that follows the last one copied, unless another
// worker is copying, which then copies it. A band's log thus lists its samples in the order
// they were traced, whatever the team, and the attach after the loop only counts, sums and
// marks (FrameBuffer::AttachAppended). Copied in slices after the loop, the samples had kept
// the team waiting for the slowest slice before any band could be summed (RenderBench).
class PassRecords {
public:
    // The places of runs. With isCopyHeld the calling thread holds the copying until it lets go
    // (LetCopy).
    PassRecords(StoredSample* storage, const PassRuns& runs, SampleStore& sampleStore,
                bool isCopyHeld)
        : samples(storage), store_(sampleStore), runs_(runs),
          traced_(new std::atomic<unsigned char>[runs.Count()]()), copying_(isCopyHeld) {
        firstNew.reserve(store_.BandCount());
        for (std::size_t band = 0; band < store_.BandCount(); ++band)
            firstNew.push_back(store_.Band(band).Size());
    }
    PassRecords(const PassRecords&) = delete;
    PassRecords& operator=(const PassRecords&) = delete;

    // By the worker that traced run r, once every record of it is written.
    void RunTraced(std::uint64_t r) {
        traced_[r].store(1);
        Copy();
    }
    // By a worker whose run failed: nobody waits for the runs to be copied any more.
    void RunFailed() { failed_.store(true); }
    // Waits until every run is copied to the logs, and answers true, or until a run failed.
    bool WaitForCopies() const {
        while (!copiedAll_.load(std::memory_order_acquire))
            if (failed_.load(std::memory_order_relaxed))
                return false;
            else
                std::this_thread::yield();
        return true;
    }
    // By the thread that held the copying from the start.
    void LetCopy() {
        if (CopyHeld())
            Copy();
    }
    // On the render thread after the loop: what this pass appended is taken out of the logs.
    void Unappend() {
        for (std::size_t band = 0; band < firstNew.size(); ++band) {
            SampleLog& log = store_.Band(band);
            const std::uint64_t kept = firstNew[band];
            if (log.Size() > kept)
                log.KeepIf([kept](std::size_t i) { return i < kept; });
        }
    }

    StoredSample* samples;
    std::vector<ElementColours> elements;
    // Samples of a non-finite colour, counted when the tracer goes.
    std::uint64_t dropped = 0;
    // The size of each band's log before the pass.
    std::vector<std::uint64_t> firstNew;

private:
    // Sequentially consistent: a worker whose run is marked traced either takes the copying or
    // finds it held, and then the holder sees the mark once it lets go (CopyHeld).
    void Copy() {
        while (!copying_.exchange(true))
            if (!CopyHeld())
                return;
    }

    // Answers whether more runs are ready for a copier.
    bool CopyHeld() {
        while (copied_ < runs_.Count() && traced_[copied_].load(std::memory_order_acquire))
            CopyRun(copied_++);
        const std::uint64_t next = copied_;
        if (next == runs_.Count())
            copiedAll_.store(true, std::memory_order_release);
        copying_.store(false);
        return next < runs_.Count() && traced_[next].load();
    }

    void CopyRun(std::uint64_t r) {
        const std::uint64_t last = runs_.End(r);
        const bool withElements = !elements.empty();
        for (std::uint64_t i = runs_.Begin(r); i < last; ++i) {
            const StoredSample& sample = samples[i];
            if (sample.flags & StoredSample::Skipped)
                continue;
            store_.Band(store_.BandOfPosition(sample.position))
                .Append(sample, withElements && sample.HasElementColours() ? &elements[i]
                                                                           : nullptr);
        }
    }

    SampleStore& store_;
    const PassRuns& runs_;
    std::unique_ptr<std::atomic<unsigned char>[]> traced_;
    std::atomic<bool> copying_;
    std::atomic<bool> copiedAll_{false};
    std::atomic<bool> failed_{false};
    // Runs copied so far; only the copying thread reads or writes it.
    std::uint64_t copied_ = 0;
};

// A worker's tracing state, on cache lines of its own: the contexts are made one after another
// on the render thread, and the heap had put the end of one worker's in-flight list on the line
// that starts the next worker's context, whose current ray and material change at every step,
// whenever the first landed 32 bytes past a line (perf, RenderBench Headless/1: 7 ms of the
// workers' time in a first render on the loads of that list's end).
class alignas(64) ThreadContext {
public:
    ThreadContext(const Context& prototype, PassRecords& passRecords)
        : context(prototype), builder(context), commonBuilder(context), records(passRecords),
          heap(SampleAllocator::NewSampleHeap()), withElements(Globals::showElements) {
        // Each new light cut is collapsed at once: the pass keeps no cut beyond its sample.
        context.fullDetail = false;
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    FrameBufferSample* TakeRoot(const Vector2& position) {
        if (free.empty()) {
            if (withElements)
                roots.push_back(std::make_unique<RenderElementsFrameBufferSample>(0.0f, 0.0f,
                                                                                  heap));
            else
                roots.push_back(std::make_unique<BeautyFrameBufferSample>(0.0f, 0.0f, heap));
            free.push_back(roots.back().get());
        }
        FrameBufferSample* root = free.back();
        free.pop_back();
        root->position = Point2(position.x, position.y);
        root->dirty = true;
        return root;
    }

    // The root's colours become its record; its tree is freed and it waits for the next ray.
    void Finish(const InFlight& ray) {
        FrameBufferSample* const root = ray.root;
        root->UpdateColours();
        StoredSample& record = records.samples[ray.index];
        if (!root->dirty && !root->HasFiniteColours()) {
            record.flags = StoredSample::Skipped;
            ++dropped;
        } else {
            record = root->ToStored();
            if (withElements) {
                records.elements[ray.index] = root->GetColours();
                record.flags |= StoredSample::HasElements;
            }
        }
        // The tree goes and the allocator stays for the root's next ray: a fresh allocator per
        // ray had cost a count up and down on the heap's shared owner, two atomic operations
        // per sample (RenderBench, Headless/16).
        root->ClearSamples();
        free.push_back(root);
    }

    // Traced roots have a tree (a miss has its background sample).
    void FinishTraced() {
        std::size_t kept = 0;
        for (const InFlight& ray : inFlight) {
            if (ray.root->child)
                Finish(ray);
            else
                inFlight[kept++] = ray;
        }
        inFlight.resize(kept);
    }

    void FinishAll() {
        builder.Flush();
        commonBuilder.Flush();
        for (const InFlight& ray : inFlight)
            Finish(ray);
        inFlight.clear();
    }

    Context context;
    RayQuadBuilder<PrimaryEyeRay> builder;
    CommonOriginsRayQuadBuilder<PrimaryEyeRay> commonBuilder;
    PassRecords& records;
    // Samples of a non-finite colour this worker dropped in this pass.
    std::uint64_t dropped = 0;
    // The roots' allocators share this worker's heap. One heap per worker keeps the counts of
    // its owner off a line that every worker writes (FrameBufferBench, Sampling).
    std::shared_ptr<Heap> heap;
    const bool withElements;
    std::vector<std::unique_ptr<FrameBufferSample>> roots;
    std::vector<FrameBufferSample*> free;
    std::vector<InFlight> inFlight;
};

// What one worker keeps for itself during a pass, a cache line apart from the next worker's:
// with the vectors side by side, every append moved a line between cores and a pass ran at a
// twentieth of the plain packet loop's rate (FrameBufferBench, Sampling).
struct alignas(64) ThreadLists {
    // Batch indices of the positions not traced because the pass was aborted.
    std::vector<std::uint64_t> untaken;
};

class SampleTracer {
public:
    SampleTracer(const Context& prototype, PassRecords& passRecords)
        : lists(GetMaxThreads()) {
        for (unsigned long t = 0; t < GetMaxThreads(); ++t)
            threads.push_back(std::make_unique<ThreadContext>(prototype, passRecords));
    }
    // On the render thread after the loop: the rays still queued are traced alone and their
    // roots finished.
    ~SampleTracer() {
        for (auto& thread : threads) {
            thread->FinishAll();
            thread->records.dropped += thread->dropped;
        }
    }
    SampleTracer(const SampleTracer&) = delete;
    SampleTracer& operator=(const SampleTracer&) = delete;

    void Step(const Camera& camera, const Vector2& position, std::uint64_t index) {
        const std::uint32_t t = GetThreadNum();
        if (Globals::isAborted) {
            lists[t].untaken.push_back(index);
            thread(t).records.samples[index].flags = StoredSample::Skipped;
            return;
        }
        ThreadContext& own = thread(t);
        FrameBufferSample* const root = own.TakeRoot(position);
        PrimaryEyeRay ray = camera.GenerateRay(position.x, position.y);
        ray.parentSample = root;
        ray.frameBufferSample = root;
        ray.resultSlot = &root->child;
        own.inFlight.push_back({root, index});
        const bool traced = camera.HasCommonOrigin() ? own.commonBuilder.Add(ray)
                                                     : own.builder.Add(ray);
        if (traced)
            own.FinishTraced();
    }

    // The calling worker's queued rays are traced alone and their roots finished.
    void EndPacket() { thread(GetThreadNum()).FinishAll(); }

    ThreadContext& thread(std::uint32_t t) { return *threads[t]; }

    std::vector<ThreadLists> lists;
    std::vector<std::unique_ptr<ThreadContext>> threads;
};

// The positions of a new batch: the sampler claims them on the render thread, and the worker that
// traces a run places it and makes its positions (Take). A pass's placements are decided when
// the pass starts, on the worker team, so that a run is placed without any other: placed in
// turn by one thread at a time, a batch had kept the workers waiting for that thread's runs, a
// third of the render at 16 samples per pixel (RenderBench, AdaptiveHeadless/16: the placing
// 16 % of all time, the waiting for it 18 %).
class BatchPlacer {
public:
    // Claims up to most positions; Total() is 0 when there is none. placements holds most;
    // batch holds the last batch, which this one replaces.
    BatchPlacer(ImagePlaneSamplesHelper& sampler, Placement* placements,
                std::vector<Vector2>& batch, std::uint64_t most)
        : sampler_(sampler), placements_(placements), batch_(batch),
          width_(sampler.sampleCounts.width), height_(sampler.sampleCounts.height) {
        total_ = sampler_.ClaimPlacements(most, first_);
        if (total_ == 0) {
            batch_.clear();
            return;
        }
        // The positions batch_ holds are overwritten as this batch's are made, so only the
        // part past them is set to zero first.
        GrowBatchStorage(batch_, total_);
        batch_.resize(std::size_t(total_));
    }
    // Makes every position if a run was never taken (a throw in the loop).
    ~BatchPlacer() {
        if (made_.load(std::memory_order_relaxed) < total_)
            Take(0, total_);
    }
    BatchPlacer(const BatchPlacer&) = delete;
    BatchPlacer& operator=(const BatchPlacer&) = delete;

    std::uint64_t Total() const { return total_; }

    // A worker's run [begin, end): placed, its positions made. Answers end.
    std::uint64_t Take(std::uint64_t begin, std::uint64_t end) {
        if (begin >= end)
            return end;
        sampler_.PlaceClaimed(first_ + begin, std::size_t(end - begin), placements_ + begin);
        ImagePlaneAux::PositionsOf(placements_ + begin, std::size_t(end - begin), width_,
                                   height_, &batch_[std::size_t(begin)]);
        made_.fetch_add(end - begin, std::memory_order_relaxed);
        return end;
    }

    // The batch's positions in each band of the store, counted beside the workers that place
    // them for tracing, from the pass's plan a tile at a time: placed again a run at a time,
    // the whole batch had been placed twice (RenderBench, AdaptiveHeadless/16).
    std::vector<std::uint64_t> BandCounts(const SampleStore& store) const {
        std::vector<std::uint64_t> rows(std::size_t(height_), 0);
        sampler_.CountClaimedRows(first_, total_, rows.data());
        std::vector<std::uint64_t> counts(store.BandCount(), 0);
        for (std::uint64_t y = 0; y < height_; ++y)
            if (rows[std::size_t(y)] != 0)
                counts[store.BandOf(y)] += rows[std::size_t(y)];
        return counts;
    }

private:
    ImagePlaneSamplesHelper& sampler_;
    Placement* const placements_;
    std::vector<Vector2>& batch_;
    const std::uint64_t width_;
    const std::uint64_t height_;
    std::uint64_t first_ = 0;
    std::uint64_t total_ = 0;
    std::atomic<std::uint64_t> made_{0};
};

// A pass's storage for n items, kept between passes and renders: reserved anew only for a batch
// larger than any before, at least `least` items. What n items take of new storage goes to
// fresh, for the caller to map.
template <typename T>
T* Reserved(std::unique_ptr<HugePageArray<T>>& storage, std::uint64_t& reserved, std::uint64_t n,
            std::uint64_t least, std::vector<MemorySpan>& fresh) {
    if (n > reserved) {
        const std::uint64_t size = std::max(n, least);
        storage = std::make_unique<HugePageArray<T>>(std::size_t(size));
        reserved = size;
        fresh.push_back({storage->Data(), std::size_t(n) * sizeof(T)});
    }
    return storage->Data();
}

// Reserved, noting how much of the storage passes have written. New storage is mapped here, as
// far as this pass writes: the workers that wrote a first pass's records first each faulted in,
// and zeroed, the huge page under them, while the others waited for it (RenderBench,
// Headless/1, first iteration).
template <typename T>
T* KeptFor(std::unique_ptr<HugePageArray<T>>& storage, std::uint64_t& reserved,
           std::uint64_t& written, std::uint64_t n, std::uint64_t least) {
    std::vector<MemorySpan> fresh;
    T* const data = Reserved(storage, reserved, n, least, fresh);
    for (const MemorySpan& span : fresh)
        MapPagesByWriting(span.data, span.bytes);
    written = std::max(written, n);
    return data;
}

} // namespace

// Counted under the memory limit, so that resident memory stays within it plus the fixed grids
// through the pass: the logs were let fill the whole limit, and a pass's records, its batch and
// the samples it attached before they could melt had taken a fifth of the limit more
// (FrameBufferBench, Memory/1920/1080/512). Melting starts earlier by that much, so a large image
// under a limit keeps fewer of its samples unfolded than before.
std::uint64_t FrameBuffer::PassWorkingBytes(std::uint64_t n) const {
    constexpr std::uint64_t HugePage = HugePageBytes;
    const std::uint64_t perSample =
        sizeof(StoredSample) + (Globals::showElements ? sizeof(ElementColours) : 0);
    // The records' block is mapped in whole huge pages, and holds what the render's largest
    // pass so far wrote.
    const std::uint64_t records =
        (std::max(n, recordsWritten_) * perSample + HugePage - 1) / HugePage * HugePage;
    // Each band's log may start a chunk.
    const std::uint64_t attached =
        n * perSample + store_.BandCount() * SampleLog::ChunkSize * perSample;
    const std::uint64_t batches = (positions.capacity() + lastBatch_.capacity()) * sizeof(Vector2);
    // The placements' block, like the records', holds what the largest pass so far wrote.
    const std::uint64_t placements =
        (std::max(n, placementsWritten_) * sizeof(Placement) + HugePage - 1) / HugePage * HugePage;
    // A melt before the next pass works while the logs are at their largest.
    return records + attached + batches + placements + MeltWorkingBytes();
}

// Reserved for the largest batch, the records' storage is only mapped where passes write, once a
// render: memory new to every pass had been faulted in by the workers in every pass, the whole
// render's samples over (RenderBench, Headless/1 and /4). When the render ends it goes back but
// for the huge page that holds a first pass's records, so that a finished render holds no more
// than before but that page; so does the heap memory the passes freed, which the heap keeps once
// large blocks freed have raised its mapping threshold: 11 MB at 512 x 512 x 16 on four workers,
// none on five (FrameBufferBench, Memory/512/512/0).
StoredSample* FrameBuffer::PassRecordsFor(std::uint64_t n) {
    return KeptFor(records_, recordsReserved_, recordsWritten_, n, BatchSize(MaxSamplesPerThread));
}

// Reserved as the records are, the placements' storage is never moved or set before a pass
// writes it: grown with the batches as a vector, set to zero and its old placements copied to
// each new block, it had cost the first render of a frame buffer 3.4 to 4.1 ms on the render
// thread before its passes could start (RenderBench, Headless/1, local timers).
Placement* FrameBuffer::PassPlacementsFor(std::uint64_t n) {
    return KeptFor(placements_, placementsReserved_, placementsWritten_, n,
                   BatchSize(MaxSamplesPerThread));
}

// The huge pages a process's first pass writes are new, and zeroed when first written; where the
// system backs a page only then, each took the render thread up to 4 ms, one after another, with
// the workers waiting (RenderBench, Headless/1, first iteration: 1 to 13 ms of the first pass).
// The workers map them side by side before the pass starts instead.
void FrameBuffer::MapNewPassStorage(std::uint64_t most) {
    std::vector<MemorySpan> fresh;
    const std::uint64_t least = BatchSize(MaxSamplesPerThread);
    Reserved(placements_, placementsReserved_, most, least, fresh);
    Reserved(records_, recordsReserved_, most, least, fresh);
    const std::vector<MemorySpan> chunks =
        store_.FreshFirstChunks(sampler_.GetRegion().min.y, sampler_.GetRegion().max.y);
    fresh.insert(fresh.end(), chunks.begin(), chunks.end());
    MapPagesByWritingOnTeam(fresh);
}

// Mapped afresh by every render, the huge page of the first pass's records was faulted in and
// zeroed by the workers' first writes: every render's first pass of 4,000 positions traced in
// 3.1 ms where the second, of 4,800, took 0.9 (RenderBench, Headless/1). Called once the render
// has ended, not by its last pass: the heap's trim walks every worker's heap, 0.7 to 0.9 ms that
// the image had waited for (RenderBench, Headless/1, local timers).
void FrameBuffer::ReleasePassRecords() {
    const std::uint64_t kept = std::min(recordsWritten_, BatchSize(StartSamplesPerThread));
    if (records_)
        records_->GiveBackFrom(std::size_t(kept));
    recordsWritten_ = kept;
    // So do the placements' pages, which had stayed resident after the render: 8 MB at 512 x 512
    // x 16, 2 bytes a sample (FrameBufferBench, Memory/512/512/0). They are still counted as
    // written, so the memory limit sees them as before: the next render's passes map them again.
    if (placements_)
        placements_->GiveBackFrom(std::size_t(kept));
    ReturnFreedHeap();
}

void FrameBuffer::StartRandomProgressive() {
    finished = false;
    samplesPerThread = StartSamplesPerThread;
    positions.clear();
    sampler_.Initialise();
}

void FrameBuffer::GenerateNewSamples() {
    // A position may start the sampler's next pass, whose contrast reads the element-0 sums.
    PrepareRunningSums(Element(0));
    const std::uint64_t n = BatchSize(samplesPerThread);
    Logstream::Out() << "attempting: " << n << std::endl;
    positions.reserve(n);
    Vector2 position;
    for (std::uint64_t taken = 0; taken < n && sampler_.Next(position); ++taken)
        positions.push_back(position);
    Logstream::Out() << positions.size() << " generated" << std::endl;
}

bool FrameBuffer::GenerateRandomProgressiveRays(const Context& context, bool) {
    if (finished)
        return false;
    const Camera* camera = Globals::GetActiveCamera();
    // A batch is placed during the pass unless positions wait from an aborted one, or there is
    // no camera to trace from: then the batch is placed whole and waits for one.
    std::optional<BatchPlacer> placer;
    if (positions.empty()) {
        if (camera) {
            // The new batch is placed in the last one's storage and that batch is let go: keeping
            // it beside the new one had held a batch more of memory through every pass, 16 MB at
            // full HD (FrameBufferBench, Memory/1920/1080/512). After a pass that placed nothing
            // the storage is the empty batch's: taken from the last batch then, it had been let
            // go at the end of the random phase and of every render, and grown and mapped afresh
            // five times a render (RenderBench, AdaptiveHeadless/16).
            if (lastBatch_.capacity() > positions.capacity())
                positions.swap(lastBatch_);
            std::vector<Vector2>().swap(lastBatch_);
            PrepareRunningSums(Element(0));
            const std::uint64_t most = BatchSize(samplesPerThread);
            Logstream::Out() << "attempting: " << most << std::endl;
            MapNewPassStorage(most);
            placer.emplace(sampler_, PassPlacementsFor(most), positions, most);
            Logstream::Out() << placer->Total() << " generated" << std::endl;
        } else {
            GenerateNewSamples();
        }
        if (positions.empty()) {
            finished = sampler_.finished;
            return !finished;
        }
    }
    if (!camera)
        return true;  // nothing to trace from; the positions wait for a camera

    Logstream::Out() << "Ray tracing..." << std::endl;
    const std::uint64_t n = placer ? placer->Total() : positions.size();
    // What the melt and the last update freed would stay resident in the workers' heaps beside
    // this pass's working memory: 16 MB at full HD (FrameBufferBench, Memory/1920/1080/512). It
    // goes back only once the logs and the pass come near the limit: a trim walks every heap and
    // what it gives back faults in again, and trimming after every pass had cost a sixth of a
    // render far below its limit (RenderBench, Headless/16: ratio 1.36 to 1.55).
    bool nearLimit = false;
    if (sampleMemoryLimitBytes) {
        const std::uint64_t working = PassWorkingBytes(n);
        MeltIfOverLimit(working);
        // The chunks the melt freed keep pages only for what the limit leaves beside the logs
        // and this pass's working memory.
        const std::uint64_t used = store_.GetBytes() + working;
        store_.GiveBackSpareBeyond(*sampleMemoryLimitBytes > used ? *sampleMemoryLimitBytes - used
                                                                   : 0);
        nearLimit = store_.GetBytes() + working > *sampleMemoryLimitBytes / 2;
        if (nearLimit)
            ReturnFreedHeap();
    }
    std::vector<Vector2> remaining;
    // Workers take runs of positions (PassRuns). Each four positions of the batch, from its
    // first, make one packet, and what they leave (rays of other octants) is traced alone: a ray
    // traced alone can hit a few ulps from where it hits in a packet, and rays that had waited
    // for the worker's next run, whichever that was, changed a few samples with the team and the
    // schedule.
    const PassRuns runs(n, GetMaxThreads());
    // With a placer the render thread holds the copying until it has mapped the logs' new
    // pages, which reads the logs' sizes.
    PassRecords records(PassRecordsFor(n), runs, store_, placer.has_value());
    if (Globals::showElements)
        records.elements.resize(std::size_t(n));
    const std::shared_ptr<PassAttach> attach = BeginAttach();
    const std::uint64_t bands = attach ? store_.BandCount() : 0;
    {
        SampleTracer tracer(context, records);
        const ImagePlaneSamplesHelper::Progress progress = sampler_.GetProgress(n, n);
        const float done = progress.done;
        const float total = progress.total;
        if (total > 0)
            Globals::progressPercent = static_cast<std::int32_t>(done * 100 / total);
        const SafeScopedProgressUpdate scope(Globals::frameBufferUpdateProgress, "Ray tracing", n);
        const auto traceRun = [&](unsigned long r) {
            const std::uint64_t runBegin = runs.Begin(r);
            const std::uint64_t runEnd = runs.End(r);
            if (placer)
                placer->Take(runBegin, runEnd);
            for (std::uint64_t i = runBegin; i < runEnd; ++i) {
                tracer.Step(*camera, positions[i], i);
                if (i % SafeScopedProgressUpdate::Interval == 0 && total > 0 &&
                    Globals::frameBufferUpdateProgress)
                    Globals::progressPercent =
                        static_cast<std::int32_t>((done + static_cast<float>(i)) * 100 / total);
                scope.Report(i);
                if ((i + 1) % PacketRays == 0)
                    tracer.EndPacket();
            }
            tracer.EndPacket();
            records.RunTraced(r);
        };
        // The loop's last tasks attach the pass's samples, a band each, once every run is in
        // the logs: the workers that run out of runs wait for the last ones there. A loop of
        // their own after the pass had been one more wake-up of the team in every pass
        // (RenderBench, AdaptiveHeadless/16: 25 of some 120 loops a render).
        const auto traceOrAttach = [&](unsigned long task) {
            if (task >= runs.Count()) {
                if (records.WaitForCopies()) {
                    const std::size_t band = std::size_t(task - runs.Count());
                    AttachBand(*attach, band, records.firstNew[band]);
                }
                return;
            }
            try {
                traceRun(task);
            } catch (...) {
                records.RunFailed();
                throw;
            }
        };
        const std::uint64_t tasks = runs.Count() + bands;
        try {
            if (placer)
                ParallelForDynamicBeside(0, tasks, traceOrAttach, [&] {
                    // The pages of the log chunks the pass's copies will take, before any copy.
                    try {
                        store_.MapAhead(placer->BandCounts(store_));
                    } catch (...) {
                        records.RunFailed();
                        throw;
                    }
                    records.LetCopy();
                    // Short of memory, the map makes them and fails the render as before: a
                    // throw here would come after the pixels took the pass's samples.
                    try {
                        sampler_.MakeMapGridsAhead();
                    } catch (const std::bad_alloc&) {
                    }
                });
            else
                ParallelForDynamic(0, tasks, 1, traceOrAttach);
        } catch (...) {
            // The pixels never took them.
            records.Unappend();
            throw;
        }
        Logstream::Out() << "Ray tracing... done" << std::endl;
        // The leftovers wait in batch order, as they were placed, whichever worker met them.
        std::vector<std::uint64_t> untaken;
        for (const ThreadLists& thread : tracer.lists)
            untaken.insert(untaken.end(), thread.untaken.begin(), thread.untaken.end());
        std::sort(untaken.begin(), untaken.end());
        for (const std::uint64_t i : untaken)
            remaining.push_back(positions[i]);
    }
    placer.reset();
    if (nearLimit)
        ReturnFreedHeap();
    CountDroppedSamples(records.dropped);
    if (attach)
        EndAttach(*attach);
    finished = remaining.empty() && sampler_.finished;
    diagFrameBufferSampleCount += positions.size() - remaining.size();
    // The next batch is placed in this one's storage (see above): a new vector for every batch
    // had been mapped and faulted in on the render thread before the workers could start
    // (RenderBench, Headless/16).
    lastBatch_.swap(positions);
    positions.assign(remaining.begin(), remaining.end());
    return !finished;
}

} // namespace Vorel
