#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Vorel {

// A download is outside input, so every bound is finite. A download that breaks one fails
// through the error callback.
struct URLFetchLimits {
    std::chrono::milliseconds connectTimeout{30000};
    // Time without a single byte received, from the start or from the last byte; 60 s is the
    // usual platform request time-out.
    std::chrono::milliseconds stallTimeout{60000};
    std::size_t maxBodyBytes = std::size_t{64} << 20;
    // For pictures the window shows unasked: no plain http, not even through a redirect.
    bool httpsOnly = false;
};

// HTTP field names are case-insensitive, so lookups must be too.
struct HeaderNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using URLResponseHeaders = std::map<std::string, std::string, HeaderNameLess>;

// Downloads one http or https URL into memory without blocking the caller, and reports the
// outcome through callbacks chosen by the caller. A download ends in exactly one of: the finish
// callback, the error callback, or cancelConnection (no callback). Redirects are followed, but
// only to http and https.
//
// Threads: when the download cannot start, the error callback runs inside initWithURL on the
// caller's thread and initWithURL returns null. Every other callback runs on the fetcher's own
// download thread, one at a time; a caller that touches a window posts from there to its main
// thread. Once cancelConnection or the destructor returns, no callback runs any more; both wait
// for a running callback to return, so a callback must never wait for the thread that cancels.
// A callback may destroy its own fetcher; the download thread then ends on its own.
// An exception thrown by the headers or progress callback fails the download (error callback);
// one thrown by the finish or error callback is dropped.
class AsyncURLFetcher {
public:
    using DidFinish = std::function<void(std::vector<std::uint8_t> data)>;
    using OnHeaders = std::function<void(const URLResponseHeaders& headers)>;
    using OnError = std::function<void()>;
    // Percent of the announced length; only sent when the response announces a length.
    using OnDataReceived = std::function<void(float percent)>;

    // didFinish is required; any other callback may be empty.
    static std::unique_ptr<AsyncURLFetcher> initWithURL(const std::string& url, DidFinish didFinish,
                                                        OnHeaders onHeaders, OnError onError,
                                                        OnDataReceived onDataReceived,
                                                        const URLFetchLimits& limits = {});
    static std::unique_ptr<AsyncURLFetcher> initWithURL(const std::string& url, DidFinish didFinish,
                                                        OnError onError,
                                                        const URLFetchLimits& limits = {});
    static std::unique_ptr<AsyncURLFetcher> initWithURL(const std::string& url, DidFinish didFinish,
                                                        OnHeaders onHeaders,
                                                        const URLFetchLimits& limits = {});

    ~AsyncURLFetcher();
    AsyncURLFetcher(const AsyncURLFetcher&) = delete;
    AsyncURLFetcher& operator=(const AsyncURLFetcher&) = delete;

    // Safe from any thread. Does nothing once the download has ended.
    void cancelConnection();

private:
    struct Download;

    explicit AsyncURLFetcher(std::shared_ptr<Download> download);
    bool IsOnDownloadThread() const;

    // The download thread holds this too, so a fetcher destroyed inside its own callback
    // leaves the state alive until that callback returns.
    std::shared_ptr<Download> download_;
    std::thread thread_;
};

} // namespace Vorel
