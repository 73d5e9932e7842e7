/*
 * Builds paths by appending fixed folder names to the base folders that AppPathsPlatformSupport
 * supplies. Each product folder is built from the getter one level up, and Created makes it if it
 * is missing, so asking for a deep folder also creates those above it. The instance name, checked
 * once in the constructor, becomes a subfolder of the texture cache and a prefix of the autosave
 * folder and the log file.
 */
#include "core/AppPaths.h"

#include "core/AppPathsPlatformSupport.h"
#include "core/StringConversion.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace Vorel {

namespace {

// Each name brings its own trailing slash, since the getters join the parts by plain
// concatenation. The base folders must end in a slash for the same reason.
const std::wstring company = L"Tembrook/";
const std::wstring product = L"Korvane/";
const std::wstring splashImages = L"SplashImages/";
const std::wstring replaceMeCache = L"ReplaceMeCache/";
const std::wstring textureCache = L"TextureCache/";

// Texture-cache writer threads, the render thread and the main thread may all ask for folders.
std::mutex criticalSection;

constexpr std::size_t MaxInstanceNameLength = 64;

// Plain ASCII ranges keep the answer independent of the locale. Neither slash is accepted, so a
// name cannot span more than one path component.
bool IsInstanceNameCharacter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
           c == L'_' || c == L'.' || c == L'-';
}

bool IsValidInstanceName(const std::wstring& name) {
    if (name.empty())
        return true;
    if (name.size() > MaxInstanceNameLength || name == L"." || name == L"..")
        return false;
    for (wchar_t c : name)
        if (!IsInstanceNameCharacter(c))
            return false;
    return true;
}

// The refused name may hold anything, so it is shown with every unusual character spelled out.
std::string Printable(const std::wstring& name) {
    std::string text;
    for (wchar_t c : name) {
        if (c >= 0x20 && c < 0x7F && c != L'\\') {
            text += static_cast<char>(c);
        } else {
            // The longest escape is three characters, eight hex digits, a brace and the
            // terminator, 13 bytes in all.
            char code[16];
            std::snprintf(code, sizeof code, "\\u{%X}", static_cast<unsigned>(c));
            text += code;
        }
    }
    return text;
}

// The path is returned even when MakePath fails, so a caller learns of a missing folder only when
// it uses it.
std::wstring Created(const std::wstring& folder) {
    if (!AppPaths::PathExists(folder))
        AppPaths::MakePath(folder);
    return folder;
}

} // namespace

AppPaths::AppPaths(const std::wstring& instanceName) : instanceName_(instanceName) {
    if (!IsValidInstanceName(instanceName))
        throw std::invalid_argument("instance name \"" + Printable(instanceName) +
                                    "\" refused: use 1 to " +
                                    std::to_string(MaxInstanceNameLength) +
                                    " letters, digits, '_', '.' or '-', not \".\" or \"..\"");
}

std::wstring AppPaths::GetCommonAppDataPath() {
    return AppPathsPlatformSupport::GetCommonAppDataPath();
}

std::wstring AppPaths::GetLocalAppDataPath() {
    return AppPathsPlatformSupport::GetLocalAppDataPath();
}

std::wstring AppPaths::GetCommonCompanyPath() {
    return Created(GetCommonAppDataPath() + company);
}

std::wstring AppPaths::GetCommonProductPath() {
    return Created(GetCommonCompanyPath() + product);
}

std::wstring AppPaths::GetLocalCompanyPath() {
    return Created(GetLocalAppDataPath() + company);
}

std::wstring AppPaths::GetLocalProductPath() {
    return Created(GetLocalCompanyPath() + product);
}

std::wstring AppPaths::GetSplashImagesPath() {
    return Created(GetLocalProductPath() + splashImages);
}

std::wstring AppPaths::GetReplaceMeCache() {
    return Created(GetLocalProductPath() + replaceMeCache + L"/");
}

std::wstring AppPaths::GetTextureCachePath() const {
    return Created(GetLocalProductPath() + textureCache + instanceName_ + L"/");
}

std::wstring AppPaths::GetAutosaveDirPath() const {
    return Created(GetLocalProductPath() + InstancePrefix() + L"Autosaves/");
}

std::wstring AppPaths::GetAutosaveFilePath(const std::wstring& name) const {
    return GetAutosaveDirPath() + L"autosave_" + name + L".tif";
}

std::wstring AppPaths::GetLogFilePath() const {
    return GetLocalProductPath() + InstancePrefix() + L"log.txt";
}

std::wstring AppPaths::GetExecutablePath() {
    return AppPathsPlatformSupport::GetExecutablePath();
}

std::wstring AppPaths::GetInstalledPath(const std::wstring& argument) {
    return AppPathsPlatformSupport::GetInstallationPath(argument);
}

// Drops the last component of the installed path: "C:\apps\bin" becomes "C:/apps". Backslashes are
// turned first so that one search finds either separator. A path without a separator comes back
// whole.
std::wstring AppPaths::GetProcessPath() {
    std::wstring path = GetInstalledPath(L"");
    for (wchar_t& c : path)
        if (c == L'\\')
            c = L'/';
    const std::size_t lastSlash = path.rfind(L'/');
    if (lastSlash != std::wstring::npos)
        path.erase(lastSlash);
    return path;
}

unsigned long AppPaths::GetProcessID() {
    return AppPathsPlatformSupport::GetProcessID();
}

std::wstring AppPaths::GetUserTempPath() {
    return AppPathsPlatformSupport::GetTempDirectory();
}

bool AppPaths::PathExists(const std::wstring& path) {
    try {
        // With an error code, a missing or unreadable path gives false instead of throwing. The
        // catch covers what building the path itself can throw, such as a failed allocation.
        std::error_code error;
        return std::filesystem::is_directory(ToUTF8String(path), error);
    } catch (const std::exception&) {
        return false;
    }
}

bool AppPaths::MakePath(const std::wstring& path) {
    try {
        std::lock_guard<std::mutex> lock(criticalSection);
        // Success is judged by the error code, not by the return value, which is false when the
        // folder already exists. Two threads that both found the folder missing therefore both get
        // true.
        std::error_code error;
        std::filesystem::create_directories(ToUTF8String(path), error);
        if (!error)
            return true;
    } catch (const std::exception&) {
    }
    // The lock went with the try block, so logging runs without holding it.
    AppPathsPlatformSupport::LogSystemError("Failed to create folder due to unknown reason.");
    return false;
}

// For an instance named "beta" the log is "beta-log.txt"; the main instance, whose name is empty,
// gets plain "log.txt".
std::wstring AppPaths::InstancePrefix() const {
    return instanceName_.empty() ? std::wstring() : instanceName_ + L"-";
}

} // namespace Vorel
