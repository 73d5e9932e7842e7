#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace Vorel {

class LightPhotonSample;
class Photon;
class SampleAllocator;

// The photon store of one global-illumination generation. It owns its photons and the light
// photon samples they point at; the samples are freed after the photons. Photons are only
// appended (through Context::AddPhoton, under the process-wide photon mutex, or a whole store
// at a time), in the order paths stored them.
class Photons {
public:
    Photons() = default;
    Photons(const Photons&) = delete;
    Photons& operator=(const Photons&) = delete;
    ~Photons();

    void Append(std::unique_ptr<Photon> photon);
    // The store frees sample through allocator once its photons are gone.
    void AdoptLightSample(LightPhotonSample* sample, SampleAllocator& allocator);
    // Appends every photon and light photon sample of other, in its order, and empties it; a
    // failed allocation leaves both stores as they were.
    void TakeAll(Photons& other);
    // Recomputes every photon's colour from its light's current photon colour.
    void UpdateLights();
    // Frees every photon and light photon sample.
    void Clear();

    const std::vector<Photon*>& GetPhotons() const { return photons_; }
    std::size_t size() const { return photons_.size(); }
    bool empty() const { return photons_.empty(); }
    std::size_t LightSampleCount() const { return lightSamples_.size(); }

private:
    std::vector<Photon*> photons_;
    std::vector<std::pair<LightPhotonSample*, SampleAllocator*>> lightSamples_;
};

} // namespace Vorel
