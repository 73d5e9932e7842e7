#pragma once

#include "core/GIDataBase.h"
#include "lights/GIBuffer.h"
#include "lights/VirtualLightsTree.h"
#include "materials/LightCutBase.h"
#include "scene/Photons.h"
#include "scene/SampleAllocator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vorel {

class LightNode;

// The global illumination of one render: the photon store, the virtual-lights tree over it, the
// buffer of cached light cuts, and the pass-through allocators that keep every GI sample out of
// the frame's sample memory (cached cuts outlive frame-buffer samples). Made, generated,
// adjusted and destroyed on the render thread while no pass traces; during a pass workers only
// read it, each through its own thread's allocator and cache.
class GIData : public GIDataBase, public VirtualLightsSource {
public:
    // The most virtual lights a cut may take: more would overflow the 32-bit refinement budget
    // and reserve gigabytes per shading point.
    static constexpr std::uint64_t MaxVirtualLightsPerSample = 65536;
    // photonsToUse brought into [1, MaxVirtualLightsPerSample].
    static std::uint64_t ClampVirtualLights(std::uint64_t photonsToUse);

    GIData(const std::vector<LightNode*>& lights, bool collapseCuts);
    GIData(const GIData&) = delete;
    GIData& operator=(const GIData&) = delete;
    // Buffer (and every cut), tree, photons, then the allocators they were made with.
    ~GIData() override;

    // Photons, tree and buffer; false (with GetFailureReason) when any step fails or is aborted.
    // A scene in which no light emits photons is no failure: true then, with nothing generated
    // and no buffer (HasNothingToEmit).
    bool GenerateGI(std::uint64_t photonPaths, std::uint64_t photonsToUse);
    bool GeneratePhotons(std::uint64_t photonPaths);
    bool HasNothingToEmit() const { return hasNothingToEmit_; }
    // Why the last generation failed, for the one log line of the caller.
    const std::string& GetFailureReason() const { return failureReason_; }
    // Whether it failed for want of memory (the trace options' limit or the machine's): the
    // render then lacks what the scene asked for, unlike a scene that has no photons to give.
    bool IsShortOfMemory() const { return isShortOfMemory_; }

    void SetResolution(std::uint32_t width, std::uint32_t height);
    void SetSubsampling(std::uint32_t subsampling);
    // Needs the buffer.
    void SetNumVirtualLightsPerSample(std::uint64_t count);
    LightCutBase* GetVirtualLightsSet(const Ray& eyeRay, const Point& point, const Normal& normal,
                                      float directIntensity, LitMaterial::Sample& sample,
                                      Context& context) override;
    void GetVirtualLightsData(std::vector<VirtualLightData>& out, const Point& point,
                              const Normal& normal) const;
    // Between passes: collapses the cached cuts when made with collapseCuts, drops the cuts
    // made for single points in either mode, and drops every cut when they pass the trace
    // options' memory limit.
    void Collapse();
    // Recolours photons and tree after light colours changed.
    void UpdateColours();
    std::uint64_t GetNumSamples() const;
    SampleAllocator& GetGILightSamplesAllocator();

    bool IsCollapsingCuts() const { return collapseCuts_; }
    std::uint32_t GetWidth() const { return width_; }
    std::uint32_t GetHeight() const { return height_; }
    std::uint32_t GetSubsampling() const { return subsampling_; }
    Photons& GetPhotons() { return photons_; }
    const VirtualLightsTree& GetTree() const { return tree_; }
    GIBuffer* GetBuffer() { return buffer_.get(); }
    const GIBuffer* GetBuffer() const { return buffer_.get(); }

    // The published data, or null when there is none (or it is another kind).
    static GIData* Published();

private:
    const std::vector<LightNode*>& lights_;
    bool collapseCuts_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t subsampling_ = 1;
    std::string failureReason_;
    bool isShortOfMemory_ = false;
    bool hasNothingToEmit_ = false;
    // Declared first so that they are destroyed last.
    PassThroughAllocator allocator_;
    std::vector<PassThroughAllocator> lightSampleAllocators_;
    Photons photons_;
    VirtualLightsTree tree_;
    std::unique_ptr<GIBuffer> buffer_;
};

} // namespace Vorel
