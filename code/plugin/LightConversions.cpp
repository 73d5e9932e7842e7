/*
 * Turns Ruby light objects into renderer light items by reading their instance variables and
 * scaling the numbers. ReadLight first picks out what the kinds share; point, spot and area lights
 * then go through IntensityLight, while IES and portal lights, whose strength comes from @dimmer,
 * are filled in separately. The public functions return a new item by value and send nothing.
 */
#include "plugin/LightConversions.h"

#include "plugin/RubyBoundary.h"
#include "plugin/RubyConversions.h"
#include "plugin/RubyValues.h"

#include <string>

namespace Utilities {

using KorvaneRubyExtension::FloatRule;
using KorvaneRubyExtension::InstanceVariable;
using KorvaneRubyExtension::IntegerRule;

namespace {

constexpr float DecayExponent = 2.0f;
constexpr std::uint32_t AreaSamples = 64;

struct LightObject {
    VALUE properties;
    VALUE itemId;
    bool castsShadows;
};

LightObject ReadLight(VALUE light) {
    return {InstanceVariable(light, "@lightProps"), InstanceVariable(light, "@itemID"),
            InstanceVariable(light, "@castShadows") == Qtrue};
}

// Scales the three colour channels only; alpha becomes 1 whatever the host colour holds. Nothing
// is clamped here, so a scale above 1 can push a channel above 1.
Vorel::Colour GammaColour(VALUE colour, float scale) {
    const Vorel::Colour c = KVColourToVorelColour(colour);
    return Vorel::Colour(c.r * scale, c.g * scale, c.b * scale, 1.0f);
}

// Writes both flags from one value so that they cannot disagree.
void SetShadows(Vorel::LightProperties::Shadowing& shadowing, bool castsShadows) {
    shadowing.castsShadows = castsShadows;
    shadowing.shadowFlag2 = castsShadows;
}

// Colour at the decay radius, falling off with the inverse square beyond and inside it.
void SetDecay(Vorel::Interface::ColourAttenuation& attenuation, float radius) {
    attenuation.decayExponent = DecayExponent;
    attenuation.decayInsideStart = true;
    attenuation.decayStart = radius;
}

// The point, spot and area lights share their first steps: the colour scaled by intensity / 500.
template <class Light> Light IntensityLight(const LightObject& object) {
    // An @intensity of 500 leaves the colour as it is; 250 turns a channel of 0.8 into 0.4.
    const float scale = FloatRule(InstanceVariable(object.properties, "@intensity")) / 500.0f;
    Light light;
    SetShadows(light.shadowing, object.castsShadows);
    light.attenuation.colour = GammaColour(InstanceVariable(object.properties, "@colour"), scale);
    light.id = IntegerRule(object.itemId);
    SetDecay(light.attenuation, FloatRule(InstanceVariable(object.properties, "@radius")));
    return light;
}

} // namespace

Vorel::Interface::PointLight KVPointLightToVorelPointLight(VALUE light) {
    return IntensityLight<Vorel::Interface::PointLight>(ReadLight(light));
}

Vorel::Interface::SpotLight KVSpotLightToVorelSpotLight(VALUE light) {
    const LightObject object = ReadLight(light);
    auto spot = IntensityLight<Vorel::Interface::SpotLight>(object);
    const float spread = FloatRule(InstanceVariable(object.properties, "@spread"));
    spot.cone.falloff = spread;
    // The hotspot grows with the square of the spread: 60 gives 20, 90 gives 45 and 180 gives 180.
    // For a spread from 0 to 180 it never exceeds the falloff.
    spot.cone.hotspot = spread * spread / 180.0f;
    spot.cone.directionalFlag = true;
    return spot;
}

Vorel::Interface::PointLight KVIESLightToVorelIESLight(VALUE light) {
    const LightObject object = ReadLight(light);
    const float dimmer = FloatRule(InstanceVariable(object.properties, "@dimmer"));
    Vorel::Interface::PointLight ies;
    SetShadows(ies.shadowing, object.castsShadows);
    const Vorel::Colour c = KVColourToVorelColour(InstanceVariable(object.properties, "@colour"));
    // @dimmer counts as a percentage: 50 turns a channel of 0.8 into 0.4.
    ies.attenuation.colour =
        Vorel::Colour(c.r * dimmer * 0.01f, c.g * dimmer * 0.01f, c.b * dimmer * 0.01f, 1.0f);
    ies.id = IntegerRule(object.itemId);
    SetDecay(ies.attenuation, FloatRule(InstanceVariable(object.properties, "@radius")));
    const VALUE properties = object.properties;
    // The method is Ruby code and may raise; a raise jumps over C++ frames without running their
    // destructors, so the call goes through Protect.
    const VALUE data = KorvaneRubyExtension::Protect(
        [properties] { return rb_funcall(properties, rb_intern("getIESData"), 0); });
    // On nil no profile is set, and the light is still returned with its colour and decay.
    if (!NIL_P(data)) {
        // The profile is text: it ends at its first zero byte.
        std::string text = KorvaneRubyExtension::StringFromRuby(data);
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        ies.iesData = std::move(text);
    }
    return ies;
}

Vorel::Interface::PointLight KVAreaLightToVorelAreaLight(VALUE light) {
    const LightObject object = ReadLight(light);
    auto area = IntensityLight<Vorel::Interface::PointLight>(object);
    area.area.height = FloatRule(InstanceVariable(object.properties, "@height"));
    area.area.width = FloatRule(InstanceVariable(object.properties, "@width"));
    // A zero depth keeps the area a flat rectangle of @height by @width.
    area.area.depth = 0;
    area.area.maxSamples = AreaSamples;
    area.lowerHalfOnly = true;
    return area;
}

Vorel::Interface::PortalLight KVPortalToVorelPortal(VALUE light) {
    const LightObject object = ReadLight(light);
    Vorel::Interface::PortalLight portal;
    SetShadows(portal.shadowing, object.castsShadows);
    portal.id = IntegerRule(object.itemId);
    portal.colour = KVColourToVorelColour(InstanceVariable(object.properties, "@colour"));
    // The dimmer stays a field of its own beside the unscaled colour; an @dimmer of 40 becomes
    // 0.4.
    portal.dimmer = FloatRule(InstanceVariable(object.properties, "@dimmer")) / 100.0f;
    portal.area.height = FloatRule(InstanceVariable(object.properties, "@height"));
    portal.area.width = FloatRule(InstanceVariable(object.properties, "@width"));
    portal.area.depth = 0;
    portal.area.maxSamples = AreaSamples;
    portal.effects.affectsSpecular = false;
    return portal;
}

} // namespace Utilities
