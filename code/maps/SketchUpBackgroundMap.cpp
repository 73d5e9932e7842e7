#include "maps/SketchUpBackgroundMap.h"

#include "interface/Maps.h"
#include "scene/Camera.h"
#include "scene/SceneGlobals.h"

#include <cmath>

namespace Vorel {

namespace {

// Beyond this the camera counts as looking up or down, not along the horizon.
constexpr float LevelTolerance = 0.001f;

Colour Fade(const Colour& from, const Colour& to, float t, float alpha) {
    const float s = 1.0f - t;
    return Colour(from.r * s + to.r * t, from.g * s + to.g * t, from.b * s + to.b * t, alpha);
}

} // namespace

SketchUpBackgroundMap::SketchUpBackgroundMap(const Interface::Maps::SketchUpBackground& map,
                                             const SceneNodeMap&)
    : ColourMap2D(map), backgroundColour_(map.colour), skyColour_(map.skyColour),
      groundColour_(map.groundColour) {}

Colour SketchUpBackgroundMap::operator()(const ShadingContext& context) const {
    const Camera* camera = Globals::GetActiveCamera();
    if (!camera)
        return backgroundColour_;
    const Colour& sky = skyColour_ ? *skyColour_ : backgroundColour_;
    const Colour& ground = groundColour_ ? *groundColour_ : backgroundColour_;
    const Vector& D = camera->GetWorldDirection();
    const float eyeHeight = camera->GetWorldPosition().z;
    const float a = camera->GetImagePlaneHeightFactor();
    const float s = camera->GetScale();

    float horizon;
    if (!camera->HasCommonOrigin()) {
        if (D.z < -LevelTolerance)
            return ground;
        if (D.z > LevelTolerance)
            return sky;
        horizon = 0.5f - eyeHeight / (a * s);
    } else {
        if (D.x == 0.0f && D.y == 0.0f)
            return D.z > 0.0f ? sky : ground;
        // The horizon lies as far from the image's centre as the view is from level: the chord
        // between the view and its horizontal direction, in image heights.
        const float horizontalLength = std::sqrt(D.x * D.x + D.y * D.y);
        const Vector level(D.x / horizontalLength, D.y / horizontalLength, 0.0f);
        const Vector chord = level - D;
        const float chordLength =
            std::sqrt(chord.x * chord.x + chord.y * chord.y + chord.z * chord.z);
        float q = chordLength / a / s - camera->GetVerticalOffset();
        if (D.z > 0.0f)
            q = -q;
        horizon = q + 0.5f;
    }
    if (!std::isfinite(horizon))
        return backgroundColour_;

    UVWParameter p = GetUVWParameter(context);
    TransformCoordinates(p, true);
    const float v = p.uvw.v;
    if (v <= horizon) {
        if (!groundColour_ || eyeHeight < 0.0f)
            return backgroundColour_;
        // With the horizon at the bottom edge, a lookup there is the horizon, not 0 / 0.
        const float f = horizon == 0.0f ? 1.0f : v / horizon;
        const Colour& g = *groundColour_;
        return Fade(g, Colour(0.5f * g.r + 0.5f, 0.5f * g.g + 0.5f, 0.5f * g.b + 0.5f, g.a), f,
                    g.a);
    }
    if (!skyColour_)
        return backgroundColour_;
    // Likewise at the top edge: only lookups beyond it reach here.
    const float t = horizon == 1.0f ? 0.0f : (v - horizon) / (1.0f - horizon);
    const Colour& c = *skyColour_;
    return Fade(Colour(0.24f * c.r + 0.745f, 0.24f * c.g + 0.745f, 0.24f * c.b + 0.745f, c.a), c, t,
                c.a);
}

SceneChangeInvalidation SketchUpBackgroundMap::ReplaceNodeWith(SceneNode* other) {
    SketchUpBackgroundMap* same = SameKind(*this, other);
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    change += CompareAndSwap(backgroundColour_, same->backgroundColour_, FullRetrace);
    change += CompareAndSwap(skyColour_, same->skyColour_, FullRetrace);
    change += CompareAndSwap(groundColour_, same->groundColour_, FullRetrace);
    return ReportChange(change);
}

} // namespace Vorel
