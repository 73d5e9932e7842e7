#include "core/FileDescriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using Vorel::FileDescriptor;

// A file in memory: nothing is left on disk, and the size limit applies as to any file.
int MemoryFile() {
    return ::memfd_create("korvane-file-descriptor-test", MFD_CLOEXEC);
}

std::string Contents(int fd) {
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    std::string text(std::size_t(info.st_size), '\0');
    EXPECT_EQ(::pread(fd, text.data(), text.size(), 0), ssize_t(text.size()));
    return text;
}

TEST(FileDescriptor, WriteAllWritesEveryByteOrSaysItFailed) {
    const FileDescriptor file(MemoryFile());
    ASSERT_TRUE(file.IsOpen());
    std::string bytes(3 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 4096);
    ASSERT_TRUE(Vorel::WriteAll(file.Get(), bytes.data(), bytes.size()));
    EXPECT_TRUE(Contents(file.Get()) == bytes);
    EXPECT_TRUE(Vorel::WriteAll(file.Get(), bytes.data(), 0));

    const FileDescriptor readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(Vorel::WriteAll(readOnly.Get(), bytes.data(), 10));

    // A file size limit makes the second write fail after a first that wrote part, as a full
    // disk would: the part stays written and the answer is false.
    const FileDescriptor limited(MemoryFile());
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 10;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const bool isWritten = Vorel::WriteAll(limited.Get(), bytes.data(), 100);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(isWritten);
    EXPECT_EQ(Contents(limited.Get()), bytes.substr(0, 10));
}

TEST(FileDescriptor, CloseSaysWhetherItClosed) {
    FileDescriptor file(MemoryFile());
    const int fd = file.Get();
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_TRUE(file.Close());

    FileDescriptor none(-1);
    EXPECT_TRUE(none.Close());
    // A number no descriptor of this process has.
    FileDescriptor stale(fd);
    EXPECT_FALSE(stale.Close());
}

} // namespace
