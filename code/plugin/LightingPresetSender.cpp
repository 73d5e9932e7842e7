/*
 * Builds the items of a lighting preset from its parameters: sky light, environment, sun,
 * background, ground plane and chalk material. Each builder allocates a new item, gives it its id
 * and fills it in without sending it. SendLightingPreset asks ModeOf which of them apply, sends
 * those, links them by id, and sends a Deletion for the sun, sky light, ground or chalk items it
 * leaves out.
 */
#include "plugin/LightingPresetSender.h"

#include "core/Pi.h"
#include "plugin/MaterialBuilders.h"
#include "plugin/RubyConversions.h"

#include <cfloat>
#include <cmath>

namespace KorvaneRubyExtension::PresetObjects {

namespace {

const Vorel::Colour White(1.0f, 1.0f, 1.0f, 1.0f);

} // namespace

// Whatever matches none of the four reserved values of IBL_file counts as an image, and
// EnvironmentImage then passes that value on as the texture's file.
LightingMode ModeOf(const LightingPresets_Parameters& p) {
    if (p.IBL_file == LightingPresets_Parameters::USE_SKETCHUP_SUNLIGHT)
        return LightingMode::Sun;
    if (p.IBL_file == LightingPresets_Parameters::USE_PHYSICAL_SKY)
        return LightingMode::PhysicalSky;
    if (p.IBL_file == LightingPresets_Parameters::NO_SKY)
        return LightingMode::NoSky;
    if (p.IBL_file == LightingPresets_Parameters::USE_CHALK_RENDER)
        return LightingMode::Chalk;
    return LightingMode::Image;
}

float ScaledSkylightMultiplier(float x) {
    // Worked out once, on the first call. The curve is about -1.616 * x * x + 9.616 * x, so 0.5
    // gives about 4.40.
    static const Utilities::QuadraticCoefficients coeffs =
        Utilities::GetQuadraticCoeffsFor3Points(0.0f, 0.0f, 0.45f, 4.0f, 1.0f, 8.0f);
    return (coeffs.a * x) * x + x * coeffs.b + coeffs.c;
}

// The multiplier is left to SendLightingPreset, which sets it by mode: proportional to scaled_dark
// with the sun, from ScaledSkylightMultiplier with an environment map. In the other modes it drops
// this item and deletes its id.
std::shared_ptr<Vorel::Interface::SkyLight> SkyLight(const LightingPresets_Parameters& p) {
    auto sky = std::make_shared<Vorel::Interface::SkyLight>();
    sky->id = p.sl_id;
    sky->sky.skyColour = White;
    sky->sky.castsShadows = true;
    sky->sky.raysPerSample = p.numSkylightSample;
    sky->sky.overrideEnvironment = true;
    sky->effects.affectsSpecular = false;
    return sky;
}

// The sun's angles from the zenith (+z) and from +x towards +y, of the direction as given.
std::shared_ptr<Vorel::Interface::Maps::Sky> PhysicalSky(const LightingPresets_Parameters& p) {
    const Vorel::Vector& s = p.sun_direction;
    auto sky = std::make_shared<Vorel::Interface::Maps::Sky>();
    sky->id = p.physical_sky_id;
    sky->coordinates.environmentMapping = 1;
    sky->turbidity = static_cast<float>(p.physical_sky_turbidity);
    sky->useSunAngles = true;
    // Dividing by the length means the direction need not be a unit vector: (0, 3, 4) gives
    // acos(0.8), about 0.644 radians, and an azimuth of pi / 2.
    sky->sunZenith = std::acos(s.z / std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z));
    sky->sunAzimuth = static_cast<float>(std::atan2(double(s.y), double(s.x)));
    // Degrees to radians: 0.5 becomes about 0.0087.
    sky->sunRadius = static_cast<float>(p.physical_sky_sundisc_size * Vorel::PiDouble / 180.0);
    sky->groundColour = p.bgColor;
    sky->skyMultiplier = static_cast<float>(p.physical_sky_intensity_multiplier);
    sky->sunMultiplier = static_cast<float>(p.physical_sky_sun_intensity_multiplier);
    return sky;
}

