/*
 * Turns environment variables, the password database and fixed fallbacks into folder paths. Paths
 * are built as narrow strings and converted to wide ones at the return. Values from the
 * environment go through AbsolutePath, which drops relative ones so that the next source is tried.
 * No result is kept between calls, so a changed environment shows at the next call. The temporary
 * folder is also created and checked before its path is returned.
 */
#include "core/AppPathsPlatformSupport.h"

#include "core/StringConversion.h"

#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Vorel {

namespace {

// Callers add their own separator afterwards. The loop stops at one character, so "/data//"
// becomes "/data" but "/" stays.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Relative values are ignored, as the XDG base-directory rules ask: they would make folders
// depend on the working directory.
std::optional<std::string> AbsolutePath(const char* value) {
    // An empty value fails here too, because its first character is the terminating zero; it
    // counts as unset.
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return WithoutTrailingSlashes(value);
}

std::optional<std::string> AbsoluteEnv(const char* name) {
    return AbsolutePath(std::getenv(name));
}

std::string FirstDataDir() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    if (dirs != nullptr) {
        const std::string list = dirs;
        if (std::optional<std::string> first = AbsolutePath(list.substr(0, list.find(':')).c_str()))
            return *first;
    }
    return "/usr/local/share";
}

std::string HomeFolder() {
    if (std::optional<std::string> home = AbsoluteEnv("HOME"))
        return *home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The strings of entry live in buffer, so the folder is copied into the result before buffer
    // goes. A user without an entry gives 0 with found still null.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return WithoutTrailingSlashes(found->pw_dir);
    return "";
}

bool IsPrivateFolder(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

// Anyone may create names in a shared temporary folder, so a folder found there is used only
// when it is a real folder (not a link) that this user owns and nobody else can enter.
void EnsurePrivateFolder(const std::string& path) {
    // mkdir comes first because it creates or fails in one step; an earlier check could be
    // outdated by then.
    if (mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken owner bits away; only the owner's bits are wanted.
        if (chmod(path.c_str(), 0700) != 0)
            throw std::runtime_error("cannot set the mode of the temporary folder \"" + path +
                                     "\": " + std::strerror(errno));
        return;
    }
    if (errno != EEXIST)
        throw std::runtime_error("cannot create the temporary folder \"" + path +
                                 "\": " + std::strerror(errno));
    struct stat info {};
    // lstat describes a link itself; stat would describe the folder behind it and let the link
    // pass the next test.
    if (lstat(path.c_str(), &info) != 0)
        throw std::runtime_error("cannot examine the temporary folder \"" + path +
                                 "\": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        throw std::runtime_error("refusing the temporary folder \"" + path +
                                 "\": it is not a folder");
    if (info.st_uid != geteuid())
        throw std::runtime_error("refusing the temporary folder \"" + path +
                                 "\": it belongs to user " + std::to_string(info.st_uid));
    // 077 covers the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0 and
    // passes.
    if ((info.st_mode & 077) != 0)
        throw std::runtime_error("refusing the temporary folder \"" + path +
                                 "\": it is open to other users");
}

} // namespace

std::wstring AppPathsPlatformSupport::GetCommonAppDataPath() {
    return ToWideStringFromNativeLocale(FirstDataDir() + "/");
}

std::wstring AppPathsPlatformSupport::GetLocalAppDataPath() {
    if (std::optional<std::string> dataHome = AbsoluteEnv("XDG_DATA_HOME"))
        return ToWideStringFromNativeLocale(*dataHome + "/");
    return ToWideStringFromNativeLocale(HomeFolder() + "/.local/share/");
}

std::wstring AppPathsPlatformSupport::GetExecutablePath() {
    if (const char* searchPath = std::getenv("PATH")) {
        const std::string list = searchPath;
        std::size_t start = 0;
        // For "/a:/b" the entries start at 0 and 3; start then becomes 6, past the size of 5, and
        // the loop ends. Empty entries are not absolute and are skipped.
        while (start <= list.size()) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            if (std::optional<std::string> folder =
                    AbsolutePath(list.substr(start, end - start).c_str())) {
                const std::string candidate = (*folder == "/" ? "" : *folder) + "/Korvane";
                struct stat info {};
                if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                    access(candidate.c_str(), X_OK) == 0)
                    return ToWideStringFromNativeLocale(*folder);
            }
            start = end + 1;
        }
    }
    return L"/usr/local/bin";
}

std::wstring AppPathsPlatformSupport::GetInstallationPath(const std::wstring&) {
    return ToWideStringFromNativeLocale(FirstDataDir() + "/Korvane");
}

std::wstring AppPathsPlatformSupport::GetProcessPath() {
    return GetInstallationPath(L"");
}

unsigned long AppPathsPlatformSupport::GetProcessID() {
    return static_cast<unsigned long>(getpid());
}

std::wstring AppPathsPlatformSupport::GetTempDirectory() {
    if (std::optional<std::string> runtime = AbsoluteEnv("XDG_RUNTIME_DIR")) {
        struct stat info {};
        if (stat(runtime->c_str(), &info) == 0 && IsPrivateFolder(info))
            return ToWideStringFromNativeLocale(*runtime + "/");
    }
    const std::string base = AbsoluteEnv("TMPDIR").value_or("/tmp");
    // The user id keeps users apart: user 1000 without TMPDIR gets /tmp/Tembrook-1000/Korvane/.
    const std::string userFolder =
        (base == "/" ? "" : base) + "/Tembrook-" + std::to_string(geteuid());
    // The parent goes first: mkdir makes one level, and a private parent keeps other users from
    // placing names inside.
    EnsurePrivateFolder(userFolder);
    const std::string productFolder = userFolder + "/Korvane";
    EnsurePrivateFolder(productFolder);
    return ToWideStringFromNativeLocale(productFolder + "/");
}

void AppPathsPlatformSupport::LogSystemError(const std::string& message) {
    // The message is passed as an argument, so a percent sign in it is printed and not read as a
    // format.
    syslog(LOG_ERR, "Korvane: %s", message.c_str());
}

} // namespace Vorel
