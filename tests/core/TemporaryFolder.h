#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace KorvaneTest {

// A folder of one test's own, made fresh (mkdtemp) under root and removed with everything in it
// when the object dies. A folder that cannot be made throws, which fails the test that asked.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "korvane",
                             const std::filesystem::path& root =
                                 std::filesystem::temp_directory_path()) {
        std::string pattern = (root / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // A test may leave a folder it cannot enter (a permissions case); take it back first.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string String() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace KorvaneTest
