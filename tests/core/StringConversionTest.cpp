/*
 * Checks conversion between wide strings and UTF-8 in both directions, with the native-locale
 * functions expected to give the same UTF-8 results. One table of valid pairs serves the strict
 * encoders, the decoders and the replacing encoder. Invalid input is treated differently by
 * direction: the strict encoders throw on a bad character, while the decoder puts U+FFFD in place
 * of bad bytes and goes on.
 */
#include "core/StringConversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>

namespace {

// Expected bytes are written out by hand from the Unicode tables, never produced by the encoder.
struct Pair {
    const char* name;
    // One wchar_t holds one whole code point, so the table needs a 32-bit wchar_t: U+1F600 is a
    // single element here, not a surrogate pair.
    std::wstring wide;
    std::string utf8;
};

// The rows sit on the edges where the encoded length changes: U+07FF is the last with two bytes,
// U+0800 the first with three. As an example, U+00E9 is binary 00011 101001, which gives C3 and
// A9. The embedded-zero row passes its length, since a plain literal would end at the zero.
const Pair pairs[] = {
    {"empty", L"", ""},
    {"ASCII path", L"/home/u/a.png", "/home/u/a.png"},
    {"two-byte", L"/home/u/Caf\u00e9.png", "/home/u/Caf\xC3\xA9.png"},
    {"last two-byte", std::wstring(1, wchar_t(0x7FF)), "\xDF\xBF"},
    {"first three-byte", std::wstring(1, wchar_t(0x800)), "\xE0\xA0\x80"},
    {"CJK", L"\u65e5\u672c", "\xE6\x97\xA5\xE6\x9C\xAC"},
    {"before surrogates", std::wstring(1, wchar_t(0xD7FF)), "\xED\x9F\xBF"},
    {"after surrogates", std::wstring(1, wchar_t(0xE000)), "\xEE\x80\x80"},
    {"replacement character", std::wstring(1, wchar_t(0xFFFD)), "\xEF\xBF\xBD"},
    {"astral emoji", std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80"},
    {"last code point", std::wstring(1, wchar_t(0x10FFFF)), "\xF4\x8F\xBF\xBF"},
    {"mixed", std::wstring(L"a") + wchar_t(0x1D11E) + L"\u00fc", "a\xF0\x9D\x84\x9E\xC3\xBC"},
    {"embedded zero", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
};

TEST(StringConversion, EncodesAndDecodesUTF8) {
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(Vorel::ToUTF8String(p.wide), p.utf8);
        EXPECT_EQ(Vorel::ToNativeLocaleString(p.wide), p.utf8);
        EXPECT_EQ(Vorel::ToWideStringFromUTF8String(p.utf8), p.wide);
        EXPECT_EQ(Vorel::ToWideStringFromNativeLocale(p.utf8), p.wide);
    }
}

TEST(StringConversion, NativeIsUTF8InTheCLocale) {
    // Copied into a string because the next setlocale call may overwrite the buffer this pointer
    // refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    const std::string native = Vorel::ToNativeLocaleString(L"/home/u/Caf\u00e9.png");
    const std::wstring wide = Vorel::ToWideStringFromNativeLocale("\xC3\xA9");
    // The locale is process-wide, so it is put back before the checks and later tests run under
    // the one they started with.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(native, "/home/u/Caf\xC3\xA9.png");
    EXPECT_EQ(wide, L"\u00e9");
}

TEST(StringConversion, RefusesOrReplacesCharactersWithoutUTF8Form) {
    const wchar_t bad[] = {wchar_t(0xD800),   wchar_t(0xDBFF),     wchar_t(0xDC00),
                           wchar_t(0xDFFF),   wchar_t(0x110000),   wchar_t(0x7FFFFFFF),
                           wchar_t(-1)};
    for (wchar_t c : bad) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        // Valid text on both sides shows that replacing keeps what precedes the bad character and
        // carries on after it.
        const std::wstring text = std::wstring(L"ok") + c + L"tail";
        EXPECT_THROW(Vorel::ToUTF8String(text), std::range_error);
        EXPECT_THROW(Vorel::ToNativeLocaleString(text), std::range_error);
        EXPECT_EQ(Vorel::ToUTF8StringReplacingInvalid(text), "ok\xEF\xBF\xBDtail");
    }
    // On valid text, U+FFFD itself included, the replacing encoder must agree with the strict one.
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(Vorel::ToUTF8StringReplacingInvalid(p.wide), p.utf8);
    }
}

TEST(StringConversion, InvalidBytesBecomeReplacementCharacters) {
    const std::wstring R(1, wchar_t(0xFFFD));
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring wide;
    };
    // A truncated sequence whose bytes so far were valid becomes one U+FFFD: E6 97 gives one.
    // Where the second byte can't follow its lead, each byte is replaced by itself: 80 may not
    // follow E0, so E0 80 AF gives three.
    const Case cases[] = {
        {"lone continuation", "a\x80z", L"a" + R + L"z"},
        {"invalid lead C0", "\xC0\xAF", R + R},
        {"invalid lead FF", "\xFF", R},
        {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
        {"encoded surrogate", "\xED\xA0\x80", R + R + R},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"truncated at end", "ab\xE6\x97", L"ab" + R},
        {"truncated before ASCII",
         "\xF0\x9F\x98"
         "x",
         R + L"x"},
        {"two truncated", "\xE6\xE6\x97", R + R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Vorel::ToWideStringFromUTF8String(c.bytes), c.wide);
    }
}

} // namespace
