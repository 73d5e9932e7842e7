#pragma once

#include "../core/TemporaryFolder.h"
#include "interface/CancelSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Vorel::Testing {

// A socket's path holds at most 107 bytes, and the tests build long ones inside their folder
// (the private folder of the default path alone adds some 70): a $TMPDIR too long for that gives
// way to the system's own temporary folder.
inline std::string SocketTemporaryRoot() {
    const std::string root = std::filesystem::temp_directory_path().string();
    return root.size() <= 24 ? root : "/tmp";
}

// Each test's own folder, short enough that a test can build socket paths of an exact length.
class TempFolder {
public:
    TempFolder() : folder_("kvt", SocketTemporaryRoot()), path_(folder_.String()) {}

    const std::string& Path() const { return path_; }
    std::wstring WidePath() const { return std::wstring(path_.begin(), path_.end()); }
    std::string SocketPath(const std::string& instanceName = "") const {
        return path_ + "/KorvaneClientToServerPipe" + instanceName;
    }

private:
    KorvaneTest::TemporaryFolder folder_;
    std::string path_;
};

// Nothing in these tests may hang: a blocking call runs on its own thread and, when it overstays,
// the test fails and the cancel signal releases it. Only a hang may reach the limit, never a
// sanitizer build on a machine under a load of 50.
constexpr auto TestTimeLimit = std::chrono::seconds(120);

template <class Result>
Result WaitBounded(std::future<Result>& future, CancelSignal& cancel) {
    if (future.wait_for(TestTimeLimit) != std::future_status::ready) {
        ADD_FAILURE() << "a blocking call did not return in time; cancelling it";
        cancel();
    }
    return future.get();
}

// A client that speaks raw bytes, for streams the transport's own client never sends.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (descriptor_ < 0 ||
            ::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("raw connect to " + path + " failed");
    }
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void Send(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void Close() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = -1;
    }
    int Descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
};

inline std::vector<std::uint8_t> Word(std::uint32_t value) {
    return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
            std::uint8_t(value >> 24)};
}

inline std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace Vorel::Testing
