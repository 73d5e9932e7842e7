#pragma once

#include "core/Colour.h"
#include "maps/MapHolder.h"
#include "materials/CutoutMaterial.h"
#include "materials/OccludedMaterial.h"
#include "materials/OrnBRDF.h"
#include "materials/ShadowMaterial.h"
#include "scene/LitMaterial.h"
#include "scene/Material.h"

#include <array>
#include <cstdint>

namespace Vorel {

namespace Interface::Materials {
class Orn;
}

class Context;
class ShadingContext;

// The main physically based material: a rough diffuse lobe, a microfacet specular lobe with an
// optional Phong blend, a lacquer layer, Fresnel reflection and refraction, emission, and 28 map
// slots that modulate the parameters. Every host material arrives as one.
class ORNShaderMaterial : public Material,
                          public LitMaterial,
                          public OccludedMaterial,
                          public ShadowMaterial,
                          public CutoutMaterial,
                          public MapHolderImpl<28> {
public:
    class SampleBase;
    class Sample;
    class ShadowSample;
    class PhotonSample;

    // What each map slot drives. Slots 4 and 5 are never read.
    enum Slot : unsigned {
        DiffuseColourSlot = 0,
        SpecularColourSlot = 1,
        ReflectionColourSlot = 2,
        LacquerColourSlot = 3,
        TransmissionColourSlot = 6,
        FilterColourSlot = 7,
        SpecularIndexSlot = 8,
        IndexOfRefractionSlot = 9,
        OutsideIndexSlot = 10,
        LacquerThicknessSlot = 11,
        SpecularRoughnessSlot = 12,
        ReflectionGlossinessSlot = 13,
        AnisotropyUSlot = 14,
        AnisotropyVSlot = 15,
        AnisotropyRotationSlot = 16,
        RoughnessSlot = 17,
        PhongWeightSlot = 18,
        PhongExponentSlot = 19,
        DiffuseWeightSlot = 20,
        VolumeRangeSlot = 21,
        TransparencySlot = 22,
        EnvironmentSlot = 23,
        CutoutSlot = 24,
        BumpSlot = 25,
        ReflectiveBumpSlot = 26,
        LuminanceSlot = 27,
    };
    static constexpr unsigned SlotCount = 28;

    // Glossy rays per hit at most: the sample's child counts are 16 bits wide.
    static constexpr int MaxGlossySamples = 1024;

    // The parameter block, as received except where the constructor mends a value.
    struct Parameters {
        bool castsShadows = true;
        Colour diffuseColour{0, 0, 0, 1};
        Colour specularColour{0, 0, 0, 1};
        Colour reflectionColour{0, 0, 0, 1};
        Colour lacquerColour{1, 1, 1, 1};
        Colour transmissionColour{1, 1, 1, 1};
        Colour filterColour{1, 1, 1, 1};
        float luminance = 0;
        float colourTemperature = 4000;
        // All four channels 0 when the item carries none.
        Colour falloffColour{0, 0, 0, 0};
        float specularIndex = 1;
        float indexOfRefraction = 1;
        bool customReflectivity = false;
        float facingReflectivity = 1;
        float glancingReflectivity = 1;
        float reflectivity = 1;
        float outsideIndex = 1;
        float lacquerThickness = 0;
        float reflectionGlossiness = 1;
        float specularRoughness = 0;
        float anisotropyU = 1;
        float anisotropyV = 1;
        float anisotropyRotationRadians = 0;
        float roughness = 0;
        float phongWeight = 0;
        float phongExponent = 1;
        float diffuseWeight = 1;
        // 0 switches fading off.
        float reflectionFalloff = 0;
        float reflectionCutoff = 0;
        float refractionCutoff = 0;
        std::int32_t glossySamples = 1;
        float volumeRange = 100;
        float cutoutDefault = 1.0f;
        // Negative: the render settings' maximum ray level minus 1.
        std::int8_t reflectionDepthLimit = -1;
        std::int8_t refractionDepthLimit = -1;
        float transparency = 0;
        bool anisotropicSpecular = false;
        bool thinWall = false;
        std::uint8_t reserved = 0;
        bool visibleInReflections = false;
    };

    // Every slot starts empty. A non-finite value takes the item's default, an anisotropic
    // exponent of 0 or less becomes 1 (a zero makes every glossy normal NaN) and a negative
    // reflection falloff switches fading off.
    ORNShaderMaterial(const Interface::Materials::Orn& item, const SceneNodeMap& nodes);

    // A shadow ray gets a shadow sample and a photon ray a photon sample, or each a
    // pass-through one where the surface casts no shadow or is cut out; other rays the shading
    // sample, or a pass-through one on a cut-out spot and on a fully transparent surface at the
    // reflection depth limit.
    WorldSpaceSample* OnIntersection(Context& context) const override;
    float GetRayDispersionAngle() const override { return 1.5707964f; }
    float GetMaxRayDistance() const override;
    bool UseGlobalAOSettings() const override { return !UsesMaterialSettings(); }
    bool UpdateSamplesForAO() override { return !UsesMaterialSettings(); }
    bool IsOpaqueToShadows() const override;
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;
    SceneChangeInvalidation HandleMapChange(unsigned slot) override;

    bool IsReflective() const;
    // Whether the context's current ray hit a spot that the cut-out mask removes.
    bool IsCutout(const Context& context) const;
    bool HasTransparency() const;
    // Transparency 1 that no map can lower.
    bool IsFullyTransparent() const;
    // How many glossy rays a hit traces under the context's importance.
    int GetAdjustedNumReflSamples(const Context& context) const;
    // The depth limits as ray levels, a negative limit read from the render settings.
    int GetReflectionDepthLimit() const;
    int GetRefractionDepthLimit() const;

    // A slot's value at a shading context, blended with base by the slot's amount.
    float EvaluateMap(const ShadingContext& context, unsigned slot, float base) const;
    Colour EvaluateMap(const ShadingContext& context, unsigned slot, const Colour& base) const;
    // The map's colour (alpha clamped to [0, 1]) and the amount; black with alpha 0 when the
    // slot is empty or at amount 0.
    Colour EvaluateMap(const ShadingContext& context, unsigned slot, float* amount) const;

    const Parameters& GetParameters() const { return parameters_; }
    // The black body of the colour temperature at luminance 1; a hit scales it by its luminance.
    const Colour& GetBlackBodyColour() const { return blackBody_; }
    // The lobe parameters every hit shares while none of their slots has a map in use, else null
    // (each hit then reads its maps).
    const OrnBRDFParameters* GetUnmappedBRDFParameters() const {
        return isBRDFUnmapped_ ? &unmappedBRDF_ : nullptr;
    }
    // Whether the slot holds a map with an amount above 0.
    bool IsSlotInUse(unsigned slot) const { return SlotInUse(slot); }
    // Whether the slot held a map with an amount other than 0 at the last edit. A clear bit is
    // sure: a slot gains a map or an amount only through an edit (the scene may take a map away
    // unannounced, which leaves the bit set and the hit reading the slot itself).
    bool IsSlotMapped(unsigned slot) const { return (mappedSlots_ >> slot) & 1u; }
    // The slot's amount at the last edit, which every hit reads alike where IsSlotMapped is
    // false.
    float GetUnmappedAmount(unsigned slot) const { return unmappedAmounts_[slot]; }
    const ColourMap2D* GetSlotMap(unsigned slot) const { return SlotMap(slot); }

private:
    Parameters parameters_;
    // Made once per edit: integrating the spectrum at every hit took 13 % of a point-lit render.
    Colour blackBody_;
    // Made once per edit too: reading the fifteen slots at every hit took 4 % of the point-lit
    // CornellBench. Only an edit (a slot set, a parameter replaced) can put a map in use.
    void UpdateHitConstants();
    OrnBRDFParameters unmappedBRDF_;
    bool isBRDFUnmapped_ = false;
    // Each slot's reference fills a cache line of its own, and a hit asks up to a dozen whether
    // they hold a map: the answers and the amounts side by side cost one line (CornellBench).
    std::uint32_t mappedSlots_ = 0;
    std::array<float, SlotCount> unmappedAmounts_{};
};

} // namespace Vorel
