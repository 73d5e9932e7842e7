#pragma once

#include <string>

namespace Vorel {

// Wide strings hold one UTF-32 code point per character. Every multibyte boundary (file system,
// command line, socket name, log) is UTF-8 whatever the C locale: a path cut short by a locale that
// cannot encode it would make a save write to the wrong file.

// Throws std::range_error for a character with no UTF-8 form (a surrogate, a value past U+10FFFF).
std::string ToNativeLocaleString(const std::wstring& text);
std::string ToUTF8String(const std::wstring& text);
// The same with U+FFFD in place of each such character, for text that must get out whatever it
// holds: the log, fed wide strings that arrive from the socket.
std::string ToUTF8StringReplacingInvalid(const std::wstring& text);

// Byte sequences that are not UTF-8 become U+FFFD, one per maximal invalid subpart.
std::wstring ToWideStringFromUTF8String(const std::string& text);
std::wstring ToWideStringFromNativeLocale(const std::string& text);

} // namespace Vorel
