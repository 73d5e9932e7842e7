#pragma once

#include <cstdint>
#include <optional>

namespace Vorel::Globals {

// The `seed` option: a fixed seed for the random generators and the image-plane samples, set
// once at start-up before the render and server threads run.
extern std::optional<std::uint32_t> randomSeed;

} // namespace Vorel::Globals