// A spherical map turned by the rotation, mirrored in u so it is seen from inside.
std::shared_ptr<Vorel::Interface::Maps::Texture2D>
EnvironmentImage(const LightingPresets_Parameters& p) {
    auto image = CreateDefaultTexture(p.IBL_file, false, p.ibl_id);
    Vorel::Interface::CoordinateParams& c = image->coordinates;
    c.environmentMapping = 1;
    c.mappingValue2 = 1;
    // A full turn is one width of the image, so a rotation of 90 degrees becomes an offset of
    // 0.25.
    c.offsetU = static_cast<float>(static_cast<float>(p.IBL_rotation) / 360.0);
    c.offsetV = 0;
    c.offsetW = 0;
    c.scaleU = -1;
    c.scaleV = 1;
    c.scaleW = 1;
    return image;
}

// Infinitely far, with a beam that covers the whole scene.
std::shared_ptr<Vorel::Interface::DirectionalLight> Sun(const LightingPresets_Parameters& p) {
    // Sets no direction: SendLightingPreset gives it with SetTransform, after the sun has been
    // sent and parented.
    auto sun = std::make_shared<Vorel::Interface::DirectionalLight>();
    sun->id = p.dl_id;
    const float intensity = p.scaled_light * 20.0f;
    sun->attenuation.colour = Vorel::Colour(intensity, intensity, intensity, 1.0f);
    sun->attenuation.decayExponent = 0;
    sun->shadowing.castsShadows = p.shadows_on;
    sun->shadowing.shadowBias = 0.02f;
    sun->cone.hotspot = FLT_MAX;
    sun->cone.falloff = FLT_MAX;
    sun->cone.noAttenuation = true;
    return sun;
}

std::shared_ptr<Vorel::Interface::Maps::SketchUpBackground>
HostBackground(const LightingPresets_Parameters& p) {
    auto background = std::make_shared<Vorel::Interface::Maps::SketchUpBackground>(
        p.bgColor, p.skyColor, p.groundColor);
    background->id = p.su_bg_id;
    background->coordinates.environmentMapping = 4;
    background->coordinates.mappingValue2 = 3;
    return background;
}

// The id comes from the caller, which takes a fresh one from the counter for each send.
std::shared_ptr<Vorel::Interface::Maps::Texture2D>
BackgroundImage(const LightingPresets_Parameters& p, std::uint32_t id) {
    auto image = CreateDefaultTexture(p.bgFile, false, id);
    image->coordinates.environmentMapping = 5;
    image->coordinates.mappingValue2 = 3;
    return image;
}

// Just below z = 0, so the ground does not fight with a model's own floor at 0.
std::shared_ptr<Vorel::Interface::Plane> GroundPlane(const LightingPresets_Parameters& p) {
    // The bounds reach a million units each way in x and y, and their top at -0.001 lies on the
    // plane itself.
    auto plane = std::make_shared<Vorel::Interface::Plane>(Vorel::Vector(0, 0, 1), -0.001f,
                                                           Vorel::Point(-1e6f, -1e6f, -0.002f),
                                                           Vorel::Point(1e6f, 1e6f, -0.001f));
    plane->id = p.ground_plane_id;
    return plane;
}

std::shared_ptr<Vorel::Interface::Materials::Chalk>
ChalkMaterial(const LightingPresets_Parameters& p) {
    auto chalk = std::make_shared<Vorel::Interface::Materials::Chalk>();
    chalk->id = p.chalkRender_id;
    chalk->colour = White;
    // The sample count is the one the sky light uses; counts up to 65535 pass the mask unchanged.
    chalk->aoSamples = static_cast<std::uint16_t>(p.numSkylightSample & 0xFFFF);
    chalk->aoMaxDistance = p.ao_distance;
    chalk->aoFactor = 1.0f;
    return chalk;
}

std::shared_ptr<Vorel::Interface::DeleteNode> Deletion(std::uint32_t id) {
    auto command = std::make_shared<Vorel::Interface::DeleteNode>();
    command->nodeId = id;
    return command;
}

} // namespace KorvaneRubyExtension::PresetObjects
