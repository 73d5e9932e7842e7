/*
 * Reserves an empty, uniquely named file beside the target, then swaps it in. The caller writes to
 * the temporary path between construction and Commit, and should have its own buffers flushed by
 * then. Until Commit succeeds, the destructor removes the temporary file.
 */
#include "core/ReplacingFile.h"

#include "core/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace Vorel {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The modulus is 36, as sizeof also counts the terminating zero.
std::string RandomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 8; ++i)
        suffix += letters[generator() % (sizeof(letters) - 1)];
    return suffix;
}

} // namespace

ReplacingFile::ReplacingFile(const std::string& targetPath) : targetPath_(targetPath) {
    const std::size_t slash = targetPath.rfind('/');
    // For "/a/b.exr" the candidate is "/a/.b.exr.", eight random characters and ".tmp"; sharing
    // the folder lets rename replace the target in one step.
    const std::string folder = slash == std::string::npos ? "" : targetPath.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    // O_EXCL makes the name ours alone; mode 0666 lets the umask decide, as for any new file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = folder + "." + base + "." + RandomSuffix() + ".tmp";
        const FileDescriptor file(
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (file.IsOpen()) {
            temporaryPath_ = candidate;
            return;
        }
        // Only a taken name is worth another try.
        if (errno != EEXIST)
            ThrowErrno("cannot create a temporary file beside " + targetPath);
    }
    ThrowErrno("cannot find a free temporary name beside " + targetPath);
}

ReplacingFile::~ReplacingFile() {
    if (!committed_)
        ::unlink(temporaryPath_.c_str());
}

void ReplacingFile::Commit() {
    {
        // The data must be on disk before the rename, or a crash could leave the target
        // incomplete.
        const FileDescriptor file(::open(temporaryPath_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.IsOpen() || ::fsync(file.Get()) != 0)
            ThrowErrno("cannot flush " + temporaryPath_);
    }
    if (std::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0)
        ThrowErrno("cannot replace " + targetPath_);
    committed_ = true;
}

} // namespace Vorel
