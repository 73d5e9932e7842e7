#pragma once

// Counts every heap allocation of the process that links HeapCount.cpp (it replaces the global
// operator new), so that a benchmark can read off how many its path makes.

namespace BenchHeap {

long long Allocations();

} // namespace BenchHeap
