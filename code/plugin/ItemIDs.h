#pragma once

#include <cstdint>

namespace KorvaneRubyExtension {

// The plug-in's shared item-id counter. It starts at 65536, as after a cleared scene, also when
// the module loads: lower ids belong to the renderer's roots and to ids the scripts choose.
std::uint32_t TakeNextItemID();
// Also forgets every id that OwnItemIDFor has handed out.
void RestartItemIDs();
// How many restarts there have been: an id taken before the last one may name another item now.
std::uint64_t ItemIDRestarts();

// The id of an item the plug-in makes for itself under an id the host object names (the
// lighting presets' sun, sky, ground ...): 0 stays 0, for no item; any other host id gets a
// fresh id from the counter the first time it is seen, and keeps it until the counter restarts.
// So such an item can never take the place of one a script sent under an id of its own, and a
// later call still reaches the items of the one before.
std::uint32_t OwnItemIDFor(std::uint32_t hostId);

} // namespace KorvaneRubyExtension
