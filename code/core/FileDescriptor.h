#pragma once

#include <cstddef>

namespace Vorel {

// Owns a POSIX file descriptor and closes it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Closes now; false when the close failed, which may be the last writes failing to reach
    // the file.
    bool Close();

private:
    int fd_;
};

// Writes every byte, going on after a signal interrupts a write; false on any other failure
// (a full disk, a file size limit), with an unknown part written.
bool WriteAll(int fd, const void* bytes, std::size_t size);

} // namespace Vorel
