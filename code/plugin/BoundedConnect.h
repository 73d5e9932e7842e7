#pragma once

#include "interface/CancelSignal.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Vorel {
class NamedPipeIO;
}

namespace DO4RE {

// A client connect to a renderer that was just started, which gives up instead of retrying for
// ever: when the renderer has exited (hasEnded, asked at every retry), when the time limit has
// passed, or when Interrupt is called from another thread. The transport itself retries every
// 200 ms until cancelled; a watcher thread fires the cancel signal for it.
class BoundedConnect {
public:
    enum class Outcome { Connected, RendererEnded, TimedOut, Interrupted, Failed };

    BoundedConnect(Vorel::CancelSignal& cancelSignal, std::function<bool()> hasEnded,
                   std::chrono::milliseconds limit);

    // The connected pipe, or nullptr with the reason in outcome().
    std::shared_ptr<Vorel::NamedPipeIO> Run(const std::wstring& instanceName,
                                            const std::optional<std::wstring>& folder,
                                            std::uint32_t bufferSize);
    // Any thread, also before Run.
    void Interrupt();
    Outcome outcome() const { return outcome_; }
    // The transport's own error when the outcome is Failed.
    const std::string& failure() const { return failure_; }

private:
    void Watch();

    Vorel::CancelSignal& cancelSignal_;
    std::function<bool()> hasEnded_;
    std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool isConnecting_ = false;
    std::optional<Outcome> stop_;
    Outcome outcome_ = Outcome::Failed;
    std::string failure_;
};

} // namespace DO4RE
