/*
 * Streams texels to an existing file through two buffers. The producer adds to front_ under the
 * mutex and waits while it holds more than the capacity; the writer thread swaps it with the empty
 * back_ and writes that unlocked. A write error on the thread is kept in failure_ and thrown to
 * the producer by an append or by the final dump. Finishing goes in order: set finished_, join the
 * thread, write any remainder and close the file.
 */
#include "maps/WriteBuffer.h"

#include "core/Colour.h"
#include "core/Colour8.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace Vorel {

template <class T>
WriteBuffer<T>::WriteBuffer(std::uint32_t capacityBytes, const std::string& path)
    : capacityBytes_(capacityBytes) {
    OpenFile(path);
}

template <class T> WriteBuffer<T>::~WriteBuffer() {
    if (fd_ >= 0)
        ::close(fd_);
}

template <class T> void WriteBuffer<T>::OpenFile(const std::string& path) {
    // No O_CREAT, so the file must exist already; O_APPEND puts texels after what it holds.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
}

template <class T> void WriteBuffer<T>::Write(std::vector<T>& texels) {
    const auto* bytes = reinterpret_cast<const char*>(texels.data());
    std::size_t left = texels.size() * sizeof(T);
    while (left > 0) {
        // May write fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted call is retried.
        const ssize_t written = ::write(fd_, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw std::system_error(written < 0 ? errno : EIO, std::generic_category(),
                                    "texture cache write");
        bytes += written;
        left -= std::size_t(written);
    }
    texels.clear();
}

// Call with mutex_ held. In the writer loop Write has emptied back_, so false means finished with
// nothing left.
template <class T> bool WriteBuffer<T>::AttemptBufferSwap() {
    if (!back_.empty() || front_.empty())
        return false;
    front_.swap(back_);
    space_.notify_all();
    return true;
}

template <class T> void WriteBuffer<T>::AppendBuffer(const std::vector<T>& texels) {
    std::unique_lock<std::mutex> lock(mutex_);
    RethrowFailure();
    front_.insert(front_.end(), texels.begin(), texels.end());
    work_.notify_one();
    // The texels are added before waiting, so a batch larger than the capacity is still accepted
    // whole. writerEnded_ ends the wait when no thread is left to swap.
    space_.wait(lock, [&] {
        return writerEnded_ || std::uint64_t(front_.size()) * sizeof(T) <= capacityBytes_;
    });
    RethrowFailure();
}

template <class T> void WriteBuffer<T>::operator()() {
    try {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] { return finished_ || !front_.empty(); });
                if (!AttemptBufferSwap())
                    break;
            }
            // Written without the lock, so the producer keeps filling the front buffer.
            Write(back_);
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after success and failure alike, so a waiting producer wakes.
    writerEnded_ = true;
    space_.notify_all();
}

template <class T> void WriteBuffer<T>::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    work_.notify_all();
}

template <class T> void WriteBuffer<T>::RethrowFailure() {
    if (failure_) {
        // Moved out, so a failure is thrown once and a later FinishUp from the destructor ends
        // quietly.
        std::exception_ptr failure;
        failure.swap(failure_);
        // Nothing more reaches the file once it has failed.
        front_.clear();
        back_.clear();
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        std::rethrow_exception(failure);
    }
}

template <class T> void WriteBuffer<T>::DumpBuffersToDisk() {
    std::lock_guard<std::mutex> lock(mutex_);
    RethrowFailure();
    if (fd_ < 0)
        return;
    Write(back_);
    Write(front_);
    const int fd = fd_;
    // Cleared before close, so a second call or the destructor does not close it again.
    fd_ = -1;
    if (::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "texture cache close");
}

template <class T>
ThreadedWriteBuffer<T>::ThreadedWriteBuffer(std::uint32_t capacityBytes, const std::string& path)
    : buffer_(capacityBytes, path), thread_([this] { buffer_(); }) {}

template <class T> ThreadedWriteBuffer<T>::~ThreadedWriteBuffer() {
    try {
        FinishUp();
    } catch (...) {
        // The generation that dropped this writer already reports its own failure.
    }
}

template <class T> void ThreadedWriteBuffer<T>::FinishUp() {
    buffer_.Finish();
    if (thread_.joinable())
        thread_.join();
    buffer_.DumpBuffersToDisk();
}

template class WriteBuffer<Colour8>;
template class WriteBuffer<Colour>;
template class ThreadedWriteBuffer<Colour8>;
template class ThreadedWriteBuffer<Colour>;

} // namespace Vorel
