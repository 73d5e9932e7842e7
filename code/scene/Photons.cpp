#include "scene/Photons.h"

#include "scene/LightPhotonSample.h"
#include "scene/Photon.h"
#include "scene/SampleAllocator.h"

#include <algorithm>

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

namespace {

// Room for more entries, growing geometrically: a store joined job after job copies each
// pointer a bounded number of times.
template <class Vector> void MakeRoom(Vector& entries, std::size_t more) {
    if (entries.capacity() - entries.size() < more)
        entries.reserve(std::max(entries.size() + more, 2 * entries.capacity()));
}

} // namespace

void Photons::TakeAll(Photons& other) {
    // Both grow before either takes anything, so a failed allocation leaves both stores whole.
    MakeRoom(photons_, other.photons_.size());
    MakeRoom(lightSamples_, other.lightSamples_.size());
    photons_.insert(photons_.end(), other.photons_.begin(), other.photons_.end());
    other.photons_.clear();
    lightSamples_.insert(lightSamples_.end(), other.lightSamples_.begin(),
                         other.lightSamples_.end());
    other.lightSamples_.clear();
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
