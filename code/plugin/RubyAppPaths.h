#pragma once

#include <ruby.h>

namespace DO4RE {

// Defines KorvaneGetTextureCachePath, KorvaneGetLocalProductPath and
// KorvaneGetReplaceMeCachePath on the module.
void InitialiseRubyAppPaths(VALUE module);

} // namespace DO4RE

namespace KorvaneRubyExtension {

VALUE method_KorvaneGetTextureCachePath(VALUE self, VALUE owner);
VALUE method_KorvaneGetLocalProductPath(VALUE self);
VALUE method_KorvaneGetReplaceMeCachePath(VALUE self);

} // namespace KorvaneRubyExtension
