#pragma once

#include <string>

namespace Vorel {

// Every product folder and file path of the system, for one instance name. The renderer and the
// plug-in compute them the same way, so both find the same caches, log and temporary files.
// A call that names a folder creates it, with its parents, when it is missing.
class AppPaths {
public:
    // Instance names become file names, the socket name and the target of a recursive delete,
    // so only 1 to 64 characters from [A-Za-z0-9_.-] are taken, never "." or "..";
    // anything else throws std::invalid_argument. The empty name is the main instance. Whether a
    // name fits the socket path depends on the socket's folder too: the transport checks the
    // whole path and names the longest instance name that fits.
    explicit AppPaths(const std::wstring& instanceName = std::wstring());

    static std::wstring GetCommonAppDataPath();
    static std::wstring GetLocalAppDataPath();
    static std::wstring GetCommonCompanyPath();
    static std::wstring GetCommonProductPath();
    static std::wstring GetLocalCompanyPath();
    static std::wstring GetLocalProductPath();
    static std::wstring GetSplashImagesPath();
    static std::wstring GetReplaceMeCache();
    std::wstring GetTextureCachePath() const;
    std::wstring GetAutosaveDirPath() const;
    std::wstring GetAutosaveFilePath(const std::wstring& name) const;
    std::wstring GetLogFilePath() const;

    static std::wstring GetExecutablePath();
    static std::wstring GetInstalledPath(const std::wstring& argument);
    static std::wstring GetProcessPath();
    static unsigned long GetProcessID();
    // Throws std::runtime_error rather than hand out a folder other users could reach.
    static std::wstring GetUserTempPath();

    // True only for a folder; a file of that name is not enough.
    static bool PathExists(const std::wstring& path);
    // Never throws: a failure goes to the system log and gives false.
    static bool MakePath(const std::wstring& path);

private:
    std::wstring InstancePrefix() const;

    std::wstring instanceName_;
};

} // namespace Vorel
