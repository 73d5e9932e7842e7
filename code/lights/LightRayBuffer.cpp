#include "lights/LightRayBuffer.h"

#include "core/Globals.h"
#include "scene/Context.h"
#include "scene/LightNode.h"
#include "scene/LightPhotonSample.h"
#include "scene/Photons.h"
#include "scene/SampleAllocator.h"

#include <new>

namespace Vorel {

namespace {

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

void LightRayBuffer::TracePath(const LightNode& light, Photons& store,
                               SampleAllocator& allocator) {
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
    try {
        for (LightNode* light : emitters_) {
            light->SetNumPhotonSamples(perLight);
            for (std::uint64_t i = 0; i < perLight; ++i) {
                // A cancel waits for one path at most.
                if (Globals::isAborted) {
                    store.Clear();
                    return false;
                }
                TracePath(*light, store, allocator);
                // The path count comes from the wire: it must not take the machine's memory.
                if (store.size() > maxPhotons) {
                    store.Clear();
                    stoppedAtPhotonLimit_ = true;
                    return false;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        store.Clear();
        return false;
    } catch (...) {
        // The store may hold photons of the path whose light sample was just freed.
        store.Clear();
        throw;
    }
    return perLight != 0;
}

} // namespace Vorel
