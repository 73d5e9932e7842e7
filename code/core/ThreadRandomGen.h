#pragma once

#include "core/RandomStream.h"

#include <cstdint>
#include <optional>

namespace Vorel {

// The calling worker's own generators (slot GetThreadNum()), valid for the life of the process.
// Each is used by its own thread only and is not locked. While a ScopedRandomStreams lives on
// the thread, they are its streams instead.
RandomNumberGenerator& GetThreadRandomGen();
// Two-dimensional.
RandomNumberGenerator& GetThreadSobolGen();

// Restarts every per-thread generator: generator i gets seed + i + 89726349, or clock() in place
// of the seed when none is given. The seed, or one from the clock, also becomes the stream seed.
// Only while no worker draws (between renders).
void GlobalResetRandomSeeds(std::optional<std::uint32_t> seed);

// What keys the streams of tasks (RandomStream::Key) in this run.
std::uint32_t GetRandomStreamSeed();

// While it lives, the calling thread's generators are the two streams of one task's key, so the
// task draws the same numbers whichever worker runs it. Scopes nest; each puts back what it hid.
class ScopedRandomStreams {
public:
    explicit ScopedRandomStreams(std::uint64_t key);
    ~ScopedRandomStreams();
    ScopedRandomStreams(const ScopedRandomStreams&) = delete;
    ScopedRandomStreams& operator=(const ScopedRandomStreams&) = delete;

    RandomStream& Random() { return random_; }
    SobolStream& Sobol() { return sobol_; }

private:
    RandomStream random_;
    SobolStream sobol_;
    ScopedRandomStreams* hidden_;
};

} // namespace Vorel
