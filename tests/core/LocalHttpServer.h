#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A tiny HTTP server on 127.0.0.1 with a port chosen by the OS, for tests only. Each
// connection gets its own thread, which reads one request head and runs the handler; the
// handler writes raw bytes, so it can send broken or stalled responses.
class LocalHttpServer {
public:
    class Connection {
    public:
        Connection(int socket, const std::atomic<bool>& isStopping);
        // False once the client has gone away or the server stops; not an error here.
        bool Send(std::string_view bytes);
        // Blocks until the client closes its end (true) or the server stops (false).
        bool WaitForClientClose();

    private:
        int socket_;
        const std::atomic<bool>& isStopping_;
    };

    using Handler = std::function<void(Connection& connection, const std::string& path)>;

    explicit LocalHttpServer(Handler handler);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int Port() const { return port_; }
    std::string URL(const std::string& path) const;

private:
    void AcceptLoop();
    void Serve(int socket);

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> isStopping_{false};
    std::mutex threadsMutex_;
    std::vector<std::thread> connectionThreads_;
    std::thread acceptThread_;
};

// Builds a complete response head; a body length of -1 leaves out Content-Length.
std::string HttpHead(const std::string& statusLine, long long contentLength,
                     const std::string& extraFields = "");
