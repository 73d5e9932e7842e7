#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vorel {

// Appends the blocks of a texture cache file on a thread of its own, so that decoding and
// rescaling the image overlap with the disk writes. The producer appends to the front buffer;
// the writer thread swaps it for its empty back buffer and writes that, so the file receives the
// texels in append order, with at most two buffers of about `capacity` bytes in memory.
//
// Every write and the close are checked: the first failure ends the writer thread and is handed
// to the producer once, by the next AppendBuffer or by FinishUp.
template <class T> class WriteBuffer {
public:
    // Opens the file for appending (after the header and index written before); throws
    // std::system_error when it cannot.
    WriteBuffer(std::uint32_t capacityBytes, const std::string& path);
    ~WriteBuffer();
    WriteBuffer(const WriteBuffer&) = delete;
    WriteBuffer& operator=(const WriteBuffer&) = delete;

    // Producer side. Waits while the front buffer holds more than the capacity and the writer
    // thread still runs.
    void AppendBuffer(const std::vector<T>& texels);
    // The body of the writer thread.
    void operator()();
    // Producer side, after the writer thread has ended: writes what is left and closes the file.
    void DumpBuffersToDisk();
    // Tells the writer thread that no more blocks come.
    void Finish();
    // The failure that ended the writer thread, handed out once.
    void RethrowFailure();

private:
    void OpenFile(const std::string& path);
    // The back lock is held: hands the front buffer over when the writer's buffer is empty.
    bool AttemptBufferSwap();
    void Write(std::vector<T>& texels);

    std::uint32_t capacityBytes_;
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable space_;
    std::vector<T> front_;
    std::vector<T> back_;
    bool finished_ = false;
    bool writerEnded_ = false;
    std::exception_ptr failure_;
};

// One WriteBuffer with the thread that runs it. FinishUp and the destructor join the thread; the
// destructor never throws, so a writer dropped while generation is already failing ends quietly.
template <class T> class ThreadedWriteBuffer {
public:
    // A thread that cannot start throws std::system_error, failing the generation.
    ThreadedWriteBuffer(std::uint32_t capacityBytes, const std::string& path);
    ~ThreadedWriteBuffer();
    ThreadedWriteBuffer(const ThreadedWriteBuffer&) = delete;
    ThreadedWriteBuffer& operator=(const ThreadedWriteBuffer&) = delete;

    void AppendBuffer(const std::vector<T>& texels) { buffer_.AppendBuffer(texels); }
    // Returns once every texel is written and the file closed; rethrows the writer's failure.
    // A second call does nothing.
    void FinishUp();

private:
    WriteBuffer<T> buffer_;
    std::thread thread_;
};

} // namespace Vorel
