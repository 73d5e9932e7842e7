#pragma once

#include "interface/ValueEncoding.h"
#include "interface/commands/Subclass.h"

#include <cstdint>
#include <optional>
#include <vector>

// The material items. Materials that combine others name them by item id; the renderer resolves
// the ids when it builds the material, so those materials must have been sent first.

namespace Vorel::Interface::Materials {

// The parameters of the physically based material, in member order. The stream order differs in
// the occlusion group; see Orn::serialize.
class OrnParams {
public:
    bool castsShadows = true;
    Colour diffuseColour{0, 0, 0, 1};
    Colour specularColour{0, 0, 0, 1};
    Colour reflectionColour{0, 0, 0, 1};
    Colour lacquerColour{1, 1, 1, 1};
    Colour transmissionColour{1, 1, 1, 1};
    Colour filterColour{1, 1, 1, 1};
    std::optional<Colour> falloffColour;
    float specularIndex = 1;
    float ior = 1;
    // Use facingReflectivity and glancingReflectivity instead of the Fresnel term.
    bool customReflectivity = false;
    float facingReflectivity = 1;
    float glancingReflectivity = 1;
    float reflectivity = 1;
    float fresnelBase = 1;
    float specularRoughness = 0;
    float anisotropyU = 1;
    float anisotropyV = 1;
    float reflectionGlossiness = 1;
    float roughness = 0;
    float lobeValue1 = 1;
    float lobeValue2 = 0;
    float lobePower = 1;
    float anisotropyRotation = 0;
    float lacquerThickness = 0;
    std::optional<float> reflectionFalloff;
    float reflectionCutoff = 0;
    float refractionCutoff = 0;
    std::uint32_t glossySamples = 1;
    float volumeRange = 100;
    float colourTemperature = 4000;
    float luminance = 0;
    bool ambientOcclusion = false;
    std::uint32_t aoSamples = 0;
    float aoMaxDistance = -1;
    float aoFactor = 1;
    std::uint8_t reflectionMaxDepth = 255;
    std::uint8_t refractionMaxDepth = 255;
    std::uint8_t reservedByte = 0;
    float transparency = 0;
    bool thinWall = false;
    bool reservedFlag = false;
    bool visibleInReflections = false;
};

// The main physically based material.
class Orn : public AddressableSubclass<Orn>, public OrnParams {
public:
    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, castsShadows, diffuseColour, specularColour, reflectionColour,
                     lacquerColour, transmissionColour, filterColour, falloffColour, specularIndex,
                     ior, customReflectivity, facingReflectivity, glancingReflectivity,
                     reflectivity, fresnelBase, specularRoughness, anisotropyU, anisotropyV,
                     reflectionGlossiness, roughness, lobeValue1, lobeValue2, lobePower,
                     anisotropyRotation, lacquerThickness, reflectionFalloff, reflectionCutoff,
                     refractionCutoff, glossySamples, volumeRange, colourTemperature, luminance,
                     aoMaxDistance, aoFactor, ambientOcclusion, reflectionMaxDepth,
                     refractionMaxDepth, aoSamples, reservedByte, transparency, thinWall,
                     reservedFlag, visibleInReflections);
    }
};

// Sub-material k of a mesh's sub-meshes is the k-th id.
class MultiSub : public AddressableSubclass<MultiSub> {
public:
    std::vector<std::uint32_t> subMaterialIds;

    MultiSub() = default;
    explicit MultiSub(std::vector<std::uint32_t> materialIds);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, subMaterialIds);
    }
};

// How a composite layer combines with the layers below it.
enum class BlendMode : std::int32_t { Mix = 0, Subtract = 1, MixOrKeep = 2 };

// Layered materials: layer i is the i-th id, mode and amount (percent); the lists have equal
// lengths.
class Composite : public AddressableSubclass<Composite> {
public:
    std::vector<std::uint32_t> layerMaterialIds;
    std::vector<BlendMode> layerModes;
    std::vector<float> layerAmounts;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, layerMaterialIds, layerModes, layerAmounts);
    }
};

// One material on the front of a surface, another on its back.
class DoubleSided : public AddressableSubclass<DoubleSided> {
public:
    std::uint32_t frontMaterialId = 0;
    std::uint32_t backMaterialId = 0;
    bool useFrontMaterial = false;
    bool useBackMaterial = false;
    // The weight of the far side's material.
    float translucency = 0;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, frontMaterialId, backMaterialId, useFrontMaterial, useBackMaterial,
                     translucency);
    }
};

// Two materials blended by a third; the plug-in never sends it.
class BlendMat : public AddressableSubclass<BlendMat> {
public:
    float blendAmount = 0;
    float blendUpper = 0.75f;
    float blendLower = 0.25f;
    bool blendFlag1 = false;
    bool blendFlag2 = false;
    bool blendFlag3 = false;
    bool blendFlag4 = false;
    std::uint32_t materialId1 = 0;
    std::uint32_t materialId2 = 0;
    std::uint32_t materialId3 = 0;

    // The fourth flag travels first.
    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, blendAmount, blendUpper, blendLower, blendFlag4, blendFlag1,
                     blendFlag2, blendFlag3, materialId1, materialId2, materialId3);
    }
};

// A shadow catcher: shows what lies behind it, darkened by the shadows falling on it.
class MatteShadow : public AddressableSubclass<MatteShadow> {
public:
    bool opaqueAlpha = true;
    bool receivesShadows = true;
    bool shadowAlpha = true;
    float shadowBrightness = 0;
    Colour shadowColour{0, 0, 0, 1};
    bool extraFlag1 = true;
    bool extraFlag2 = false;
    bool extraFlag3 = false;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, opaqueAlpha, receivesShadows, shadowAlpha, shadowBrightness,
                     shadowColour, extraFlag1, extraFlag2, extraFlag3);
    }
};

// The plain material of the ambient-occlusion rendering mode.
class Chalk : public AddressableSubclass<Chalk> {
public:
    Colour colour{0, 0, 0, 1};
    std::uint16_t aoSamples = 0;
    float aoMaxDistance = 0;
    float aoFactor = 0;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, colour, aoSamples, aoMaxDistance, aoFactor);
    }
};

} // namespace Vorel::Interface::Materials
