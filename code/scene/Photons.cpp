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
