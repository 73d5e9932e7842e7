#include "interface/NamedPipeIO.h"

#include "core/AppPaths.h"
#include "core/Logstream.h"
#include "core/StringConversion.h"
#include "interface/PeerCredentials.h"
#include "interface/StreamErrors.h"
#include "interface/TransportTestHooks.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vorel {

namespace {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;
using Strand = asio::strand<asio::io_context::executor_type>;
using boost::system::error_code;

// The shortest sun_path among the systems the plug-in runs on holds 104 bytes with its terminator;
// both ends keep to it so that every instance name works everywhere.
constexpr std::size_t MaxSocketPathBytes = 103;
constexpr auto ConnectRetryInterval = std::chrono::microseconds(200000);
// An accept that fails for want of descriptors would fail again at once; the pause keeps the
// server thread from spinning while the condition lasts.
constexpr auto AcceptRetryPause = std::chrono::milliseconds(100);
// Long enough for the end-of-session answer to reach a live client, short enough that a client
// that stopped reading cannot hold the server.
constexpr auto DrainTimeLimit = std::chrono::seconds(5);
constexpr int ListenBacklog = 128;
const char* const SocketFilePrefix = "KorvaneClientToServerPipe";

std::string ClientToServerEndpoint(const std::wstring& instanceName,
                                   const std::optional<std::wstring>& folder) {
    // The name becomes part of a path: only names that AppPaths accepts are taken.
    AppPaths checkedName(instanceName);
    const std::wstring folderPath = folder ? *folder : AppPaths::GetUserTempPath();
    std::filesystem::path path(ToNativeLocaleString(folderPath));
    path /= SocketFilePrefix + ToNativeLocaleString(instanceName);
    std::string native = path.string();
    if (native.size() > MaxSocketPathBytes) {
        // AppPaths takes names of up to 64 characters, which fit no socket path in a deep folder:
        // say which name would.
        const std::size_t nameBytes =
            path.filename().string().size() - std::strlen(SocketFilePrefix);
        const std::size_t otherBytes = native.size() - nameBytes;
        const std::string advice =
            otherBytes < MaxSocketPathBytes
                ? "use an instance name of at most " +
                      std::to_string(MaxSocketPathBytes - otherBytes) + " characters here"
                : "use a shorter folder";
        throw boost::system::system_error(
            ENAMETOOLONG, boost::system::system_category(),
            "socket path \"" + native + "\" has " + std::to_string(native.size()) +
                " bytes, more than the " + std::to_string(MaxSocketPathBytes) +
                " a socket path may hold: " + advice);
    }
    return native;
}

// One synchronous connect; true when something accepted it.
bool ProbeServer(const std::string& path) {
    asio::io_context service;
    Protocol::socket socket(service);
    error_code error;
    socket.connect(Protocol::endpoint(path), error);
    const bool isListening = !error;
    if (isListening)
        socket.shutdown(Protocol::socket::shutdown_both, error);
    socket.close(error);
    if (error && isListening)
        throw boost::system::system_error(error, "close");
    return isListening;
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

// Held by a starting server from before it looks at the socket path until it listens there: of two
// servers started at once (the plug-in's launch beside a user's), one must never find the other's
// socket stale and remove it while its owner binds. The lock file stays: removing it would let two
// starters lock two different files.
class SocketPathLock {
public:
    explicit SocketPathLock(const std::string& socketPath) {
        const std::string lockPath = socketPath + ".lock";
        descriptor_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor_ < 0)
            throw boost::system::system_error(errno, boost::system::system_category(),
                                              "open " + lockPath);
        while (::flock(descriptor_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(descriptor_);
                throw boost::system::system_error(error, boost::system::system_category(),
                                                  "flock " + lockPath);
            }
        }
    }
    ~SocketPathLock() { ::close(descriptor_); }
    SocketPathLock(const SocketPathLock&) = delete;
    SocketPathLock& operator=(const SocketPathLock&) = delete;

private:
    int descriptor_ = -1;
};

// Signals2 calls a slot without holding anything of ours and does not wait for calls in progress
// when a slot is disconnected. A cancel fired on another thread may therefore still be inside a
// slot, holding a read or write state, when the transport is destroyed; if it let go of that state
// after the I/O service had gone, the sockets inside would be closed against a freed service. The
// destructor closes the gate and waits for the calls inside; later calls do nothing.
class SlotGate {
public:
    bool Enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (isClosed_)
            return false;
        ++callsInside_;
        return true;
    }
    void Leave() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --callsInside_;
        }
        left_.notify_all();
    }
    void CloseAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        isClosed_ = true;
        left_.wait(lock, [this] { return callsInside_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable left_;
    int callsInside_ = 0;
    bool isClosed_ = false;
};

class IOServiceWrapper {
public:
    IOServiceWrapper() : work_(asio::make_work_guard(service_)) {
        try {
            for (int i = 0; i < 2; ++i)
                threads_.emplace_back([this] { service_.run(); });
        } catch (...) {
            StopAndJoin();
            throw;
        }
    }
    ~IOServiceWrapper() { StopAndJoin(); }
    IOServiceWrapper(const IOServiceWrapper&) = delete;
    IOServiceWrapper& operator=(const IOServiceWrapper&) = delete;

    asio::io_context& Service() { return service_; }

private:
    void StopAndJoin() {
        service_.stop();
        for (std::thread& thread : threads_)
            thread.join();
        threads_.clear();
    }

    asio::io_context service_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// A socket with the strand that runs every operation on it: an asio socket must not be used
// from two threads at once, yet cancel and close arrive from other threads.
struct Connection {
    explicit Connection(asio::io_context& service)
        : strand(asio::make_strand(service)), socket(strand) {}
    Strand strand;
    Protocol::socket socket;
};

// With the default buffer of about 200 KiB, a sender of a mesh of tens of megabytes stalls and
// must be woken every few hundred kilobytes (epoll reports a Unix socket writable only once most
// of its buffer has drained). The system caps the size (net.core.wmem_max); a refusal only costs
// speed (TransportBench).
constexpr int SendBufferBytes = 4 << 20;

void WidenSendBuffer(Connection& connection) {
    const int size = SendBufferBytes;
    ::setsockopt(connection.socket.native_handle(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

struct Listener {
    explicit Listener(asio::io_context& service)
        : strand(asio::make_strand(service)), acceptor(strand) {}
    Strand strand;
    Protocol::acceptor acceptor;
};

// The read state, shared with the pending accept and the cancel slot so that neither outlives
// what it touches.
struct ReadChain {
    ReadChain() : cancelEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (cancelEvent < 0)
            throw boost::system::system_error(errno, boost::system::system_category(), "eventfd");
    }
    ~ReadChain() { ::close(cancelEvent); }
    ReadChain(const ReadChain&) = delete;
    ReadChain& operator=(const ReadChain&) = delete;

    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<Listener> listener;
    bool isCancelled = false;
    // Written once by a cancel and never read, so it stays readable: a reader that waits on it
    // together with the socket cannot miss a cancel that came before its wait.
    const int cancelEvent;
    bool isAcceptDone = false;
    error_code acceptError;
};

// The write state; the front buffer of the queue is the one being written.
struct WriteChain {
    explicit WriteChain(std::shared_ptr<Connection> connection)
        : connection(std::move(connection)) {}
    const std::shared_ptr<Connection> connection;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<char>> queue;
    // Bytes of the front buffer that left before its asynchronous write started.
    std::size_t frontSent = 0;
    // The largest buffer sent so far, emptied, for the next flush: a mesh's arrays are copied
    // into the output, and fresh memory for them costs a page fault per page (TransportBench).
    std::vector<char> spare;
    error_code pendingError;
    bool isCancelled = false;
    bool isWriteInFlight = false;
};

void StartAccept(const std::shared_ptr<ReadChain>& chain, const std::shared_ptr<Listener>& listener,
                 const std::shared_ptr<Connection>& connection) {
    std::unique_lock<std::mutex> lock(chain->mutex);
    if (chain->isCancelled) {
        chain->isAcceptDone = true;
        chain->acceptError = asio::error::operation_aborted;
        lock.unlock();
        chain->changed.notify_all();
        return;
    }
    listener->acceptor.async_accept(
        connection->socket,
        asio::bind_executor(listener->strand, [chain, connection](const error_code& error) {
            {
                std::lock_guard<std::mutex> lock(chain->mutex);
                chain->isAcceptDone = true;
                chain->acceptError = error;
            }
            chain->changed.notify_all();
        }));
}

void CancelReadChain(const std::shared_ptr<ReadChain>& chain) {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard<std::mutex> lock(chain->mutex);
        chain->isCancelled = true;
        listener = chain->listener;
    }
    // A blocked read wakes on the event; an accept in progress is aborted on its strand.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(chain->cancelEvent, &one, sizeof one);
    chain->changed.notify_all();
    TransportTestHooks::Run(TransportTestHooks::afterCancelWakesReader);
    if (listener)
        asio::post(listener->strand, [listener] {
            error_code ignored;
            listener->acceptor.cancel(ignored);
        });
}

void WriteFront(const std::shared_ptr<WriteChain>& chain);

// Called under the chain's lock once the front buffer has left.
void RetireFront(WriteChain& chain) {
    std::vector<char>& front = chain.queue.front();
    if (front.capacity() > chain.spare.capacity()) {
        front.clear();
        chain.spare.swap(front);
    }
    chain.queue.pop_front();
    chain.frontSent = 0;
}

void HandleWrite(const std::shared_ptr<WriteChain>& chain, const error_code& error) {
    bool isNextDue = false;
    {
        std::lock_guard<std::mutex> lock(chain->mutex);
        RetireFront(*chain);
        if (error)
            chain->pendingError = error;
        isNextDue = !error && !chain->isCancelled && !chain->queue.empty();
        chain->isWriteInFlight = isNextDue;
    }
    chain->changed.notify_all();
    if (isNextDue)
        WriteFront(chain);
}

// Runs on the connection's strand. The front buffer stays where it is while other threads append
// to the queue (a deque keeps its elements in place), so it is written without the lock.
void WriteFront(const std::shared_ptr<WriteChain>& chain) {
    asio::const_buffer front;
    bool isCancelled = false;
    {
        std::lock_guard<std::mutex> lock(chain->mutex);
        isCancelled = chain->isCancelled;
        if (isCancelled) {
            chain->isWriteInFlight = false;
        } else {
            const std::vector<char>& buffer = chain->queue.front();
            front = asio::buffer(buffer.data() + chain->frontSent, buffer.size() - chain->frontSent);
        }
    }
    if (isCancelled) {
        chain->changed.notify_all();
        return;
    }
    // Asio's default hands the socket 64 KiB per send; letting each send fill what the socket
    // takes halves the wake-ups per megabyte (TransportBench).
    asio::async_write(
        chain->connection->socket, front,
        [](const error_code& error, std::size_t) -> std::size_t {
            return error ? 0 : std::numeric_limits<std::size_t>::max();
        },
        [chain](const error_code& error, std::size_t) { HandleWrite(chain, error); });
}

// With nothing in flight, what the socket takes at once leaves from the flushing thread; only
// the rest waits for the I/O thread. Called under the chain's lock. True when the front buffer
// has left whole.
bool SendFrontNow(WriteChain& chain) {
    const std::vector<char>& front = chain.queue.front();
    const int descriptor = chain.connection->socket.native_handle();
    while (chain.frontSent < front.size()) {
        const ssize_t sent = ::send(descriptor, front.data() + chain.frontSent,
                                    front.size() - chain.frontSent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            chain.frontSent += std::size_t(sent);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return false;
        } else if (errno != EINTR) {
            // Reported by the next flush, as an asynchronous write's error would be.
            chain.pendingError = error_code(errno, boost::system::system_category());
            return false;
        }
    }
    RetireFront(chain);
    return true;
}

void CancelWriteChain(const std::shared_ptr<WriteChain>& chain) {
    {
        std::lock_guard<std::mutex> lock(chain->mutex);
        chain->isCancelled = true;
    }
    chain->changed.notify_all();
    TransportTestHooks::Run(TransportTestHooks::afterCancelWakesWriter);
    if (const std::shared_ptr<Connection>& connection = chain->connection)
        asio::post(connection->strand, [connection] {
            error_code ignored;
            connection->socket.cancel(ignored);
        });
}

// Signals2 frees a disconnected slot only at a later cleanup: a weak reference keeps the slot from
// holding sockets past the end of their I/O service, and the gate keeps a call in progress from
// outliving the transport.
template <class Chain>
std::function<void()> CancelSlot(const std::shared_ptr<Chain>& chain,
                                 void (*cancel)(const std::shared_ptr<Chain>&),
                                 const std::shared_ptr<SlotGate>& gate) {
    return [weakChain = std::weak_ptr<Chain>(chain), cancel, gate] {
        if (!gate->Enter())
            return;
        if (std::shared_ptr<Chain> chain = weakChain.lock())
            cancel(chain);
        gate->Leave();
    };
}

class NamedPipeInput : public VorelInput {
public:
    NamedPipeInput(std::size_t chunkSize, std::shared_ptr<ReadChain> chain,
                   CancelSignal& cancelSignal, const std::shared_ptr<SlotGate>& gate)
        : buffer_(new char[chunkSize]), chunkSize_(chunkSize), chain_(std::move(chain)),
          cancelConnection_(cancelSignal.connect(CancelSlot(chain_, CancelReadChain, gate))) {}

    void pack(void* data, std::size_t size) override {
        char* destination = static_cast<char*>(data);
        const std::size_t buffered = end_ - begin_;
        if (buffered >= size) {
            std::memcpy(destination, buffer_.get() + begin_, size);
            begin_ += size;
            return;
        }
        std::memcpy(destination, buffer_.get() + begin_, buffered);
        begin_ = end_ = 0;
        std::size_t done = buffered;
        // A long run goes straight to its destination (TransportBench: a mesh's arrays are read
        // without a copy); short fields go through the buffer so that their neighbours come
        // with the same read.
        if (size - done >= chunkSize_) {
            while (done < size)
                done += ReadSome(destination + done, size - done);
            return;
        }
        const std::size_t missing = size - done;
        while (end_ < missing)
            end_ += ReadSome(buffer_.get() + end_, chunkSize_ - end_);
        std::memcpy(destination + done, buffer_.get(), missing);
        begin_ = missing;
    }

    std::size_t BytesAvailable() const override { return end_ - begin_; }

    bool HasBuffered() const { return begin_ < end_; }

    void DiscardBuffered() { begin_ = end_ = 0; }

    const std::shared_ptr<ReadChain>& Chain() const { return chain_; }

private:
    // Reads at least one byte and at most size; a closed or broken connection throws
    // VorelIOException, a cancel UserCancelledException.
    std::size_t ReadSome(char* destination, std::size_t size) {
        std::unique_lock<std::mutex> lock(chain_->mutex);
        if (chain_->isCancelled)
            throw UserCancelledException();
        const std::shared_ptr<Connection> connection = chain_->connection;
        if (!connection)
            throw VorelIOException();
        lock.unlock();
        // Reads run on this thread. The descriptor stays open meanwhile: only this thread's
        // disconnect and the destructor close it.
        for (;;) {
            const ssize_t received =
                ::recv(connection->socket.native_handle(), destination, size, MSG_DONTWAIT);
            if (received > 0)
                return std::size_t(received);
            if (received == 0)
                throw VorelIOException();
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno != EINTR)
                throw VorelIOException();
        }
        // A read that must wait waits here, on the socket and the cancel together: the writer's
        // bytes then wake this thread directly rather than an I/O thread that would have to
        // wake it in turn (TransportBench).
        TransportTestHooks::Run(TransportTestHooks::beforeReaderWaits);
        for (;;) {
            pollfd waits[2] = {{connection->socket.native_handle(), POLLIN, 0},
                               {chain_->cancelEvent, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                throw VorelIOException();
            }
            // Our own cancel, even when the peer left at the same moment: reported as a broken
            // connection, it would pass for a peer that vanished in the middle of an object.
            if (waits[1].revents)
                throw UserCancelledException();
            const ssize_t received =
                ::recv(connection->socket.native_handle(), destination, size, MSG_DONTWAIT);
            if (received > 0)
                return std::size_t(received);
            if (received == 0)
                throw VorelIOException();
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                throw VorelIOException();
        }
    }

    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    const std::size_t chunkSize_;
    const std::shared_ptr<ReadChain> chain_;
    boost::signals2::scoped_connection cancelConnection_;
};

class NamedPipeOutput : public VorelOutput {
public:
    NamedPipeOutput(std::size_t bufferSize, std::shared_ptr<Connection> connection,
                    CancelSignal& cancelSignal, const std::shared_ptr<SlotGate>& gate)
        : bufferSize_(bufferSize), chain_(std::make_shared<WriteChain>(std::move(connection))),
          cancelConnection_(cancelSignal.connect(CancelSlot(chain_, CancelWriteChain, gate))) {
        buffer_.reserve(bufferSize_);
    }

    // A write in flight is aborted and queued buffers are dropped: nothing is flushed here.
    ~NamedPipeOutput() override { CancelWriteChain(chain_); }

    void pack(const void* data, std::size_t size) override {
        if (buffer_.size() + size >= bufferSize_)
            Flush();
        const char* bytes = static_cast<const char*>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + size);
    }

    void Flush() {
        std::vector<char> full;
        full.swap(buffer_);
        {
            std::lock_guard<std::mutex> lock(chain_->mutex);
            buffer_.swap(chain_->spare);
        }
        if (buffer_.capacity() < bufferSize_)
            buffer_.reserve(bufferSize_);
        std::lock_guard<std::mutex> lock(chain_->mutex);
        if (chain_->isCancelled)
            throw UserCancelledException();
        if (chain_->pendingError) {
            chain_->pendingError.clear();
            throw VorelIOException();
        }
        if (!chain_->connection)
            throw VorelIOException();
        chain_->queue.push_back(std::move(full));
        if (chain_->isWriteInFlight)
            return;
        while (!chain_->queue.empty() && SendFrontNow(*chain_)) {
        }
        if (!chain_->queue.empty() && !chain_->pendingError) {
            chain_->isWriteInFlight = true;
            asio::post(chain_->connection->strand, [chain = chain_] { WriteFront(chain); });
        }
    }

    void Cancel() { CancelWriteChain(chain_); }

    bool IsCancelled() const {
        std::lock_guard<std::mutex> lock(chain_->mutex);
        return chain_->isCancelled;
    }

    // Waits until every flushed buffer has left, a write failed or the output was cancelled.
    void Drain(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(chain_->mutex);
        chain_->changed.wait_for(lock, limit, [this] { return !chain_->isWriteInFlight; });
    }

    // A pause that a cancel ends early.
    void WaitUnlessCancelled(std::chrono::microseconds duration) {
        std::unique_lock<std::mutex> lock(chain_->mutex);
        chain_->changed.wait_for(lock, duration, [this] { return chain_->isCancelled; });
    }

private:
    std::vector<char> buffer_;
    const std::size_t bufferSize_;
    const std::shared_ptr<WriteChain> chain_;
    boost::signals2::scoped_connection cancelConnection_;
};

} // namespace

class NamedPipeIO::NamedPipeIOPrivateInternals {
public:
    NamedPipeIOPrivateInternals(bool isServer, CancelSignal& cancelSignal,
                                const std::wstring& instanceName,
                                const std::optional<std::wstring>& folder,
                                std::uint32_t bufferSize)
        : bufferSize(bufferSize), isServer(isServer), cancelSignal(cancelSignal),
          path(ClientToServerEndpoint(instanceName, folder)) {
        try {
            if (isServer)
                StartListening();
            else
                ConnectToServer();
        } catch (...) {
            // No destructor runs for us now: close the gate before the service goes, as it would.
            slotGate->CloseAndWait();
            output.reset();
            input.reset();
            throw;
        }
    }

    ~NamedPipeIOPrivateInternals() {
        slotGate->CloseAndWait();
        // A later server may already own the path; its socket must survive us. No lock is needed:
        // while this server listens, a starting one finds it alive and leaves the file alone.
        if (isServer && boundFile && IdentityOf(path) == boundFile)
            ::unlink(path.c_str());
        output.reset();
        input.reset();
    }

    std::shared_ptr<Connection> AcceptPeerOfUser();

    const std::uint32_t bufferSize;
    const bool isServer;
    CancelSignal& cancelSignal;
    const std::string path;
    const std::shared_ptr<SlotGate> slotGate = std::make_shared<SlotGate>();
    IOServiceWrapper service;
    std::unique_ptr<NamedPipeInput> input;
    std::unique_ptr<NamedPipeOutput> output;
    std::optional<FileIdentity> boundFile;

private:
    void StartListening();
    void ConnectToServer();
};

void NamedPipeIO::NamedPipeIOPrivateInternals::StartListening() {
    const SocketPathLock pathLock(path);
    if (IdentityOf(path)) {
        // Removing a live server's socket would leave it running but unreachable.
        if (ProbeServer(path))
            throw boost::system::system_error(EADDRINUSE, boost::system::system_category(),
                                              "a server is already listening on " + path);
        TransportTestHooks::Run(TransportTestHooks::afterStaleSocketProbe);
        std::filesystem::remove(path);
    }
    auto chain = std::make_shared<ReadChain>();
    input = std::make_unique<NamedPipeInput>(bufferSize, chain, cancelSignal, slotGate);
    output = std::make_unique<NamedPipeOutput>(bufferSize, nullptr, cancelSignal, slotGate);

    auto listener = std::make_shared<Listener>(service.Service());
    Protocol::acceptor& acceptor = listener->acceptor;
    const Protocol::endpoint endpoint(path);
    error_code error;
    if (acceptor.open(endpoint.protocol(), error))
        throw boost::system::system_error(error, "open");
    if (acceptor.set_option(Protocol::acceptor::reuse_address(true), error))
        throw boost::system::system_error(error, "set_option");
    if (acceptor.bind(endpoint, error))
        throw boost::system::system_error(error, "bind");
    boundFile = IdentityOf(path);
    if (acceptor.listen(ListenBacklog, error))
        throw boost::system::system_error(error, "listen");
    // Private to the user; peers are checked by uid as well, which also covers the moment between
    // bind and chmod.
    ::chmod(path.c_str(), 0600);
    std::lock_guard<std::mutex> lock(chain->mutex);
    chain->listener = std::move(listener);
}

void NamedPipeIO::NamedPipeIOPrivateInternals::ConnectToServer() {
    auto connection = std::make_shared<Connection>(service.Service());
    output = std::make_unique<NamedPipeOutput>(bufferSize, connection, cancelSignal, slotGate);
    const Protocol::endpoint endpoint(path);
    for (;;) {
        // Another user's socket at our path is no server of ours: wait for ours as for a missing one.
        if (IsSocketFileOfUser(path, ::geteuid())) {
            std::promise<error_code> result;
            std::future<error_code> outcome = result.get_future();
            asio::post(connection->strand, [&connection, &endpoint, &result] {
                error_code ignored;
                connection->socket.close(ignored);
                connection->socket.async_connect(
                    endpoint, [&result](const error_code& error) { result.set_value(error); });
            });
            if (!outcome.get())
                break;
        }
        if (output->IsCancelled())
            throw UserCancelledException();
        output->WaitUnlessCancelled(ConnectRetryInterval);
    }
    WidenSendBuffer(*connection);
    auto chain = std::make_shared<ReadChain>();
    chain->connection = connection;
    input = std::make_unique<NamedPipeInput>(bufferSize, std::move(chain), cancelSignal, slotGate);
}

std::shared_ptr<Connection> NamedPipeIO::NamedPipeIOPrivateInternals::AcceptPeerOfUser() {
    const std::shared_ptr<ReadChain>& chain = input->Chain();
    std::unique_lock<std::mutex> lock(chain->mutex);
    for (;;) {
        if (chain->isCancelled)
            return nullptr;
        auto connection = std::make_shared<Connection>(service.Service());
        chain->isAcceptDone = false;
        asio::post(chain->listener->strand,
                   [chain, listener = chain->listener, connection] {
                       StartAccept(chain, listener, connection);
                   });
        chain->changed.wait(lock, [&chain] { return chain->isAcceptDone; });
        if (chain->isCancelled)
            return nullptr;
        if (chain->acceptError) {
            chain->changed.wait_for(lock, AcceptRetryPause, [&chain] { return chain->isCancelled; });
            continue;
        }
        if (!IsPeerOfUser(connection->socket.native_handle(), ::geteuid())) {
            lock.unlock();
            Logstream::Out().TimeStamp("Refused a connection from another user: only uid " +
                                       std::to_string(::geteuid()) + " may drive this renderer");
            error_code ignored;
            connection->socket.close(ignored);
            lock.lock();
            continue;
        }
        WidenSendBuffer(*connection);
        chain->connection = connection;
        return connection;
    }
}

NamedPipeIO::NamedPipeIO(bool isServer, CancelSignal& cancelSignal,
                         const std::wstring& instanceName,
                         const std::optional<std::wstring>& folder, std::uint32_t bufferSize)
    : internals_(std::make_unique<NamedPipeIOPrivateInternals>(isServer, cancelSignal,
                                                               instanceName, folder, bufferSize)) {
    if (!isServer)
        ConnectedToServer();
}

NamedPipeIO::~NamedPipeIO() = default;

bool NamedPipeIO::IsValidServer() const { return internals_->isServer; }

bool NamedPipeIO::IsServerRunning(const std::wstring& instanceName,
                                  const std::optional<std::wstring>& folder) {
    return ProbeServer(ClientToServerEndpoint(instanceName, folder));
}

VorelInput& NamedPipeIO::Input() { return *internals_->input; }

VorelOutput& NamedPipeIO::Output() { return *internals_->output; }

void NamedPipeIO::DisconnectFromClient() {
    if (!internals_->isServer)
        return;
    const std::shared_ptr<ReadChain>& chain = internals_->input->Chain();
    {
        std::lock_guard<std::mutex> lock(chain->mutex);
        if (!chain->connection)
            return;
    }
    // The session's answer was flushed just before: it must reach the client before the close.
    internals_->output->Drain(DrainTimeLimit);
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard<std::mutex> lock(chain->mutex);
        connection = std::move(chain->connection);
    }
    std::promise<void> closed;
    asio::post(connection->strand, [&connection, &closed] {
        error_code ignored;
        connection->socket.shutdown(Protocol::socket::shutdown_both, ignored);
        connection->socket.close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();
}

bool NamedPipeIO::CommandAvailable() {
    if (internals_->input->HasBuffered())
        return true;
    std::shared_ptr<Connection> connection;
    {
        const std::shared_ptr<ReadChain>& chain = internals_->input->Chain();
        std::lock_guard<std::mutex> lock(chain->mutex);
        connection = chain->connection;
    }
    if (!connection)
        return false;
    // A query of the descriptor only: safe beside the strand's operations on the same socket.
    error_code error;
    const std::size_t waiting = connection->socket.available(error);
    if (error)
        throw boost::system::system_error(error, "available");
    return waiting > 0;
}

void NamedPipeIO::Flush() { internals_->output->Flush(); }

void NamedPipeIO::Cancel() { internals_->cancelSignal(); }

void NamedPipeIO::WaitUntilWritten(std::chrono::milliseconds limit) {
    internals_->output->Drain(limit);
}

bool NamedPipeIO::WaitForConnectionInternal() {
    if (!internals_->isServer)
        return false;
    std::shared_ptr<Connection> connection = internals_->AcceptPeerOfUser();
    if (!connection)
        return false;
    internals_->input->DiscardBuffered();
    internals_->output = std::make_unique<NamedPipeOutput>(
        internals_->bufferSize, connection, internals_->cancelSignal, internals_->slotGate);
    // A cancel that fired before the new output listened to the signal still counts.
    const std::shared_ptr<ReadChain>& chain = internals_->input->Chain();
    std::lock_guard<std::mutex> lock(chain->mutex);
    if (chain->isCancelled) {
        internals_->output->Cancel();
        return false;
    }
    return true;
}

} // namespace Vorel
