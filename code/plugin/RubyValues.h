#pragma once

// Conversions between Ruby values and C++ values. Each raises the interpreter's own error (as
// RubyJump) for a value of the wrong type, and copies what it reads at once: no Ruby value or
// pointer into one outlives the call.

#include <ruby.h>

#include <cstdint>
#include <string>

namespace KorvaneRubyExtension {

// The String's bytes as UTF-8; other encodings than UTF-8, US-ASCII and binary are transcoded
// first. Embedded zero bytes are kept.
std::string StringFromRuby(VALUE value);

// As StringFromRuby, but a zero byte or invalid UTF-8 raises ArgumentError: a C path would
// silently end at the zero ("a.tif\0x" would name "a.tif").
std::string PathFromRuby(VALUE value);

// A new UTF-8 String.
VALUE ToRubyString(const std::string& utf8);
VALUE ToRubyString(const std::wstring& text);

// Ruby's 32-bit rules: RangeError outside the type (and, like NUM2UINT, -1 wraps to 0xFFFFFFFF),
// TypeError for a value that is not a number.
std::uint32_t UnsignedFromRuby(VALUE value);
std::int32_t IntegerFromRuby(VALUE value);

bool IsValidUTF8(const std::string& bytes);

} // namespace KorvaneRubyExtension
