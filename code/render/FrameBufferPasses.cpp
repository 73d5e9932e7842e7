// One progressive pass: positions from the adaptive sampler become eye rays traced four at a time
// on every worker, and each new frame-buffer sample is collapsed right after its packet was
// traced, so that only the trees of at most three samples per worker are alive at any time. Once
// the batch is traced, its samples join their pixels in batch order, one worker per band of rows.

#include "render/FrameBuffer.h"

#include "core/Globals.h"
#include "core/Logstream.h"
#include "core/NormalizedDeviceCoordinate.h"
#include "core/Parallel.h"
#include "materials/CommonOriginsRayQuadBuilder.h"
#include "materials/RayQuadBuilder.h"
#include "render/FrameBufferSample.h"
#include "render/FrameBufferUpdateProgress.h"
#include "scene/Camera.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/SampleAllocator.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

namespace Vorel {

namespace {

constexpr std::uint64_t StartSamplesPerThread = 500;

// The samples of one batch by their place in it, whichever worker traced them. A pixel's display
// colour is a sum over its samples in the order they joined it, and the next pass's map reads
// that colour: joined as the workers finished them, the same seed gave colours a bit apart, and
// now and then another map, from run to run and from team to team.
class BatchSamples {
public:
    BatchSamples(std::uint64_t count, std::uint64_t imageWidth, std::uint64_t imageHeight)
        : samples_(count, nullptr), rows_(count, 0), width_(imageWidth), height_(imageHeight) {}

    // Workers, each for indices of its own.
    void Put(std::uint64_t index, FrameBufferSample* sample) {
        samples_[index] = sample;
        rows_[index] = std::uint32_t(
            NormalizedDeviceCoordinatesToPixel(
                NormalizedDeviceCoordinate(sample->position.x, sample->position.y), width_,
                height_)
                .y);
    }
    // A sample deleted before it joined its pixel.
    void Drop(std::uint64_t index) { samples_[index] = nullptr; }

