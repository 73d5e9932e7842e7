#pragma once

#include "render/FrameBufferUpdateProgress.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Vorel {

class AppDelegate;

// Turns the engine's long-operation progress into status texts: the name at the start, "name
// NN%" at most four times a second while it runs, and "name completed in N seconds" at the end.
// OnUpdate comes from several workers at once; a try-lock lets one of them report and the others
// skip.
class MacKVAppFrameBufferUpdateProgress : public FrameBufferUpdateProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The clock is the steady clock unless a test gives its own.
    explicit MacKVAppFrameBufferUpdateProgress(AppDelegate& delegate, Clock clock = {});

    void OnStartUpdate(const std::string& name, std::uint64_t total) override;
    void OnUpdate(std::uint64_t count) override;
    void OnFinishUpdate() override;

    void UpdateStatusBar();
    // With the render's percentage first while a render is under way.
    void SetStatusBarMessage(const std::wstring& text);

    std::atomic<std::uint64_t> current{0};
    std::atomic<std::uint64_t> total{0};

private:
    std::wstring Name() const;

    AppDelegate& delegate_;
    Clock clock_;
    std::mutex statusMutex_;
    mutable std::mutex nameMutex_;
    std::wstring name_;
    // Nanoseconds on the clock; the lowest value never holds the first update back.
    std::atomic<std::int64_t> lastMessageTime_{INT64_MIN};
    std::atomic<std::int64_t> startTime_{0};
};

} // namespace Vorel
