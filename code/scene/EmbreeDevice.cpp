/*
 * Makes the process's Embree device on first use and turns Embree's error codes into exceptions.
 * When a call fails, OnError leaves the reason in a per-thread string, and CheckEmbree must run on
 * that same thread to find it and throw. A second callback keeps a running byte count that any
 * thread may read.
 */
#include "scene/EmbreeDevice.h"

#include "core/Parallel.h"

#include <embree3/rtcore.h>

#include <atomic>
#include <mutex>

namespace Vorel {

namespace {

std::atomic<std::int64_t> bytesInUse{0};
// Embree reports an error to the callback on the thread that made the failing call, then keeps
// its code for rtcGetDeviceError on that thread.
thread_local std::string lastReason;

const char* ErrorName(RTCError code) {
    switch (code) {
    case RTC_ERROR_NONE:
        return "no error";
    case RTC_ERROR_INVALID_ARGUMENT:
        return "invalid argument";
    case RTC_ERROR_INVALID_OPERATION:
        return "invalid operation";
    case RTC_ERROR_OUT_OF_MEMORY:
        return "out of memory";
    case RTC_ERROR_UNSUPPORTED_CPU:
        return "unsupported processor";
    case RTC_ERROR_CANCELLED:
        return "cancelled";
    default:
        return "unknown error";
    }
}

void OnError(void*, RTCError code, const char* reason) {
    lastReason =
        std::string(ErrorName(code)) + (reason && *reason ? std::string(": ") + reason : "");
}

// Embree passes a negative count when it frees, so the sum falls again; returning true lets an
// allocation go ahead.
bool OnMemory(void*, ssize_t bytes, bool) {
    bytesInUse.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

std::string TakeReason(RTCError code) {
    // The code's name stands in when no callback left a reason. Clearing keeps this text out of a
    // later error.
    std::string reason = lastReason.empty() ? ErrorName(code) : lastReason;
    lastReason.clear();
    return reason;
}

} // namespace

RTCDeviceTy* GetEmbreeDevice() {
    static std::mutex mutex;
    // Never released: scenes in the process-wide state may outlive any owner we could give it.
    static RTCDevice device = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (device)
        return device;
    const std::string config = "threads=" + std::to_string(GetMaxThreads()) + ",set_affinity=0";
    RTCDevice made = rtcNewDevice(config.c_str());
    if (!made) {
        // Without a device no callback could be set, so the code comes from the null device and
        // only its name is reported.
        const RTCError code = rtcGetDeviceError(nullptr);
        throw EmbreeError("Embree device (" + config + ") not made: " + ErrorName(code));
    }
    rtcSetDeviceErrorFunction(made, OnError, nullptr);
    rtcSetDeviceMemoryMonitorFunction(made, OnMemory, nullptr);
    device = made;
    return device;
}

void CheckEmbree(const char* what) {
    // Reading the code also resets it, so one failure throws once.
    const RTCError code = rtcGetDeviceError(GetEmbreeDevice());
    if (code != RTC_ERROR_NONE)
        throw EmbreeError(std::string(what) + ": " + TakeReason(code));
}

std::int64_t GetEmbreeBytesInUse() {
    return bytesInUse.load(std::memory_order_relaxed);
}

} // namespace Vorel
