#include "plugin/PresetFunctions.h"

#include "plugin/LightingPresetSender.h"
#include "plugin/LightingPresets_Parameters.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyExporterTemplate.h"
#include "plugin/SendErrors.h"

namespace KorvaneRubyExtension {

// Everything is read and checked before the first send, so a wrong value sends nothing. The sun
// and the physical sky need a direction: a zero or non-finite one would send a degenerate
// transform or undefined sun angles.
VALUE method_KorvaneSendLightingPresets(VALUE, VALUE presets) {
    return RunModuleFunction("KorvaneSendLightingPresets", [presets] {
        const Utilities::LightingPresets_Parameters p =
            Utilities::Get_LightingPresets_Parameters(presets);
        const auto mode = PresetObjects::ModeOf(p);
        if ((mode == PresetObjects::LightingMode::Sun ||
             mode == PresetObjects::LightingMode::PhysicalSky) &&
            !Utilities::IsUsableSunDirection(p.sun_direction))
            throw RubyError("ArgumentError",
                            "@sun_direction must be finite and not zero for the sun and the sky");
        SendOrRaise("Send sunlight error", [&] { SendLightingPreset(*DO4RE::gRubyExporter, p); });
        return Qnil;
    });
}

} // namespace KorvaneRubyExtension
