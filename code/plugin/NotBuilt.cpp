/*
 * Raises Ruby's NotImplementedError from one shared helper, which takes the called function's name
 * from the running frame, so a stub serves many names.
 */
#include "plugin/NotBuilt.h"

namespace KorvaneRubyExtension {

namespace {

[[noreturn]] void RaiseNotBuilt() {
    rb_raise(rb_eNotImpError, "%s is not available in this build",
             rb_id2name(rb_frame_this_func()));
}

} // namespace

VALUE NotBuilt0(VALUE) {
    RaiseNotBuilt();
}

VALUE NotBuilt1(VALUE, VALUE) {
    RaiseNotBuilt();
}

VALUE NotBuilt2(VALUE, VALUE, VALUE) {
    RaiseNotBuilt();
}

} // namespace KorvaneRubyExtension
