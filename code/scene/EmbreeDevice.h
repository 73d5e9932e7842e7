#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

struct RTCDeviceTy;

namespace Vorel {

// A failure Embree reported: a clear failure of the scene build or query that asked for it.
class EmbreeError : public std::runtime_error {
public:
    explicit EmbreeError(const std::string& message) : std::runtime_error(message) {}
};

// The process's one Embree device, made at the first call with as many build threads as the
// worker team has (builds run while the team waits, so the two never run side by side). Throws
// EmbreeError when Embree cannot make it; the next call tries again.
RTCDeviceTy* GetEmbreeDevice();

// Throws EmbreeError naming what and Embree's reason when the last Embree call on this thread
// failed.
void CheckEmbree(const char* what);

// Bytes Embree holds for acceleration structures and buffers, as its memory monitor reports
// them: part of what the process uses beside its own counted allocations.
std::int64_t GetEmbreeBytesInUse();

} // namespace Vorel
