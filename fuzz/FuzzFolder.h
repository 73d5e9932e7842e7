#pragma once

// A folder of the harness's own for everything the product folders hold (texture caches,
// temporary files), so that no input reads or writes the user's real folders; made on first
// use, removed at exit. And the files that inputs become.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace KorvaneFuzz {

inline const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-fuzz-XXXXXX");
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no folder for the harness under " + pattern);
        const std::filesystem::path made(pattern);
        for (const char* sub : {"home", "data-home", "data-dirs", "tmp"})
            std::filesystem::create_directories(made / sub);
        ::setenv("HOME", (made / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (made / "data-home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (made / "data-dirs").c_str(), 1);
        ::setenv("TMPDIR", (made / "tmp").c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Folder(), ignored);
        });
        return made;
    }();
    return folder;
}

// Holds the input as the file that the returned path names: a memory file of the harness's own,
// rewritten for each input, since a file on disk made each run wait for the disk.
inline std::filesystem::path WriteInput(const char* name, const std::uint8_t* data,
                                        std::size_t size) {
    static std::map<std::string, int> files;
    int& fd = files[name];
    if (fd <= 0) {
        fd = ::memfd_create(name, MFD_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error(std::string("no memory file for ") + name);
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(done));
        if (n <= 0)
            throw std::runtime_error(std::string("cannot write the memory file ") + name);
        done += std::size_t(n);
    }
    if (::ftruncate(fd, off_t(size)) != 0)
        throw std::runtime_error(std::string("cannot size the memory file ") + name);
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace KorvaneFuzz
