#pragma once

#include <ruby.h>

namespace DO4RE {

// Defines the singleton MD5Transform on the module.
void InitialiseRubyMD5(VALUE module);

} // namespace DO4RE

namespace KorvaneRubyExtension {

// The digest of the String's bytes before its first zero byte, as 32 lower-case hex digits.
VALUE method_MD5Transform(VALUE self, VALUE text);

} // namespace KorvaneRubyExtension
