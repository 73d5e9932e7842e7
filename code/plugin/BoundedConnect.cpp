/*
 * Runs a blocking pipe connect on the calling thread while a second thread decides when to give
 * up. Watch notes a reason to stop in stop_ and fires the cancel signal to end the connect; Run
 * then joins the watcher and turns stop_ or the result into the outcome. Interrupt can supply the
 * reason from outside, even before Run.
 */
#include "plugin/BoundedConnect.h"

#include "interface/NamedPipeIO.h"

#include <exception>
#include <thread>

namespace DO4RE {

namespace {

// As often as the transport retries its connect.
constexpr auto CheckInterval = std::chrono::milliseconds(200);

} // namespace

BoundedConnect::BoundedConnect(Vorel::CancelSignal& cancelSignal, std::function<bool()> hasEnded,
                               std::chrono::milliseconds limit)
    : cancelSignal_(cancelSignal), hasEnded_(std::move(hasEnded)), limit_(limit) {}

std::shared_ptr<Vorel::NamedPipeIO> BoundedConnect::Run(const std::wstring& instanceName,
                                                        const std::optional<std::wstring>& folder,
                                                        std::uint32_t bufferSize) {
    {
        // Set before the watcher starts, which could otherwise find false and return at once,
        // leaving the connect without a limit.
        std::lock_guard<std::mutex> lock(mutex_);
        isConnecting_ = true;
    }
    std::thread watcher([this] { Watch(); });
    std::shared_ptr<Vorel::NamedPipeIO> pipe;
    // No exception may leave here: destroying the still joinable watcher would terminate the
    // program.
    try {
        pipe = std::make_shared<Vorel::NamedPipeIO>(false, cancelSignal_, instanceName, folder,
                                                    bufferSize);
    } catch (const std::exception& error) {
        failure_ = error.what();
    } catch (...) {
        failure_ = "unknown failure";
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        isConnecting_ = false;
    }
    changed_.notify_all();
    watcher.join();
    // A stop decided while the connect succeeded may have cancelled the new pipe: it counts.
    if (stop_) {
        outcome_ = *stop_;
        return nullptr;
    }
    outcome_ = pipe ? Outcome::Connected : Outcome::Failed;
    return pipe;
}

void BoundedConnect::Interrupt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first reason stands; a later one does not replace it.
        if (!stop_)
            stop_ = Outcome::Interrupted;
    }
    changed_.notify_all();
}

void BoundedConnect::Watch() {
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    std::unique_lock<std::mutex> lock(mutex_);
    while (isConnecting_) {
        if (!stop_) {
            if (hasEnded_())
                stop_ = Outcome::RendererEnded;
            else if (std::chrono::steady_clock::now() >= deadline)
                stop_ = Outcome::TimedOut;
        }
        // Repeated: a cancel fired before the transport listens to the signal is not heard.
        if (stop_)
            cancelSignal_();
        // Gives up the mutex while waiting, so that Run and Interrupt can get in and wake it
        // early. A passed deadline may be noticed about 200 ms late.
        changed_.wait_for(lock, CheckInterval);
    }
}

} // namespace DO4RE