    // Every sample kept joins its pixel, in batch order within the pixel. Bands of rows go to
    // the workers; a sample's pixel lies in one band, so no two workers append to one pixel.
    void AttachAll(FrameBuffer& frameBuffer) const {
        if (height_ == 0)
            return;
        const std::uint64_t bands = std::min<std::uint64_t>(height_, GetMaxThreads() * 4);
        const auto bandOf = [&](std::uint32_t row) {
            return std::min<std::uint64_t>(row, height_ - 1) * bands / height_;
        };
        std::vector<std::uint64_t> starts(bands + 1, 0);
        for (std::size_t i = 0; i < samples_.size(); ++i)
            if (samples_[i])
                ++starts[bandOf(rows_[i]) + 1];
        for (std::uint64_t b = 0; b < bands; ++b)
            starts[b + 1] += starts[b];
        std::vector<std::uint64_t> next(starts.begin(), starts.end() - 1);
        std::vector<FrameBufferSample*> byBand(starts[bands]);
        for (std::size_t i = 0; i < samples_.size(); ++i)
            if (samples_[i])
                byBand[next[bandOf(rows_[i])]++] = samples_[i];
        ParallelFor(0, bands, [&](unsigned long b) {
            for (std::uint64_t k = starts[b]; k < starts[b + 1]; ++k)
                frameBuffer.AddSample(byBand[k]);
        });
    }

private:
    std::vector<FrameBufferSample*> samples_;
    std::vector<std::uint32_t> rows_;
    std::uint64_t width_, height_;
};

class ThreadContext {
public:
    ThreadContext(const Context& prototype, FrameBuffer& owner, BatchSamples& batchSamples)
        : context(prototype), builder(context), commonBuilder(context), frameBuffer(owner),
          batch(batchSamples), heap(SampleAllocator::NewSampleHeap()) {
        // Each new light cut is collapsed at once: the pass keeps no cut beyond its sample.
        context.fullDetail = false;
    }
    ~ThreadContext() {
        builder.Flush();
        commonBuilder.Flush();
        FinishPending();
        if (dropped)
            frameBuffer.CountDroppedSamples(dropped);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    void FinishPending() {
        for (int i = 0; i < pendingCount; ++i) {
            FrameBufferSample* const sample = pending[i];
            // Only a traced and coloured sample can be judged; its ray is done with it.
            sample->UpdateColours();
            if (!sample->dirty && !sample->HasFiniteColours()) {
                batch.Drop(pendingIndices[i]);
                delete sample;
                ++dropped;
                continue;
            }
            sample->Collapse();
        }
        pendingCount = 0;
    }

    Context context;
    FrameBufferSample* pending[4] = {};
    std::uint64_t pendingIndices[4] = {};
    RayQuadBuilder<PrimaryEyeRay> builder;
    CommonOriginsRayQuadBuilder<PrimaryEyeRay> commonBuilder;
    int pendingCount = 0;
    // Samples of a non-finite colour this worker dropped in this pass.
    std::uint64_t dropped = 0;
    FrameBuffer& frameBuffer;
    BatchSamples& batch;
    // Each sample holds a share of its heap from creation to collapse. One heap per worker
    // keeps those counts off a line that every worker writes (FrameBufferBench, Sampling).
    std::shared_ptr<Heap> heap;
};

// What one worker keeps for itself during a pass, a cache line apart from the next worker's:
// with the vectors side by side, every append moved a line between cores and a pass ran at a
// twentieth of the plain packet loop's rate (FrameBufferBench, Sampling).
struct alignas(64) ThreadLists {
    // Batch indices of the positions not traced because the pass was aborted.
    std::vector<std::uint64_t> untaken;
    // Traced or queued samples whose colours are not brought up to date yet.
    std::vector<FrameBufferSample*> unfinished;
};

class SampleTracer {
public:
    SampleTracer(const Context& prototype, FrameBuffer& owner, BatchSamples& batchSamples)
        : lists(GetMaxThreads()), frameBuffer(owner) {
        for (unsigned long t = 0; t < GetMaxThreads(); ++t)
            threads.push_back(std::make_unique<ThreadContext>(prototype, owner, batchSamples));
    }
    // On the render thread after the loop: the rays still queued are traced alone, the samples
    // still unfinished coloured, then the last groups judged and collapsed.
    ~SampleTracer() {
        for (auto& thread : threads) {
            thread->builder.Flush();
            thread->commonBuilder.Flush();
        }
        for (ThreadLists& thread : lists)
            for (FrameBufferSample* sample : thread.unfinished)
                sample->UpdateColours();
        threads.clear();
    }

    void Step(const Camera& camera, const Vector2& position, std::uint64_t index) {
        const std::uint32_t t = GetThreadNum();
        ThreadLists& own = lists[t];
        if (Globals::isAborted) {
            own.untaken.push_back(index);
            return;
        }
        ThreadContext& thread = *threads[t];
        FrameBufferSample* sample;
        if (Globals::showElements)
            sample = new RenderElementsFrameBufferSample(position.x, position.y, thread.heap);
        else
            sample = new BeautyFrameBufferSample(position.x, position.y, thread.heap);
        PrimaryEyeRay ray = camera.GenerateRay(position.x, position.y);
        ray.parentSample = sample;
        ray.frameBufferSample = sample;
        ray.resultSlot = &sample->child;
        thread.batch.Put(index, sample);
        own.unfinished.push_back(sample);
        const bool traced = camera.HasCommonOrigin() ? thread.commonBuilder.Add(ray)
                                                     : thread.builder.Add(ray);
        if (traced) {
            for (FrameBufferSample* done : own.unfinished)
                done->UpdateColours();
            own.unfinished.clear();
        }
        thread.pendingIndices[thread.pendingCount] = index;
        thread.pending[thread.pendingCount++] = sample;
        if (thread.pendingCount == 4)
            thread.FinishPending();
    }

