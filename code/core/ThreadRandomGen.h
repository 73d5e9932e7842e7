#pragma once

#include <cstdint>
#include <optional>

namespace Vorel {

class RandomGeneratorMersenne;
class RandomGeneratorSobol;

// The calling worker's own generators (slot GetThreadNum()), valid for the life of the process.
// Each is used by its own thread only and is not locked.
RandomGeneratorMersenne& GetThreadRandomGen();
// Two-dimensional.
RandomGeneratorSobol& GetThreadSobolGen();

// Restarts every per-thread generator: generator i gets seed + i + 89726349, or clock() in place
// of the seed when none is given. Only while no worker draws (between renders).
void GlobalResetRandomSeeds(std::optional<std::uint32_t> seed);

} // namespace Vorel
