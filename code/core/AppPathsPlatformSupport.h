#pragma once

#include <string>

namespace Vorel {

// The operating-system side of AppPaths: XDG folders, the executable search path, the private
// temporary folder and the system log. Folder results end in "/" unless said otherwise.
class AppPathsPlatformSupport {
public:
    // The first entry of XDG_DATA_DIRS, else /usr/local/share.
    static std::wstring GetCommonAppDataPath();
    // XDG_DATA_HOME, else $HOME/.local/share.
    static std::wstring GetLocalAppDataPath();
    // The folder of the first Korvane executable on PATH, else /usr/local/bin; no trailing "/".
    static std::wstring GetExecutablePath();
    // The machine-wide data folder + "/Korvane"; the argument plays no part here.
    static std::wstring GetInstallationPath(const std::wstring& argument);
    static std::wstring GetProcessPath();
    static unsigned long GetProcessID();
    // A folder only this user can enter; throws std::runtime_error when the candidate folder
    // belongs to someone else, is open to others or cannot be created.
    static std::wstring GetTempDirectory();
    // To the system log, never to the renderer's own log.
    static void LogSystemError(const std::string& message);
};

} // namespace Vorel
