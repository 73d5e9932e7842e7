/*
 * Converts between wide strings of code points and UTF-8 bytes. Encoding runs through EncodeUTF8,
 * whose mode decides whether a character without a UTF-8 form throws or is replaced; AppendUTF8
 * writes the bytes and relies on that check having been made. Decoding never rejects its input: it
 * classifies each lead byte, gathers the continuation bytes and substitutes the replacement
 * character where a sequence breaks off. The native-locale functions forward to the UTF-8 ones.
 */
#include "core/StringConversion.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

// Each code point must fit in one wchar_t; with a 16-bit type the casts in the decoder would cut
// off values past U+FFFF.
static_assert(sizeof(wchar_t) == 4, "wide strings carry UTF-32");

namespace Vorel {

namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Unicode's well-formed UTF-8 table: the lead byte fixes the length and the range of the second
// byte, which shuts out overlong forms, surrogates and values past U+10FFFF.
struct LeadByte {
    int length;
    unsigned char secondMin;
    unsigned char secondMax;
};

// Length 0 marks a byte that cannot start a sequence: a stray continuation byte, C0, C1 or
// anything from F5 up. ED must be tested before the E1 to EF range that contains it, or surrogates
// would pass. The narrowed second bytes set the limits: E0 A0 starts at U+0800, F0 90 at U+10000,
// and F4 8F ends at U+10FFFF.
LeadByte ClassifyLead(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    if (lead == 0xED)
        return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

enum class InvalidCharacter { Throw, Replace };

// Puts the high bits in the lead byte and six bits in each following byte: U+20AC becomes E2 82
// AC. Expects a value already checked by the caller, as surrogates would be encoded without
// complaint.
void AppendUTF8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string EncodeUTF8(const std::wstring& text, InvalidCharacter invalid) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that a negative wchar_t turns into a huge value and fails the upper limit
        // below.
        const std::uint32_t c = static_cast<std::uint32_t>(text[i]);
        const bool isSurrogate = c >= 0xD800 && c <= 0xDFFF;
        if (!isSurrogate && c <= 0x10FFFF) {
            AppendUTF8(result, c);
            continue;
        }
        if (invalid == InvalidCharacter::Replace) {
            AppendUTF8(result, ReplacementCharacter);
            continue;
        }
        char code[16];
        if (isSurrogate) {
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
            throw std::range_error(std::string("cannot encode the surrogate ") + code +
                                   " at character " + std::to_string(i) + " as UTF-8");
        }
        std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(c));
        throw std::range_error(std::string("cannot encode the character value ") + code +
                               " at character " + std::to_string(i) + " as UTF-8");
    }
    return result;
}

} // namespace

std::string ToUTF8String(const std::wstring& text) {
    return EncodeUTF8(text, InvalidCharacter::Throw);
}

std::string ToUTF8StringReplacingInvalid(const std::wstring& text) {
    return EncodeUTF8(text, InvalidCharacter::Replace);
}

std::string ToNativeLocaleString(const std::wstring& text) {
    return ToUTF8String(text);
}

std::wstring ToWideStringFromUTF8String(const std::string& text) {
    std::wstring result;
    result.reserve(text.size());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            result += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        const LeadByte kind = ClassifyLead(lead);
        if (kind.length == 0) {
            result += static_cast<wchar_t>(ReplacementCharacter);
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte: the mask is 1F, 0F or 07 for lengths 2, 3 and
        // 4. For E2 82 AC, c goes from 2 to 82 to 20AC (hex).
        char32_t c = lead & (0x7F >> kind.length);
        std::size_t next = i + 1;
        bool isComplete = true;
        for (int k = 1; k < kind.length; ++k, ++next) {
            // The 0 only stands in past the end of the text; the check on next is what ends a
            // truncated sequence.
            const unsigned char byte = next < size ? static_cast<unsigned char>(text[next]) : 0;
            const bool isValid = next < size && IsContinuation(byte) &&
                                 (k != 1 || (byte >= kind.secondMin && byte <= kind.secondMax));
            if (!isValid) {
                isComplete = false;
                break;
            }
            c = (c << 6) | (byte & 0x3F);
        }
        result += static_cast<wchar_t>(isComplete ? c : ReplacementCharacter);
        // After a failure, next is still at the offending byte, which is then read again as a
        // possible lead. E2 82 41 therefore gives one U+FFFD followed by the letter A, while E0 80
        // gives two, since 80 cannot start a sequence.
        i = next;
    }
    return result;
}

std::wstring ToWideStringFromNativeLocale(const std::string& text) {
    return ToWideStringFromUTF8String(text);
}

} // namespace Vorel
