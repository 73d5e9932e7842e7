#include "core/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace Vorel {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileDescriptor::Close() {
    const int fd = fd_;
    // Cleared before the close, so that the destructor or a second call cannot close the same
    // number again, even after a failure.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool WriteAll(int fd, const void* bytes, std::size_t size) {
    const auto* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        // A write may take only part of the buffer; the loop goes on from there.
        next += written;
        size -= std::size_t(written);
    }
    return true;
}

} // namespace Vorel
