#pragma once

// The sending order of one lighting preset, over any exporter with SendCommand, SetParent and
// SetTransform, so a test can fail a chosen send. Each item of the sun, the sky light, the ground
// and the chalk render that the preset does not use is deleted, so a later call with another
// preset leaves nothing of the earlier one behind. A failed send stops the sequence: what went
// before stays sent.

#include "interface/Lights.h"
#include "interface/Maps.h"
#include "interface/Materials.h"
#include "interface/Plane.h"
#include "interface/commands/SceneCommands.h"
#include "plugin/ItemIDs.h"
#include "plugin/LightingPresets_Parameters.h"

#include <cstdint>
#include <memory>

namespace KorvaneRubyExtension {

namespace PresetObjects {

using Utilities::LightingPresets_Parameters;

enum class LightingMode { Sun, PhysicalSky, NoSky, Chalk, Image };
LightingMode ModeOf(const LightingPresets_Parameters& p);

// The parabola through (0, 0), (0.45, 4) and (1, 8): the sky light's intensity for a sky that is
// a map, from @dark / 100.
float ScaledSkylightMultiplier(float x);

std::shared_ptr<Vorel::Interface::SkyLight> SkyLight(const LightingPresets_Parameters& p);
std::shared_ptr<Vorel::Interface::Maps::Sky> PhysicalSky(const LightingPresets_Parameters& p);
std::shared_ptr<Vorel::Interface::Maps::Texture2D>
EnvironmentImage(const LightingPresets_Parameters& p);
std::shared_ptr<Vorel::Interface::DirectionalLight> Sun(const LightingPresets_Parameters& p);
std::shared_ptr<Vorel::Interface::Maps::SketchUpBackground>
HostBackground(const LightingPresets_Parameters& p);
std::shared_ptr<Vorel::Interface::Maps::Texture2D>
BackgroundImage(const LightingPresets_Parameters& p, std::uint32_t id);
std::shared_ptr<Vorel::Interface::Plane> GroundPlane(const LightingPresets_Parameters& p);
std::shared_ptr<Vorel::Interface::Materials::Chalk>
ChalkMaterial(const LightingPresets_Parameters& p);
std::shared_ptr<Vorel::Interface::DeleteNode> Deletion(std::uint32_t id);

} // namespace PresetObjects

template <class Exporter>
void SendLightingPreset(Exporter& exporter, const Utilities::LightingPresets_Parameters& p) {
    using namespace Vorel::Interface;
    using namespace PresetObjects;
    using Mode = LightingMode;
    const Mode mode = ModeOf(p);

    auto sky = SkyLight(p);
    auto skyMap = std::make_shared<SetMap>();
    skyMap->nodeId = p.sl_id;
    skyMap->slot = 0;
    auto background = std::make_shared<GlobalBackgroundAttributes>();
    const auto useMap = [&background](std::uint32_t id) {
        background->useBackgroundMap = true;
        background->backgroundMapId = id;
    };

    // The environment lights the scene through the sky light's map slot.
    std::uint32_t environmentId = 0;
    if (mode == Mode::Sun) {
        sky->sky.multiplier = p.scaled_dark * 44.444447f;
    } else if (mode == Mode::PhysicalSky || mode == Mode::Image) {
        std::shared_ptr<Map> environment;
        if (mode == Mode::PhysicalSky)
            environment = PhysicalSky(p);
        else
            environment = EnvironmentImage(p);
        environmentId = environment->id;
        exporter.SendCommand(environment);
        skyMap->mapId = environmentId;
        skyMap->amount = 1.0f;
        sky->sky.multiplier = ScaledSkylightMultiplier(p.scaled_dark);
    } else {
        sky.reset();
        exporter.SendCommand(Deletion(p.sl_id));
    }

    if (mode == Mode::Sun) {
        exporter.SendCommand(Sun(p));
        exporter.SetParent(0, p.dl_id);
        exporter.SetTransform(p.dl_id, Utilities::Get_Directional_Light_Transform_From_Sunlight(p));
    } else {
        exporter.SendCommand(Deletion(p.dl_id));
    }

    const bool isHostBackground =
        p.bgFile == LightingPresets_Parameters::USE_SKETCHUP_BACKGROUND ||
        (p.bgFile == LightingPresets_Parameters::USE_LIGHTING_ENVIRONMENT && mode == Mode::Sun);
    if (isHostBackground) {
        exporter.SendCommand(HostBackground(p));
        useMap(p.su_bg_id);
    } else if (p.bgFile == LightingPresets_Parameters::USE_LIGHTING_ENVIRONMENT) {
        if (mode == Mode::Chalk)
            background->backgroundColour = Vorel::Colour(0.5f, 0.5f, 0.5f, 1.0f);
        else if (environmentId != 0)
            useMap(environmentId);
    } else {
        const std::uint32_t id = TakeNextItemID();
        exporter.SendCommand(BackgroundImage(p, id));
        useMap(id);
    }
    background->backgroundMultiplier = p.bgMultiplier;

    if (sky) {
        exporter.SendCommand(sky);
        exporter.SetParent(0, p.sl_id);
        exporter.SendCommand(skyMap);
    }
    exporter.SendCommand(background);

    if (p.shadows_on && p.shadows_on_ground_plane) {
        auto material = std::make_shared<Materials::MatteShadow>();
        material->id = p.ground_plane_material_id;
        exporter.SendCommand(material);
        exporter.SendCommand(GroundPlane(p));
        exporter.SendCommand(std::make_shared<SetAttributes>(p.ground_plane_id, true, false,
                                                             p.ground_plane_material_id));
        exporter.SendCommand(std::make_shared<SetParent>(0, p.ground_plane_material_id));
        exporter.SendCommand(std::make_shared<SetParent>(0, p.ground_plane_id));
    } else {
        exporter.SendCommand(Deletion(p.ground_plane_id));
        exporter.SendCommand(Deletion(p.ground_plane_material_id));
    }

    if (mode == Mode::Chalk) {
        exporter.SendCommand(ChalkMaterial(p));
        auto override = std::make_shared<MaterialOverride>();
        override->materialId = p.chalkRender_id;
        exporter.SendCommand(override);
    } else {
        exporter.SendCommand(Deletion(p.chalkRender_id));
    }
}

} // namespace KorvaneRubyExtension
