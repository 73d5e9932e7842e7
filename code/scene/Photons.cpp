#include "scene/Photons.h"

#include "scene/LightPhotonSample.h"
#include "scene/Photon.h"
#include "scene/SampleAllocator.h"

namespace Vorel {

Photons::~Photons() {
    Clear();
}

void Photons::Append(std::unique_ptr<Photon> photon) {
    photons_.push_back(photon.get());
    photon.release();
}

void Photons::AdoptLightSample(LightPhotonSample* sample, SampleAllocator& allocator) {
    try {
        lightSamples_.emplace_back(sample, &allocator);
    } catch (...) {
        sample->Delete(allocator);
        throw;
    }
}

void Photons::TakeAll(Photons& other) {
    photons_.insert(photons_.end(), other.photons_.begin(), other.photons_.end());
    other.photons_.clear();
    lightSamples_.insert(lightSamples_.end(), other.lightSamples_.begin(),
                         other.lightSamples_.end());
    other.lightSamples_.clear();
}

void Photons::Reserve(std::size_t photons, std::size_t lightSamples) {
    photons_.reserve(photons);
    lightSamples_.reserve(lightSamples);
}

void Photons::UpdateLights() {
    for (Photon* photon : photons_)
        photon->UpdateLightColour();
}

void Photons::Clear() {
    for (Photon* photon : photons_)
        delete photon;
    photons_.clear();
    for (auto& [sample, allocator] : lightSamples_)
        sample->Delete(*allocator);
    lightSamples_.clear();
}

} // namespace Vorel
