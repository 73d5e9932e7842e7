#pragma once

#include "core/Vector2.h"

#include <cstddef>

namespace Vorel {

// The image plane's Poisson disk, PoissonDisk(1, 512, 1) placed offline: its points in order and
// the radius it ended at. Placed when first used, the set kept every worker of a process's first
// pass waiting while one thread threw 174,000 darts (3 to 7 ms: RenderBench, Headless/1, first
// iteration). A test places it again and compares the two bit for bit.
constexpr std::size_t PoissonDiskTableCount = 512;
extern const Point2 PoissonDiskTablePoints[PoissonDiskTableCount];
extern const float PoissonDiskTableRadius;

} // namespace Vorel
