#pragma once

#include "interface/LightProperties.h"
#include "interface/commands/Subclass.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The light items. Position and orientation come from SetTransform on the light's node.

namespace Vorel::Interface {

// A point, spherical, area or photometric light.
class PointLight : public AddressableSubclass<PointLight> {
public:
    // Points above the light's local xy plane get no light.
    bool lowerHalfOnly = false;
    ColourAttenuation attenuation;
    LightProperties::Shadowing shadowing;
    AdvancedEffects effects;
    LightProperties::Area area;
    // An IES file's whole content.
    std::optional<std::string> iesData;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, lowerHalfOnly, attenuation, shadowing, effects, area, iesData);
    }
};

// Spot and directional lights share one stream form; only the code tells them apart.
template <class T> class ConeLight : public AddressableSubclass<T> {
public:
    ColourAttenuation attenuation;
    LightProperties::Shadowing shadowing;
    AdvancedEffects effects;
    LightProperties::Directional cone;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, this->id, attenuation, shadowing, effects, cone);
    }
};

class SpotLight : public ConeLight<SpotLight> {};

class DirectionalLight : public ConeLight<DirectionalLight> {};

class SkyLight : public AddressableSubclass<SkyLight> {
public:
    LightProperties::SkyLight sky;
    AdvancedEffects effects;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, sky, effects);
    }
};

// A rectangular light portal, rendered as an area light.
class PortalLight : public AddressableSubclass<PortalLight> {
public:
    Colour colour{1, 1, 1, 1};
    float dimmer = 1;
    LightProperties::Area area;
    LightProperties::Shadowing shadowing;
    AdvancedEffects effects;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, colour, dimmer, area, shadowing, effects);
    }
};

// Has a stream form and no effect; the plug-in never sends one.
class ExcludeHeader : public AddressableSubclass<ExcludeHeader> {
public:
    bool excludeFlag1 = true;
    bool excludeFlag2 = true;
    bool excludeFlag3 = true;
    std::uint32_t excludeValue = 0;
    std::vector<std::uint32_t> excludedIds;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, excludeFlag1, excludeFlag2, excludeFlag3, excludeValue,
                     excludedIds);
    }
};

} // namespace Vorel::Interface
