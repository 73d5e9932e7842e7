#pragma once

#include "core/Colour.h"
#include "maps/MapHolder.h"
#include "materials/OccludedMaterial.h"
#include "scene/LitMaterial.h"
#include "scene/Material.h"

namespace Vorel {

namespace Interface::Materials {
class MatteShadow;
}

// A shadow catcher: the surface shows the scene's background behind it, moved towards a shadow
// colour only where lights are blocked or ambient occlusion finds geometry nearby, and can put
// that shadow into the alpha channel. Lighting presets put it on a ground plane. Shadow and
// occlusion rays pass it, photons end on it, and it counts as background.
class MatteShadowMaterial : public Material,
                            public LitMaterial,
                            public OccludedMaterial,
                            public MapHolderImpl<1> {
public:
    class Sample;

    // The transparency is clamped to [0, 1] (NaN: 0) and a shadow colour that is not finite
    // becomes opaque black: either would otherwise make the ground brighter than the background
    // or poison every pixel. The map slot starts empty; the last three flags are not used.
    MatteShadowMaterial(const Interface::Materials::MatteShadow& item, const SceneNodeMap& nodes);

    // Eye and reflection rays get a sample; photons end here without one. Shadow rays never ask:
    // the shadow-ray loop passes this surface (IsPassedByShadowRays).
    WorldSpaceSample* OnIntersection(Context& context) const override;
    bool IsPassedByShadowRays() const override { return true; }
    // The occlusion part always reads the render settings' count, distance and factor, so a
    // change of any of them needs a retrace.
    bool UseGlobalAOSettings() const override { return true; }
    bool UpdateSamplesForAO() override { return true; }
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;
    // Nothing reads the slot's map; a change only asks for a retrace.
    SceneChangeInvalidation HandleMapChange(unsigned slot) override;

    bool IsOpaque() const { return opaque_; }
    bool ReceivesShadows() const { return receiveShadows_; }
    bool IsAlphaFromShadow() const { return alphaFromShadow_; }
    float GetShadowTransparency() const { return shadowTransparency_; }
    const Colour& GetShadowColour() const { return shadowColour_; }

private:
    bool opaque_;
    bool receiveShadows_;
    bool alphaFromShadow_;
    float shadowTransparency_;
    Colour shadowColour_;
};

} // namespace Vorel