    std::vector<ThreadLists> lists;
    FrameBuffer& frameBuffer;
    std::vector<std::unique_ptr<ThreadContext>> threads;
};

// The positions of a new batch, placed by the sampler while the workers trace: the render thread
// places them in runs from the start of the loop, and a worker that reaches positions not placed
// yet places the next ones itself, one thread at a time, while the others trace what is placed.
// The sampler gives the same sequence as when the whole batch was
// placed before tracing, since nothing a pass does changes what the sampler reads between the
// first and the last position of a batch: within a batch its generator only counts pixels and
// spends its own sampling map. (The first position of a batch may start the sampler's next pass,
// which rebuilds that map on the worker team from the image: it is placed before the loop.)
// Placing had been a fifth to a quarter of a pass, run before the workers started
// (FrameBufferBench, Sampling); placed by the workers alone, it still kept them from tracing for
// a tenth of a pass at 16 samples per pixel, half of that waiting for each other's runs
// (RenderBench, Headless/16).
class BatchPlacer {
public:
    // Places the first position on the calling thread; Total() is 0 when there is none.
    BatchPlacer(ImagePlaneSamplesHelper& sampler, std::vector<Vector2>& batch, std::uint64_t most)
        : sampler_(sampler), batch_(batch) {
        batch_.clear();
        Vector2 first;
        if (most == 0 || !sampler_.Next(first))
            return;
        // The generators count exactly the positions they have left.
        total_ = std::min<std::uint64_t>(most, 1 + sampler_.generator->GetNoSamplesRemaining());
        batch_.resize(std::size_t(total_));
        batch_[0] = first;
        placed_.store(1, std::memory_order_relaxed);
    }
    // Places the rest if no worker needed it (an aborted pass keeps the whole batch), and
    // trims the batch to what was placed.
    ~BatchPlacer() {
        PlaceUpTo(total_);
        batch_.resize(std::size_t(placed_.load(std::memory_order_relaxed)));
    }
    BatchPlacer(const BatchPlacer&) = delete;
    BatchPlacer& operator=(const BatchPlacer&) = delete;

    std::uint64_t Total() const { return total_; }

    // Any thread: afterwards positions [0, end) are placed, or the sampler ran out first.
    // Answers how many are placed. While another thread places, this one sleeps until that
    // thread lets go, rather than queueing for the lock, which the placing thread may take again
    // at once.
    std::uint64_t PlaceUpTo(std::uint64_t end) {
        for (;;) {
            const std::uint64_t released = releases_.load();
            const std::uint64_t placed = placed_.load();
            if (placed >= end || placed >= total_ || exhausted_.load())
                return placed;
            std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
            if (!lock.owns_lock()) {
                WaitForRelease(released);
                continue;
            }
            PlaceRun(end);
            lock.unlock();
            Release();
        }
    }

    // The render thread, beside the workers: the whole batch, a run at a time.
    void PlaceAll() {
        std::uint64_t placed = placed_.load(std::memory_order_acquire);
        while (placed < total_ && !exhausted_.load(std::memory_order_acquire))
            placed = PlaceUpTo(placed + Chunk);
    }

private:
    static constexpr std::uint64_t Chunk = 64;

    // Under mutex_.
    void PlaceRun(std::uint64_t end) {
        std::uint64_t placed = placed_.load(std::memory_order_relaxed);
        if (placed >= end || exhausted_.load(std::memory_order_relaxed))
            return;
        // Runs of positions, published together, keep the others' waits short.
        const std::uint64_t last = std::min(total_, std::max(end, placed + Chunk));
        for (; placed < last; ++placed)
            if (!sampler_.Next(batch_[std::size_t(placed)])) {
                exhausted_.store(true);
                break;
            }
        placed_.store(placed);
    }

    // Sequentially consistent with WaitForRelease: either the waiter sees this release, or
    // this sees the waiter and wakes it.
    void Release() {
        releases_.fetch_add(1);
        if (waiting_.load() == 0)
            return;
        { const std::lock_guard<std::mutex> lock(waitMutex_); }
        released_.notify_all();
    }

    void WaitForRelease(std::uint64_t seen) {
        waiting_.fetch_add(1);
        {
            // Bounded, since try_lock may fail with no holder to release: then the waiter
            // tries again a millisecond later.
            std::unique_lock<std::mutex> lock(waitMutex_);
            released_.wait_for(lock, std::chrono::milliseconds(1),
                               [&] { return releases_.load() != seen; });
        }
        waiting_.fetch_sub(1);
    }

