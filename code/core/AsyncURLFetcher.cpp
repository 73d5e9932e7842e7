/*
 * Runs one libcurl transfer on a thread of its own. initWithURL checks the URL, sets up the
 * handles on the caller's thread and then starts Run, which drives the transfer and sends the
 * finish or error callback. During the transfer libcurl calls HeaderLine and BodyBytes, which
 * collect headers and body and stop the transfer by returning a short count. Callbacks go through
 * Deliver, where a mutex and the cancel flag decide whether they still run. The shared Download
 * state outlives the fetcher when the thread still needs it.
 */
#include "core/AsyncURLFetcher.h"

#include "core/Logstream.h"
#include "core/URLFetchTestHooks.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

namespace Vorel {

namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init is not thread-safe and must run before the first handle.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The lambda takes unsigned char because tolower is undefined for the negative values a plain char
// can hold.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool IsHttpURL(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed)
        return false;
    char* scheme = nullptr;
    // With flags 0 a URL without a scheme is refused, not guessed. The order matters: scheme stays
    // null unless both calls worked.
    const bool isHttp = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                        (EqualsIgnoringCase(scheme, "http") || EqualsIgnoringCase(scheme, "https"));
    curl_free(scheme);
    curl_url_cleanup(parsed);
    return isHttp;
}

std::string_view Trim(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Names that differ only in case share one map entry: neither of "ETag" and "etag" sorts before
// the other, so a lookup with one finds the other.
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

// Everything the download thread touches. Only that thread runs the transfer; other threads
// only set the cancel flag and wake it.
struct AsyncURLFetcher::Download {
    Download(DidFinish didFinish, OnHeaders onHeaders, OnError onError,
             OnDataReceived onDataReceived, const URLFetchLimits& limits);
    ~Download();

    bool Open(const std::string& url);
    void Run();
    void Cancel(bool isCallerInCallback);

    void onError();
    void releaseConnectionAndData();

    const DidFinish m_didFinishSelector;
    const OnHeaders m_onHeadersSelector;
    const OnError m_onErrorSelector;
    const OnDataReceived m_onDataReceivedSelector;
    std::vector<std::uint8_t> m_mutableData;
    CURL* m_connection = nullptr;
    // -1 means the length is unknown; 0 is an announced empty body.
    std::int64_t m_expectedContentLength = -1;

private:
    static std::size_t HeaderLine(char* text, std::size_t size, std::size_t count, void* self);
    static std::size_t BodyBytes(char* bytes, std::size_t size, std::size_t count, void* self);
    bool OnHeaderLine(std::string_view line);
    bool OnResponse();
    bool OnBody(const char* bytes, std::size_t count);
    CURLcode Transfer();

    template <typename Callback, typename... Args>
    void Deliver(const Callback& callback, Args&&... args);

    const URLFetchLimits limits_;
    // Kept until the destructor, beyond m_connection, because Cancel may still wake it after the
    // transfer has ended.
    CURLM* multi_ = nullptr;

    // Held while a callback runs, so a cancel from another thread returns only after it.
    std::mutex callbackMutex_;
    std::atomic<bool> isCancelled_{false};

    bool isFailed_ = false;
    // Set by the final response. Interim responses and followed redirects leave it false, so a
    // transfer that ends with nothing else counts as an error.
    bool isResponseSeen_ = false;
    bool isInHeaderBlock_ = false;
    URLResponseHeaders headers_;
    Clock::time_point lastByteTime_;
};

AsyncURLFetcher::Download::Download(DidFinish didFinish, OnHeaders onHeaders, OnError onError,
                                    OnDataReceived onDataReceived, const URLFetchLimits& limits)
    : m_didFinishSelector(std::move(didFinish)), m_onHeadersSelector(std::move(onHeaders)),
      m_onErrorSelector(std::move(onError)), m_onDataReceivedSelector(std::move(onDataReceived)),
      limits_(limits) {}

AsyncURLFetcher::Download::~Download() {
    releaseConnectionAndData();
    if (multi_)
        curl_multi_cleanup(multi_);
}

// A false return may leave handles half set up; releaseConnectionAndData and the destructor clean
// them up.
bool AsyncURLFetcher::Download::Open(const std::string& url) {
    InitCurlOnce();
    multi_ = curl_multi_init();
    m_connection = curl_easy_init();
    if (!multi_ || !m_connection)
        return false;
    CURL* easy = m_connection;
    // IsHttpURL accepts plain http even with httpsOnly. This list then makes the transfer itself
    // fail, so that error arrives on the download thread.
    const char* const protocols = limits_.httpsOnly ? "https" : "http,https";
    // libcurl reads 0 as a request for its own default, so 0 becomes 1 ms. The upper bound keeps
    // the cast to long in range.
    const long connectMs = static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(
        limits_.connectTimeout.count(), 1, std::numeric_limits<long>::max()));
    const bool isSet =
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        // Older libcurl follows redirect loops forever.
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L) == CURLE_OK &&
        // Signals would reach whichever thread the process picks.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Download::HeaderLine) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Download::BodyBytes) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK;
    return isSet && curl_multi_add_handle(multi_, easy) == CURLM_OK;
}

