#include "core/Globals.h"

namespace Vorel::Globals {

// Constant-initialised, so tables built by static initialisers elsewhere read it safely.
std::optional<std::uint32_t> randomSeed;

} // namespace Vorel::Globals
