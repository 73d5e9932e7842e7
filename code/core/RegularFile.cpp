/*
 * Loads a file through one descriptor: type and size come from fstat on the file already open, so
 * a path swapped in between cannot mislead the checks.
 */
#include "core/RegularFile.h"

#include "core/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Vorel {

ReadOutcome ReadRegularFile(const std::string& nativePath, std::vector<unsigned char>& bytes) {
    bytes.clear();
    // Opening a FIFO for reading would wait for a writer without O_NONBLOCK, and its type is known
    // only after the open.
    const FileDescriptor file(::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        return ReadOutcome::Unreadable;
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0)
        return ReadOutcome::Unreadable;
    if (!S_ISREG(status.st_mode))
        return ReadOutcome::NotAFile;
    if (status.st_size == 0)
        return ReadOutcome::Empty;
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    // One read may return less than was asked, so the loop continues from done; bytes appended
    // after fstat are not read.
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            bytes.clear();
            return ReadOutcome::Unreadable;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    // A file truncated while we read it gives what was there.
    bytes.resize(done);
    return done == 0 ? ReadOutcome::Empty : ReadOutcome::Read;
}

} // namespace Vorel
