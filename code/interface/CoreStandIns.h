/*
 * Small helpers for the temporary folder, text narrowing, instance names and logging.
 */
#pragma once
// STAND-IN until the core strings/folders/log land.
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
namespace Vorel {
namespace StandIn {
inline std::wstring GetUserTempPath() {
    // User 1000 gets /tmp/Tembrook-1000/Korvane/; the outer folder comes first because mkdir
    // creates one level at a time.
    std::string folder = "/tmp/Tembrook-" + std::to_string(geteuid()) + "/";
    ::mkdir(folder.c_str(), 0700);
    folder += "Korvane/";
    ::mkdir(folder.c_str(), 0700);
    return std::wstring(folder.begin(), folder.end());
}
inline std::string ToNativeLocaleString(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}
// Throws at the first character that is not a letter, digit, underscore, dot or hyphen, so "a/b"
// is refused.
inline void CheckInstanceName(const std::wstring& name) {
    for (wchar_t c : name)
        if (!(iswalnum(c) || c == L'_' || c == L'.' || c == L'-'))
            throw std::invalid_argument("bad instance name");
}
inline void LogLine(const std::string& line) { std::clog << line << std::endl; }
} // namespace StandIn
} // namespace Vorel
