#pragma once

#include <ruby.h>

namespace KorvaneRubyExtension {

// KorvaneSendLightingPresets(presets): sun, sky, background, ground and chalk render in one call.
VALUE method_KorvaneSendLightingPresets(VALUE self, VALUE presets);

} // namespace KorvaneRubyExtension