void AsyncURLFetcher::Download::Cancel(bool isCallerInCallback) {
    // Inside a callback the download thread already holds callbackMutex_, and locking a std::mutex
    // twice on one thread is undefined. Setting the flag is enough there, as no other callback can
    // be running.
    if (isCallerInCallback) {
        isCancelled_ = true;
    } else {
        // Waiting for the lock lets a running callback finish; a later Deliver takes the lock
        // afterwards and sees the flag.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        isCancelled_ = true;
    }
    URLFetchTestHooks::Run(URLFetchTestHooks::afterCancel);
    // Without the wake-up the download thread could sleep in curl_multi_poll for the rest of its
    // wait, and a joining destructor with it.
    if (multi_)
        curl_multi_wakeup(multi_);
}

void AsyncURLFetcher::Download::onError() {
    Deliver(m_onErrorSelector);
}

// Can run more than once, as Run and the destructor both call it. The easy handle must leave the
// multi handle before its cleanup, and the swap gives the memory back, which clear() need not do.
void AsyncURLFetcher::Download::releaseConnectionAndData() {
    if (m_connection) {
        if (multi_)
            curl_multi_remove_handle(multi_, m_connection);
        curl_easy_cleanup(m_connection);
        m_connection = nullptr;
    }
    std::vector<std::uint8_t>().swap(m_mutableData);
}

template <typename Callback, typename... Args>
void AsyncURLFetcher::Download::Deliver(const Callback& callback, Args&&... args) {
    // The flag is tested under the lock, so a cancel from another thread cannot slip in between
    // the test and the call.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    if (!isCancelled_ && callback)
        callback(std::forward<Args>(args)...);
}

void AsyncURLFetcher::Download::Run() {
    try {
        const CURLcode result = Transfer();
        if (isCancelled_) {
            releaseConnectionAndData();
        } else if (result == CURLE_OK && !isFailed_ && isResponseSeen_) {
            // The body is moved out first, since the release discards m_mutableData.
            std::vector<std::uint8_t> data = std::move(m_mutableData);
            releaseConnectionAndData();
            Deliver(m_didFinishSelector, std::move(data));
        } else {
            releaseConnectionAndData();
            onError();
        }
    } catch (const std::exception& error) {
        // Only the finish or error callback can get here, after the outcome was sent; an
        // exception leaving this thread would end the process.
        Logstream::Out() << "URL download: a callback failed: " << error.what() << std::endl;
    } catch (...) {
        Logstream::Out() << "URL download: a callback failed" << std::endl;
    }
}

