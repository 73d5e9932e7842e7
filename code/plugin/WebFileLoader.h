#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vorel {

// Downloads the whole body of one http or https URL into memory, blocking the caller, with
// progress as whole percentages and a cancel from another thread. Every failure gives an empty
// result, as does an empty body: a URL that is not printable ASCII or not http(s) (redirects
// too), a status of 400 or more, a body over the size limit, a stalled or unreachable server.
class WebFileLoader {
public:
    // The largest body accepted; anything larger fails the download.
    static constexpr std::size_t MaxBodyBytes = std::size_t{256} << 20;

    explicit WebFileLoader(std::string url);
    ~WebFileLoader();
    WebFileLoader(const WebFileLoader&) = delete;
    WebFileLoader& operator=(const WebFileLoader&) = delete;

    // progress runs on the download's own thread, only when the response announces its length;
    // values are not clamped (a server that sends more than it announced goes past 100).
    std::vector<char> Get(const std::function<void(int)>& progress);
    std::vector<char> Get();

    // Any thread. Ends a running Get with an empty result, even when its body has already
    // arrived; a cancel while no Get runs holds for the next Get, so a cancel that comes just
    // before the download starts is not lost.
    void Cancel();

private:
    class WebFileLoaderImpl;
    std::unique_ptr<WebFileLoaderImpl> impl_;
};

} // namespace Vorel
