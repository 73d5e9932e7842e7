/*
 * Declares the two product queries, callable without arguments from Ruby.
 */
#pragma once

#include <ruby.h>

namespace KorvaneRubyExtension {

VALUE method_KorvaneGetInstallationPath(VALUE self);
VALUE method_KorvaneGetBuildVersion(VALUE self);

} // namespace KorvaneRubyExtension
