#pragma once

#include <ruby.h>

namespace KorvaneRubyExtension {

// Registered for module functions whose work is not in this build yet, so the module's table is
// complete: each raises NotImplementedError naming the function. One per arity.
VALUE NotBuilt0(VALUE self);
VALUE NotBuilt1(VALUE self, VALUE);
VALUE NotBuilt2(VALUE self, VALUE, VALUE);

} // namespace KorvaneRubyExtension
