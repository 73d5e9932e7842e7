/*
 * Clears the on-disk caches, either whole or by age, and sets file permissions. Both ways of
 * clearing get the texture cache folder from AppPaths and convert it to a native string before
 * touching the disk. File system errors during removal end in the log.
 */
#include "core/FileOperations.h"

#include "core/AppPaths.h"
#include "core/Logstream.h"
#include "core/StringConversion.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <system_error>

namespace Vorel {

namespace {

void RemoveCacheFolder(const std::wstring& folder) {
    const std::string path = ToNativeLocaleString(folder);
    try {
        std::filesystem::remove_all(path);
        Logstream::Out() << "Cache cleared: " << path << std::endl;
    } catch (const std::exception&) {
        // The failure stops here, so ClearCache still goes on to its second folder.
        Logstream::Out() << "Failed to clear cache: " << path << std::endl;
    }
}

bool IsOutdated(const std::filesystem::path& entry, std::time_t now) {
    // Follows links, so the type and age are those of what the entry points at; the removal
    // below still takes only the link itself.
    struct stat info {};
    // An entry that cannot be examined, such as a link whose target is gone, counts as not
    // outdated and stays.
    if (stat(entry.c_str(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return false;
    return now - info.st_mtime > OutdatedCacheSeconds;
}

} // namespace

void ChMod(const std::string& path, unsigned int mode) {
    static_cast<void>(chmod(path.c_str(), static_cast<mode_t>(mode)));
}

void ClearCache(const std::wstring& instanceName) {
    const AppPaths paths(instanceName);
    RemoveCacheFolder(paths.GetTextureCachePath());
    RemoveCacheFolder(AppPaths::GetReplaceMeCache());
}

void ClearOutdatedCache(const std::wstring& instanceName) {
    const std::string folder = ToNativeLocaleString(AppPaths(instanceName).GetTextureCachePath());
    struct stat info {};
    // A cache folder that does not exist yet is no error and leaves no log line.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    // Read once, so that all entries are judged against the same moment.
    const std::time_t now = std::time(nullptr);
    try {
        for (const std::filesystem::directory_entry& entry :
             std::filesystem::directory_iterator(folder)) {
            if (!IsOutdated(entry.path(), now))
                continue;
            // With an error code instead of an exception, one entry that cannot be removed does
            // not end the loop; errors from the iteration itself still reach the catch below.
            std::error_code error;
            std::filesystem::remove_all(entry.path(), error);
            if (error)
                Logstream::Out() << "Failed to remove: " << entry.path().string() << std::endl;
        }
    } catch (const std::exception& error) {
        Logstream::Out() << "Failed to clear outdated cache: " << error.what() << std::endl;
    }
}

} // namespace Vorel
