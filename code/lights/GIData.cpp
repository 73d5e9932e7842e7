/*
 * Runs the global illumination of a render from photons to light cuts. GenerateGI traces the
 * photons, builds the virtual-lights tree over them and creates the buffer that makes cuts from
 * that tree, each step needing the one before. Shading points then ask the buffer for cuts, and
 * Collapse trims them between passes. Until a buffer exists, lookups give nothing, while
 * resolution and subsampling are remembered for its construction.
 */
#include "lights/GIData.h"

#include "core/Globals.h"
#include "core/Logstream.h"
#include "core/Parallel.h"
#include "lights/LightRayBuffer.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

namespace Vorel {

namespace {

// A photon, its pointer in the store and its share of the virtual-lights tree: about 675 bytes
// in LightCutBench (BM_GenerateGI, bytes_per_photon).
constexpr std::uint64_t BytesPerPhoton = 700;
// The limit the frame buffer takes when the trace options leave it to the renderer.
constexpr std::uint64_t AutomaticMemoryLimit = 2147483648ull;

// What the trace options allow; none when they lift the limit. A manual limit is that many
// megabytes, 0 too, as the frame buffer reads it.
std::optional<std::uint64_t> MemoryLimitBytes() {
    const RenderSettings& settings = Globals::GetRenderSettings();
    if (settings.IsUnlimitedMemoryLimit())
        return std::nullopt;
    // Widened to 64 bits before the product, so a limit of 4096 gives 4294967296 bytes instead of
    // wrapping to 0 in 32 bits.
    if (settings.IsManualMemoryLimit())
        return std::uint64_t(settings.GetManualMemoryLimit()) * 1048576u;
    return AutomaticMemoryLimit;
}

} // namespace

std::uint64_t GIData::ClampVirtualLights(std::uint64_t photonsToUse) {
    // 0 becomes 1 and 100000 becomes 65536.
    return std::clamp<std::uint64_t>(photonsToUse, 1, MaxVirtualLightsPerSample);
}

// The list of lights is held by reference, so it must outlive this object. The allocators are
// sized once, here, and later indexed by thread number.
GIData::GIData(const std::vector<LightNode*>& lights, bool collapseCuts)
    : lights_(lights), collapseCuts_(collapseCuts), lightSampleAllocators_(GetMaxThreads()) {}

GIData::~GIData() {
    buffer_.reset();
}

bool GIData::GeneratePhotons(std::uint64_t photonPaths) {
    isShortOfMemory_ = false;
    LightRayBuffer emitter(lights_);
    hasNothingToEmit_ = emitter.GetEmitters().empty();
    if (hasNothingToEmit_) {
        failureReason_ = "no light emits photons";
        return false;
    }
    // With 10 emitters, 9 paths are refused and 10 go ahead.
    if (photonPaths < emitter.GetEmitters().size()) {
        failureReason_ = "too few photon paths (" + std::to_string(photonPaths) + ") for " +
                         std::to_string(emitter.GetEmitters().size()) + " emitting lights";
        return false;
    }
    const std::optional<std::uint64_t> limit = MemoryLimitBytes();
    // The automatic limit allows 2147483648 / 700 = 3067833 photons; a manual limit of 0 allows
    // none.
    const std::uint64_t maxPhotons = limit ? *limit / BytesPerPhoton : UINT64_MAX;
    if (emitter.GenerateRays(photons_, photonPaths, allocator_, maxPhotons))
        return true;
    // Reading *limit below relies on this stop being reported only under a set limit; without one
    // the cap is UINT64_MAX. An abort is told apart from want of memory, so it leaves
    // isShortOfMemory_ false.
    if (emitter.StoppedAtPhotonLimit()) {
        failureReason_ = "the photons of " + std::to_string(photonPaths) +
                         " paths would pass the memory limit of " + std::to_string(*limit) +
                         " bytes";
        isShortOfMemory_ = true;
    } else if (Globals::isAborted) {
        failureReason_ = "aborted";
    } else {
        failureReason_ = "out of memory";
        isShortOfMemory_ = true;
    }
    return false;
}

bool GIData::GenerateGI(std::uint64_t photonPaths, std::uint64_t photonsToUse) {
    failureReason_.clear();
    if (!GeneratePhotons(photonPaths)) {
        // Having no emitters counts as success, so the reason GeneratePhotons left is cleared too.
        if (!hasNothingToEmit_)
            return false;
        failureReason_.clear();
        return true;
    }
    // Short of memory, GI fails and the render goes on with direct light.
    try {
        tree_.SetPhotons(photons_);
        tree_.BuildHierarchy(Globals::GetSceneDiagonalLength());
        if (!tree_.GetRoot()) {
            failureReason_ = Globals::isAborted ? "aborted" : "no photon was stored";
            return false;
        }
        buffer_ = std::make_unique<GIBuffer>(tree_, width_, height_, std::int32_t(subsampling_),
                                             lightSampleAllocators_);
        buffer_->SetSubsampling(std::int32_t(subsampling_));
        // The buffer starts with a maximum of 0 virtual lights, so this is set before the buffer
        // is published below.
        buffer_->SetMaxVirtualLights(ClampVirtualLights(photonsToUse));
    } catch (const std::bad_alloc&) {
        // The allocation may have failed after the buffer was assigned, so a half-configured one
        // is dropped.
        buffer_.reset();
        failureReason_ = "out of memory";
        isShortOfMemory_ = true;
        return false;
    }
    // Reached only once every step has succeeded, so a failed run does not publish its buffer.
    generated_ = true;
    giBuffer_ = buffer_.get();
    return true;
}

void GIData::SetResolution(std::uint32_t width, std::uint32_t height) {
    width_ = width;
    height_ = height;
    if (buffer_)
        buffer_->SetResolution(width, height);
}

void GIData::SetSubsampling(std::uint32_t subsampling) {
    subsampling_ = subsampling;
    if (buffer_)
        buffer_->SetSubsampling(std::int32_t(subsampling));
}

// Unlike the resolution, the count is not stored: before generation this does nothing, and
// GenerateGI's photonsToUse decides.
void GIData::SetNumVirtualLightsPerSample(std::uint64_t count) {
    if (buffer_)
        buffer_->SetMaxVirtualLights(ClampVirtualLights(count));
}

LightCutBase* GIData::GetVirtualLightsSet(const Ray& eyeRay, const Point& point,
                                          const Normal& normal, float directIntensity,
                                          LitMaterial::Sample& sample, Context& context) {
    if (!buffer_)
        return nullptr;
    // The buffer keeps ownership of the cut. One made for this point alone lasts only until the
    // next Collapse, so the pointer must not be kept across passes.
    return buffer_->GetOrCreateLightCut(eyeRay, point, normal, directIntensity, sample, context);
}

void GIData::GetVirtualLightsData(std::vector<VirtualLightData>& out, const Point& point,
                                  const Normal& normal) const {
    // Without a buffer, out is left as it was. The qualifier reaches the free function, which this
    // method's name would otherwise hide.
    if (buffer_)
        Vorel::GetVirtualLightsData(out, *buffer_, point, normal);
}

void GIData::Collapse() {
    if (!buffer_)
        return;
    // Interactive GI keeps its cached cuts open for colour updates; the cuts of single points
    // are never found again in either mode.
    if (collapseCuts_)
        buffer_->Collapse();
    else
        buffer_->DropOwnCuts();
    // The cache is only a saving: past the memory limit it starts again.
    const std::optional<std::uint64_t> limit = MemoryLimitBytes();
    // Measured after the trimming above, so cuts just released do not count. Only the cuts are
    // weighed here; GeneratePhotons applies the same limit to the photons separately.
    const std::uint64_t held = buffer_->GetHeldBytes();
    if (limit && held > *limit) {
        Logstream::Out() << "GI light cuts took " << held << " bytes, past the memory limit of "
                         << *limit << " bytes: dropping " << buffer_->GetNumCuts()
                         << " cached cuts" << std::endl;
        buffer_->HardCleanLightCuts();
    }
}

void GIData::UpdateColours() {
    // The tree stands over these photons, so they take their new colours first.
    photons_.UpdateLights();
    tree_.UpdateColours();
}

std::uint64_t GIData::GetNumSamples() const {
    return buffer_ ? buffer_->GetNumLightSamples() : 0;
}

SampleAllocator& GIData::GetGILightSamplesAllocator() {
    // Each worker gets the allocator of its own thread number, which must be below the thread
    // count at construction.
    return lightSampleAllocators_[GetThreadNum()];
}

GIData* GIData::Published() {
    return dynamic_cast<GIData*>(Globals::giData.get());
}

} // namespace Vorel
