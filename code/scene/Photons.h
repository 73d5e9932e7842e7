#pragma once

#include <vector>

namespace Vorel {

// Stand-ins for the global-illumination photon and photon store. The store owns its photons.
class Photon {
public:
    virtual ~Photon() = default;
};

class Photons {
public:
    Photons() = default;
    Photons(const Photons&) = delete;
    Photons& operator=(const Photons&) = delete;
    ~Photons() {
        for (Photon* photon : photons)
            delete photon;
    }

    std::vector<Photon*> photons;
};

} // namespace Vorel
