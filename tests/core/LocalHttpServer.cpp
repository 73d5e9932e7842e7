/*
 * Serves HTTP on the loopback address with one accepting thread and one further thread per
 * connection. A connection's thread collects bytes up to the blank line that ends the request
 * head, cuts out the path, runs the handler and then closes the socket. Waits for input are split
 * into short polls so that every loop sees isStopping_ soon. The destructor relies on this: it
 * sets the flag, then joins the accepting thread and after it the connection threads.
 */
#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace {

// Longest wait in milliseconds between two looks at isStopping_, and so roughly the delay a
// waiting thread adds to destruction.
constexpr int PollMs = 20;

// Reads errno, so it must be called before anything else that could overwrite it.
std::system_error SocketError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

} // namespace

LocalHttpServer::Connection::Connection(int socket, const std::atomic<bool>& isStopping)
    : socket_(socket), isStopping_(isStopping) {}

// One send may take only part of the bytes, so the loop drops what went out and goes on: 4 of 10
// sent leaves 6. Empty input returns true without touching the socket.
bool LocalHttpServer::Connection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (isStopping_)
            return false;
        // MSG_NOSIGNAL makes a closed peer an ordinary error; without it SIGPIPE could end the
        // whole test program.
        const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool LocalHttpServer::Connection::WaitForClientClose() {
    while (!isStopping_) {
        pollfd entry{socket_, POLLIN | POLLRDHUP, 0};
        if (::poll(&entry, 1, PollMs) <= 0)
            continue;
        char scratch[4096];
        // Incoming data is read and thrown away so that the close queued behind it can be seen as
        // 0 bytes. MSG_DONTWAIT keeps the loop from blocking past a stop.
        const ssize_t got = ::recv(socket_, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

LocalHttpServer::LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        throw SocketError("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The error is captured before close can change errno. The socket must be closed here
        // because a constructor that throws never gets its destructor run.
        const auto error = SocketError("bind 127.0.0.1");
        ::close(listener_);
        throw error;
    }
    port_ = ntohs(address.sin_port);
    // Started last, so the thread finds the listener and every other member ready.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

LocalHttpServer::~LocalHttpServer() {
    isStopping_ = true;
    // Joined before the vector is walked, so no connection thread can be added during the joins
    // below.
    acceptThread_.join();
    ::close(listener_);
    std::lock_guard<std::mutex> lock(threadsMutex_);
    for (std::thread& thread : connectionThreads_)
        thread.join();
}

std::string LocalHttpServer::URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalHttpServer::AcceptLoop() {
    while (!isStopping_) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, PollMs) <= 0)
            continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        std::lock_guard<std::mutex> lock(threadsMutex_);
        connectionThreads_.emplace_back([this, socket] { Serve(socket); });
    }
}

void LocalHttpServer::Serve(int socket) {
    std::string head;
    char buffer[4096];
    // The whole head is searched after each read, so a blank line split across two reads is still
    // found.
    while (!isStopping_ && head.find("\r\n\r\n") == std::string::npos) {
        pollfd entry{socket, POLLIN, 0};
        if (::poll(&entry, 1, PollMs) <= 0)
            continue;
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    // Request line: method, path, version.
    const std::size_t pathStart = head.find(' ');
    // With no space at all pathStart + 1 wraps to 0, the search finds nothing again, and the check
    // below skips the handler.
    const std::size_t pathEnd = head.find(' ', pathStart + 1);
    if (pathStart != std::string::npos && pathEnd != std::string::npos) {
        Connection connection(socket, isStopping_);
        handler_(connection, head.substr(pathStart + 1, pathEnd - pathStart - 1));
    }
    ::close(socket);
}

// The extra fields go in as they are, so each one must bring its own "\r\n".
std::string HttpHead(const std::string& statusLine, long long contentLength,
                     const std::string& extraFields) {
    std::string head = statusLine + "\r\nConnection: close\r\n" + extraFields;
    if (contentLength >= 0)
        head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    return head + "\r\n";
}
