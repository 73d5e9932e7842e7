/*
 * Turns Ruby values into C++ ones and back. Interpreter calls that may raise run inside Protect,
 * because a raise leaves by longjmp and would skip C++ destructors. Text comes in through
 * StringFromRuby, to which PathFromRuby adds two checks, and goes out through the narrow
 * ToRubyString, which the wide one feeds.
 */
#include "plugin/RubyValues.h"

#include "core/StringConversion.h"
#include "plugin/RubyBoundary.h"

#include <ruby/encoding.h>

#include <cstring>

namespace KorvaneRubyExtension {

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::string StringFromRuby(VALUE value) {
    VALUE utf8 = Protect([value] {
        // StringValue may overwrite its variable with the result of to_str, so it gets a local
        // copy.
        VALUE string = value;
        StringValue(string);
        const int encoding = rb_enc_get_index(string);
        if (encoding == rb_utf8_encindex() || encoding == rb_usascii_encindex() ||
            encoding == rb_ascii8bit_encindex())
            return string;
        // With flags 0, a character that cannot be converted raises instead of being replaced.
        return rb_str_encode(string, rb_enc_from_encoding(rb_utf8_encoding()), 0, Qnil);
    });
    std::string bytes(RSTRING_PTR(utf8), static_cast<std::size_t>(RSTRING_LEN(utf8)));
    // Keeps the String reachable until its bytes are copied; once the pointer is taken, the
    // compiler could otherwise drop utf8 and let the collector free it.
    RB_GC_GUARD(utf8);
    return bytes;
}

std::string PathFromRuby(VALUE value) {
    std::string path = StringFromRuby(value);
    if (path.find('\0') != std::string::npos)
        throw RubyError("ArgumentError", "path contains a zero byte");
    if (!IsValidUTF8(path))
        throw RubyError("ArgumentError", "path is not valid UTF-8");
    return path;
}

VALUE ToRubyString(const std::string& utf8) {
    return Protect([&utf8] { return rb_utf8_str_new(utf8.data(), long(utf8.size())); });
}

VALUE ToRubyString(const std::wstring& text) {
    return ToRubyString(Vorel::ToUTF8String(text));
}

// A Fixnum in range needs no interpreter call, and so no rb_protect: once per triangle in
// KorvaneAddTriangleToMesh (MeshExportBench).
std::uint32_t UnsignedFromRuby(VALUE value) {
    if (RB_FIXNUM_P(value) && RB_FIX2LONG(value) >= 0 && RB_FIX2LONG(value) <= long(UINT32_MAX))
        return static_cast<std::uint32_t>(RB_FIX2LONG(value));
    return Protect([value] { return static_cast<std::uint32_t>(NUM2UINT(value)); });
}

std::int32_t IntegerFromRuby(VALUE value) {
    return Protect([value] { return static_cast<std::int32_t>(NUM2INT(value)); });
}

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUTF8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        int length;
        std::uint32_t codePoint;
        if (lead < 0x80) {
            ++p;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end is invalid, and this test keeps p[i] below inside the
        // buffer.
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if (!IsContinuation(p[i]))
                return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            codePoint = codePoint << 6 | (p[i] & 0x3F);
        }
        // A valid lead byte does not settle it: E0 80 80 decodes to 0, ED A0 80 to 0xD800 and F4
        // 90 80 80 to 0x110000.
        if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
            return false;
        p += length;
    }
    return true;
}

} // namespace KorvaneRubyExtension