CURLcode AsyncURLFetcher::Download::Transfer() {
    lastByteTime_ = Clock::now();
    for (;;) {
        if (isCancelled_)
            return CURLE_ABORTED_BY_CALLBACK;
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        int queued = 0;
        // Messages are read before running is tested, because a completed transfer also brings
        // running to 0; the other order would turn success into failure.
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued))
            if (message->msg == CURLMSG_DONE)
                return message->data.result;
        if (running == 0)
            return CURLE_FAILED_INIT;
        const auto idle = Clock::now() - lastByteTime_;
        if (idle >= limits_.stallTimeout)
            return CURLE_OPERATION_TIMEDOUT;
        // libcurl shortens this wait to its own timers (the connect time-out among them).
        const auto waitMs =
            std::chrono::ceil<std::chrono::milliseconds>(limits_.stallTimeout - idle);
        // waitMs was rounded up and is at least 1, so a remainder of 0.3 ms does not become a busy
        // loop of zero waits. If the cap cuts a wait short, the loop waits again.
        const int waitInt = static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(waitMs.count(), 1, 1000 * 1000));
        URLFetchTestHooks::Run(URLFetchTestHooks::beforeDownloadWaits, isCancelled_);
        curl_multi_poll(multi_, nullptr, 0, waitInt, nullptr);
    }
}

std::size_t AsyncURLFetcher::Download::HeaderLine(char* text, std::size_t size, std::size_t count,
                                                  void* self) {
    auto* download = static_cast<Download*>(self);
    const std::size_t bytes = size * count;
    try {
        // libcurl stops with an error when the returned count differs from the one it passed, so 0
        // ends the transfer and Run reports the failure.
        return download->OnHeaderLine(std::string_view(text, bytes)) ? bytes : 0;
    } catch (...) {
        // No exception may cross libcurl's C frames.
        download->isFailed_ = true;
        return 0;
    }
}

std::size_t AsyncURLFetcher::Download::BodyBytes(char* bytes, std::size_t size, std::size_t count,
                                                 void* self) {
    auto* download = static_cast<Download*>(self);
    const std::size_t byteCount = size * count;
    try {
        return download->OnBody(bytes, byteCount) ? byteCount : 0;
    } catch (...) {
        download->isFailed_ = true;
        return 0;
    }
}

bool AsyncURLFetcher::Download::OnHeaderLine(std::string_view line) {
    if (isCancelled_)
        return false;
    lastByteTime_ = Clock::now();
    // An obsolete folded continuation would otherwise read as a field of its own.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        return true;
    line = Trim(line);
    // Each response after an interim or redirect response starts with its own status line.
    if (EqualsIgnoringCase(line.substr(0, 5), "HTTP/")) {
        headers_.clear();
        isInHeaderBlock_ = true;
        return true;
    }
    // Outside a header block come chunked trailers, which are not part of the response.
    if (!isInHeaderBlock_)
        return true;
    // The line that ends a header block holds just CR and LF, which Trim has removed.
    if (line.empty()) {
        isInHeaderBlock_ = false;
        return OnResponse();
    }
    // The first colon splits the line, so "Date: 10:20:30" gives the name "Date" and the value
    // "10:20:30".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return true;
    const std::string name(Trim(line.substr(0, colon)));
    const std::string value(Trim(line.substr(colon + 1)));
    auto [field, isNew] = headers_.emplace(name, value);
    // A repeated field is joined to the first: "Vary: A" followed by "vary: B" is stored as "A, B"
    // under "Vary".
    if (!isNew)
        field->second += ", " + value;
    return true;
}

