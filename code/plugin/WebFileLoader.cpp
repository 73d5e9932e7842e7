/*
 * Turns an asynchronous fetch into a blocking download that another thread can cancel. The
 * fetcher's callbacks and Cancel record their result under one mutex and signal changed_; Get
 * waits for either, takes the body out and shuts the fetcher down before returning. The outcome,
 * data and cancel flag belong to the loader, not to a single call, so calls to Get must not
 * overlap.
 */
#include "plugin/WebFileLoader.h"

#include "core/AsyncURLFetcher.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Vorel {

namespace {

// A URL travels as ASCII text; anything else is not a URL we can name safely.
bool IsPrintableASCII(const std::string& url) {
    // The empty check is needed because all_of is true for an empty range. Space (0x20) and DEL
    // (0x7F) fall just outside the accepted range.
    return !url.empty() && std::all_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
}

} // namespace

class WebFileLoader::WebFileLoaderImpl {
public:
    explicit WebFileLoaderImpl(std::string url) : url_(std::move(url)) {}

    std::vector<char> Get(const std::function<void(int)>& progress);
    void Cancel();

private:
    enum class Outcome { Running, Finished, Failed };

    const std::string url_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool isCancelled_ = false;
    Outcome outcome_ = Outcome::Running;
    std::vector<std::uint8_t> data_;
};

// The fetcher's callbacks take the mutex only briefly and never wait for this thread, so the
// fetcher may be cancelled and destroyed here without the mutex held (its destructor waits for a
// running callback).
std::vector<char> WebFileLoader::WebFileLoaderImpl::Get(const std::function<void(int)>& progress) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome_ = Outcome::Running;
        data_.clear();
        if (isCancelled_) {
            // The pending cancel is used up here, so it stops this call only and the next Get can
            // download.
            isCancelled_ = false;
            return {};
        }
    }
    if (!IsPrintableASCII(url_))
        return {};

    // The callbacks hold settle and progress by reference. Both outlive the fetcher, which is
    // declared later and so destroyed first, even when an exception leaves this method.
    const auto settle = [this](Outcome outcome, std::vector<std::uint8_t> data) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outcome_ = outcome;
            data_ = std::move(data);
        }
        changed_.notify_all();
    };
    URLFetchLimits limits;
    limits.maxBodyBytes = MaxBodyBytes;
    std::unique_ptr<AsyncURLFetcher> fetcher = AsyncURLFetcher::initWithURL(
        url_,
        [&settle](std::vector<std::uint8_t> data) { settle(Outcome::Finished, std::move(data)); },
        AsyncURLFetcher::OnHeaders(), [&settle] { settle(Outcome::Failed, {}); },
        [&progress](float percent) { progress(static_cast<int>(percent)); }, limits);

    std::unique_lock<std::mutex> lock(mutex_);
    // Testing the fields rather than relying on the signal covers a callback that settles before
    // this wait begins.
    changed_.wait(lock, [this] { return outcome_ != Outcome::Running || isCancelled_; });
    const bool isDelivered = !isCancelled_ && outcome_ == Outcome::Finished;
    isCancelled_ = false;
    // Taken while locked, because a callback can still store a late result after a cancel. Such a
    // leftover is cleared at the start of the next Get.
    std::vector<std::uint8_t> data = std::move(data_);
    data_.clear();
    lock.unlock();

    if (fetcher)
        fetcher->cancelConnection();
    fetcher.reset();
    if (!isDelivered)
        return {};
    return std::vector<char>(data.begin(), data.end());
}

void WebFileLoader::WebFileLoaderImpl::Cancel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        isCancelled_ = true;
    }
    changed_.notify_all();
}

WebFileLoader::WebFileLoader(std::string url)
    : impl_(std::make_unique<WebFileLoaderImpl>(std::move(url))) {}

WebFileLoader::~WebFileLoader() = default;

std::vector<char> WebFileLoader::Get(const std::function<void(int)>& progress) {
    return impl_->Get(progress);
}

std::vector<char> WebFileLoader::Get() {
    return impl_->Get([](int) {});
}

void WebFileLoader::Cancel() {
    impl_->Cancel();
}

} // namespace Vorel