    ImagePlaneSamplesHelper& sampler_;
    std::vector<Vector2>& batch_;
    std::uint64_t total_ = 0;
    std::mutex mutex_;
    std::atomic<std::uint64_t> placed_{0};
    std::atomic<bool> exhausted_{false};
    // How often mutex_ was let go after placing, and the threads waiting for that.
    std::atomic<std::uint64_t> releases_{0};
    std::atomic<int> waiting_{0};
    std::mutex waitMutex_;
    std::condition_variable released_;
};

} // namespace

void FrameBuffer::StartRandomProgressive() {
    finished = false;
    samplesPerThread = StartSamplesPerThread;
    positions.clear();
    sampler_.Initialise();
}

void FrameBuffer::GenerateNewSamples() {
    const std::uint64_t n = samplesPerThread * GetMaxThreads();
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
            const std::uint64_t most = samplesPerThread * GetMaxThreads();
            Logstream::Out() << "attempting: " << most << std::endl;
            placer.emplace(sampler_, positions, most);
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
    std::vector<Vector2> remaining;
    BatchSamples batchSamples(n, pixels_.width, pixels_.height);
    {
        SampleTracer tracer(context, *this, batchSamples);
        const float passes = static_cast<float>(sampler_.passesRemaining);
        const auto inGenerator = static_cast<float>(sampler_.samplesInGenerator);
        // What the generator has left once the whole batch is placed.
        const std::uint64_t placedNow = placer ? 1 : n;
        const auto left = static_cast<float>(
            (sampler_.generator ? sampler_.generator->GetNoSamplesRemaining() : 0) -
            (n - placedNow));
        const float done = (7 - passes) * inGenerator - left - static_cast<float>(n);
        const float total = 7 * inGenerator;
        if (total > 0)
            Globals::progressPercent = static_cast<std::int32_t>(done * 100 / total);
        const SafeScopedProgressUpdate scope(Globals::frameBufferUpdateProgress, "Ray tracing", n);
        // Workers take runs of positions: one shared counter step per position kept every
        // worker waiting on its cache line (FrameBufferBench, Sampling). Each worker still gets
        // a dozen runs or more, so the pass ends evenly.
        const std::uint64_t run =
            std::clamp<std::uint64_t>(n / (std::uint64_t(GetMaxThreads()) * 16), 1, 64);
        const auto traceRun = [&](unsigned long r) {
            std::uint64_t end = std::min(n, (r + 1) * run);
            if (placer)
                end = std::min(end, placer->PlaceUpTo(end));
            for (std::uint64_t i = r * run; i < end; ++i) {
                tracer.Step(*camera, positions[i], i);
                if (i % SafeScopedProgressUpdate::Interval == 0 && total > 0 &&
                    Globals::frameBufferUpdateProgress)
                    Globals::progressPercent =
                        static_cast<std::int32_t>((done + static_cast<float>(i)) * 100 / total);
                scope.Report(i);
            }
        };
        const std::uint64_t runs = (n + run - 1) / run;
        if (placer)
            ParallelForDynamicBeside(0, runs, traceRun, [&] { placer->PlaceAll(); });
        else
            ParallelForDynamic(0, runs, 1, traceRun);
        Logstream::Out() << "Ray tracing... done" << std::endl;
        // The leftovers wait in batch order, as they were placed, whichever worker met them.
        std::vector<std::uint64_t> untaken;
        for (const ThreadLists& thread : tracer.lists)
            untaken.insert(untaken.end(), thread.untaken.begin(), thread.untaken.end());
        std::sort(untaken.begin(), untaken.end());
        for (const std::uint64_t i : untaken)
            remaining.push_back(positions[i]);
    }
    batchSamples.AttachAll(*this);
    placer.reset();
    finished = remaining.empty() && sampler_.finished;
    diagFrameBufferSampleCount += positions.size() - remaining.size();
    lastBatch_.swap(positions);
    positions = std::move(remaining);
    return !finished;
}

} // namespace Vorel
