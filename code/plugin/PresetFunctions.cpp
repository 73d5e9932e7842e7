#include "plugin/PresetFunctions.h"

#include "plugin/ItemIDs.h"
#include "plugin/LightingPresetSender.h"
#include "plugin/LightingPresets_Parameters.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyExporterTemplate.h"
#include "plugin/SendErrors.h"

namespace KorvaneRubyExtension {

namespace {

// The host object's ids name the preset's items; the items themselves take the plug-in's own
// ids, so that a script's item under one of those numbers (a material at 201) stays its own.
void TakeOwnItemIDs(Utilities::LightingPresets_Parameters& p) {
    for (std::uint32_t* id : {&p.dl_id, &p.sl_id, &p.physical_sky_id, &p.ibl_id, &p.su_bg_id,
                              &p.ground_plane_id, &p.ground_plane_material_id, &p.chalkRender_id})
        *id = OwnItemIDFor(*id);
}

} // namespace

// Everything is read and checked before the first send, so a wrong value sends nothing. The sun
// and the physical sky need a direction: a zero or non-finite one would send a degenerate
// transform or undefined sun angles.
VALUE method_KorvaneSendLightingPresets(VALUE, VALUE presets) {
    return RunModuleFunction("KorvaneSendLightingPresets", [presets] {
        Utilities::LightingPresets_Parameters p =
            Utilities::Get_LightingPresets_Parameters(presets);
        const auto mode = PresetObjects::ModeOf(p);
        if ((mode == PresetObjects::LightingMode::Sun ||
             mode == PresetObjects::LightingMode::PhysicalSky) &&
            !Utilities::IsUsableSunDirection(p.sun_direction))
            throw RubyError("ArgumentError",
                            "@sun_direction must be finite and not zero for the sun and the sky");
        TakeOwnItemIDs(p);
        SendOrRaise("Send sunlight error", [&] { SendLightingPreset(*DO4RE::gRubyExporter, p); });
        return Qnil;
    });
}

} // namespace KorvaneRubyExtension
