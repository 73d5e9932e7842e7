#include "lights/LightRayBuffer.h"

#include "core/Globals.h"
#include "core/Parallel.h"
#include "core/ThreadRandomGen.h"
#include "scene/Context.h"
#include "scene/LightNode.h"
#include "scene/LightPhotonSample.h"
#include "scene/Photons.h"
#include "scene/SampleAllocator.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

namespace Vorel {

namespace {

// Marks photon paths among the tasks that key random streams.
constexpr std::uint32_t PhotonPathStreams = 0x50480001u;
// Paths per job: enough to keep the team's hand-out and the per-job stores out of the profile,
// few enough that the last jobs of the loop balance the workers.
constexpr std::uint64_t PathsPerJob = 64;
constexpr std::uint64_t JobsPerRound = LightRayBuffer::PathsPerRound / PathsPerJob;
static_assert(JobsPerRound * PathsPerJob == LightRayBuffer::PathsPerRound);

// Frees a path's light photon sample unless the store took it.
struct LightSampleGuard {
    LightPhotonSample* sample;
    SampleAllocator& allocator;
    ~LightSampleGuard() {
        if (sample)
            sample->Delete(allocator);
    }
};

} // namespace

LightRayBuffer::LightRayBuffer(const std::vector<LightNode*>& lights) {
    for (LightNode* light : lights)
        if (light && light->IsPhotonEmitter())
            emitters_.push_back(light);
}

std::uint64_t LightRayBuffer::PathStreamKey(std::uint64_t path) {
    return RandomStream::Key(GetRandomStreamSeed(), PhotonPathStreams, path);
}

void LightRayBuffer::TracePath(const LightNode& light, std::uint64_t path, Photons& store,
                               SampleAllocator& allocator) {
    const ScopedRandomStreams streams(PathStreamKey(path));
    std::optional<PhotonRay> ray = light.GetRandomPhotonRayInWorldSpace(allocator);
    if (!ray)
        return;
    LightSampleGuard source{ray->source, allocator};
    const std::size_t before = store.size();
    WorldSpaceSample* root = nullptr;
    {
        Context context(store, allocator);
        ray->parentSample = nullptr;
        context.Trace(*ray, nullptr, root);
    }
    if (root)
        root->DeleteTree(allocator);
    if (store.size() != before) {
        LightPhotonSample* kept = source.sample;
        source.sample = nullptr;
        store.AdoptLightSample(kept, allocator);
    }
}

bool LightRayBuffer::GenerateRays(Photons& store, std::uint64_t paths,
                                  SampleAllocator& allocator, std::uint64_t maxPhotons) {
    stoppedAtPhotonLimit_ = false;
    if (emitters_.empty())
        return false;
    const std::uint64_t perLight = paths / emitters_.size();
    const std::uint64_t total = perLight * emitters_.size();
    for (LightNode* light : emitters_)
        light->SetNumPhotonSamples(perLight);
    const std::uint64_t jobs = (total + PathsPerJob - 1) / PathsPerJob;
    std::atomic<std::uint64_t> stored{store.size()};
    std::atomic<bool> stop{false};
    try {
        // Each job of a round fills a store of its own; the round's stores join the pass's store
        // in path order when the round ends.
        const auto stores = std::make_unique<Photons[]>(std::min(jobs, JobsPerRound));
        for (std::uint64_t round = 0; round < jobs; round += JobsPerRound) {
            if (Globals::isAborted || stop.load())
                break;
            const std::uint64_t roundJobs = std::min(JobsPerRound, jobs - round);
            ParallelForDynamic(0, roundJobs, 1, [&](unsigned long index) {
                const std::uint64_t first = (round + index) * PathsPerJob;
                const std::uint64_t last = std::min(total, first + PathsPerJob);
                Photons& own = stores[index];
                try {
                    for (std::uint64_t path = first; path < last; ++path) {
                        // During GI only a quit raises the abort, and it is seen within a path
                        // per worker; new changes and a cancel are held back until the whole
                        // pass has ended.
                        if (Globals::isAborted || stop.load(std::memory_order_relaxed))
                            return;
                        const std::size_t before = own.size();
                        TracePath(*emitters_[path / perLight], path, own, allocator);
                        // The path count comes from the wire: it must not take the machine's
                        // memory.
                        const std::uint64_t added = own.size() - before;
                        if (stored.fetch_add(added, std::memory_order_relaxed) + added >
                            maxPhotons)
                            stop.store(true, std::memory_order_relaxed);
                    }
                } catch (...) {
                    stop.store(true, std::memory_order_relaxed);
                    throw;
                }
            });
            if (Globals::isAborted || stop.load())
                break;
            for (std::uint64_t index = 0; index < roundJobs; ++index)
                store.TakeAll(stores[index]);
        }
        const bool overLimit = stored.load() > maxPhotons;
        if (Globals::isAborted || overLimit) {
            store.Clear();
            stoppedAtPhotonLimit_ = overLimit;
            return false;
        }
    } catch (const std::bad_alloc&) {
        store.Clear();
        return false;
    } catch (...) {
        store.Clear();
        throw;
    }
    return perLight != 0;
}

} // namespace Vorel
