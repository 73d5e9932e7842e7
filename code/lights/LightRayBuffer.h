#pragma once

#include <cstdint>
#include <vector>

namespace Vorel {

class LightNode;
class Photons;
class SampleAllocator;

// Shoots photon paths from the lights that emit them into a photon store, on the worker team.
// The paths are split evenly over the emitters, light after light; the remainder of the
// division is not shot. Path i draws from its own stream, fixed by the stream seed and i, and
// the store receives the photons in path order, so a seed gives the same photons in the same
// order on any number of workers.
class LightRayBuffer {
public:
    // Paths are traced in rounds of this many, and the pass holds a store per job of one round,
    // never one per job asked for: a request of 2^32 paths would take 3 GB of empty stores
    // before its first photon. A round is long enough that the workers' uneven ends at its
    // close cost little (PhotonBench, paths).
    static constexpr std::uint64_t PathsPerRound = 262144;

    // Keeps, in order, the lights of the list that emit photons.
    explicit LightRayBuffer(const std::vector<LightNode*>& lights);

    // Traces paths into store, taking every sample from allocator. Each path's samples are freed
    // once it is traced; the store adopts the light photon samples its photons point at. False
    // when no light gets a path, and, with the store emptied, when the render is aborted, memory
    // runs out or the store would hold more than maxPhotons.
    bool GenerateRays(Photons& store, std::uint64_t paths, SampleAllocator& allocator,
                      std::uint64_t maxPhotons = UINT64_MAX);
    // Whether the last GenerateRays stopped at maxPhotons.
    bool StoppedAtPhotonLimit() const { return stoppedAtPhotonLimit_; }

    const std::vector<LightNode*>& GetEmitters() const { return emitters_; }

    // The key of path's random streams under the current stream seed.
    static std::uint64_t PathStreamKey(std::uint64_t path);

private:
    static void TracePath(const LightNode& light, std::uint64_t path, Photons& store,
                          SampleAllocator& allocator);

    std::vector<LightNode*> emitters_;
    bool stoppedAtPhotonLimit_ = false;
};

} // namespace Vorel
