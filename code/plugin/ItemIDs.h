#pragma once

#include <cstdint>

namespace KorvaneRubyExtension {

// The plug-in's shared item-id counter. It starts at 65536, as after a cleared scene, also when
// the module loads: lower ids belong to the renderer's roots and to ids the scripts choose.
std::uint32_t TakeNextItemID();
void RestartItemIDs();
// How many restarts there have been: an id taken before the last one may name another item now.
std::uint64_t ItemIDRestarts();

} // namespace KorvaneRubyExtension