bool AsyncURLFetcher::Download::OnResponse() {
    long status = 0;
    curl_easy_getinfo(m_connection, CURLINFO_RESPONSE_CODE, &status);
    // An interim response is not the answer yet; isResponseSeen_ stays false and the transfer goes
    // on.
    if (status >= 100 && status < 200)
        return true;
    // libcurl follows this one itself and drops its body.
    if (status >= 300 && status < 400 && headers_.count("Location"))
        return true;
    if (status > 399) {
        isFailed_ = true;
        return false;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_connection, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    m_expectedContentLength = length < 0 ? -1 : static_cast<std::int64_t>(length);
    // An announced length over the limit fails before any of that body is stored; a body without a
    // length is caught in OnBody.
    if (m_expectedContentLength > 0 &&
        static_cast<std::uint64_t>(m_expectedContentLength) > limits_.maxBodyBytes) {
        isFailed_ = true;
        return false;
    }
    m_mutableData.clear();
    isResponseSeen_ = true;
    Deliver(m_onHeadersSelector, headers_);
    return !isCancelled_;
}

bool AsyncURLFetcher::Download::OnBody(const char* bytes, std::size_t count) {
    if (isCancelled_)
        return false;
    lastByteTime_ = Clock::now();
    // The stored size never exceeds maxBodyBytes, so the subtraction cannot wrap, while adding
    // count to the size could. With a limit of 100 and 90 bytes stored, 10 more fit and 11 fail.
    if (count > limits_.maxBodyBytes - m_mutableData.size()) {
        isFailed_ = true;
        return false;
    }
    m_mutableData.insert(m_mutableData.end(), bytes, bytes + count);
    // A zero length would divide by zero; no body is announced then anyway.
    if (m_expectedContentLength > 0) {
        const double percent = static_cast<double>(m_mutableData.size()) /
                               static_cast<double>(m_expectedContentLength) * 100.0;
        Deliver(m_onDataReceivedSelector, static_cast<float>(percent));
    }
    return !isCancelled_;
}

std::unique_ptr<AsyncURLFetcher> AsyncURLFetcher::initWithURL(const std::string& url,
                                                              DidFinish didFinish,
                                                              OnHeaders onHeaders, OnError onError,
                                                              OnDataReceived onDataReceived,
                                                              const URLFetchLimits& limits) {
    assert(didFinish && "the finish callback is required");
    auto download =
        std::make_shared<Download>(std::move(didFinish), std::move(onHeaders), std::move(onError),
                                   std::move(onDataReceived), limits);
    if (!IsHttpURL(url) || !download->Open(url)) {
        download->releaseConnectionAndData();
        download->onError();
        return nullptr;
    }
    std::unique_ptr<AsyncURLFetcher> fetcher(new AsyncURLFetcher(download));
    try {
        // The lambda holds its own shared_ptr, so the state lives as long as the thread runs. Open
        // has finished by now, and starting a thread makes those writes visible to it.
        fetcher->thread_ = std::thread([download] { download->Run(); });
    } catch (const std::system_error&) {
        download->releaseConnectionAndData();
        // The error goes out while fetcher still exists; its destructor sets the cancel flag,
        // which would silence a callback sent afterwards.
        download->onError();
        return nullptr;
    }
    return fetcher;
}

// With a lambda, the parameter list picks the overload: no parameter gives OnError, a header map
// gives OnHeaders. The empty callbacks passed on are skipped by Deliver.
std::unique_ptr<AsyncURLFetcher> AsyncURLFetcher::initWithURL(const std::string& url,
                                                              DidFinish didFinish, OnError onError,
                                                              const URLFetchLimits& limits) {
    return initWithURL(url, std::move(didFinish), OnHeaders(), std::move(onError), OnDataReceived(),
                       limits);
}

std::unique_ptr<AsyncURLFetcher> AsyncURLFetcher::initWithURL(const std::string& url,
                                                              DidFinish didFinish,
                                                              OnHeaders onHeaders,
                                                              const URLFetchLimits& limits) {
    // Without OnError, a failed start shows as the null result and a later failure is not
    // reported.
    return initWithURL(url, std::move(didFinish), std::move(onHeaders), OnError(), OnDataReceived(),
                       limits);
}

AsyncURLFetcher::AsyncURLFetcher(std::shared_ptr<Download> download)
    : download_(std::move(download)) {}

AsyncURLFetcher::~AsyncURLFetcher() {
    // Taken before detach, which clears the thread's id.
    const bool isInCallback = IsOnDownloadThread();
    download_->Cancel(isInCallback);
    if (!thread_.joinable())
        return;
    // A thread cannot join itself; it holds the state and ends once the callback returns.
    if (isInCallback)
        thread_.detach();
    else
        thread_.join();
}

void AsyncURLFetcher::cancelConnection() {
    download_->Cancel(IsOnDownloadThread());
}

bool AsyncURLFetcher::IsOnDownloadThread() const {
    return thread_.get_id() == std::this_thread::get_id();
}

} // namespace Vorel
