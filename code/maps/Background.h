#pragma once

#include "core/Colour.h"
#include "core/Vector.h"
#include "scene/SceneBackground.h"
#include "scene/SceneChangeInvalidation.h"
#include "scene/SceneNodeRef.h"

#include <boost/signals2/connection.hpp>

namespace Vorel {

class ColourMap2D;
namespace Interface {
class GlobalBackgroundAttributes;
}

// What a ray that leaves the scene sees: a colour, or the background's map looked up in the
// ray's direction, scaled by the multiplier. The scene owns one (installed into it as its
// SceneBackground); the render thread changes it between passes and samples only read it.
class Background : public SceneBackground, private detail::update_callback<SceneNode> {
public:
    class Sample;

    Background();
    ~Background() override;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    WorldSpaceSample* NewMissSample(const EyeRay& ray, Context& context) const override;

    // Points the background at map (null allowed) and listens to its changes.
    void SetMap(ColourMap2D* map);
    // A change of the background's map shows only while the map is in use.
    SceneChangeInvalidation HandleMapChange(int);
    bool IsHDR() const;

    // Applies the command: the map first, then colour, multiplier and map flag, each change a
    // FullRetrace. A map id that names no map leaves the background without one, with one log
    // line, so that its colour shows.
    SceneChangeInvalidation ApplyAttributes(const Interface::GlobalBackgroundAttributes& command,
                                            const SceneNodeMap& nodes);

    const Colour& GetColour() const { return colour_; }
    float GetMultiplier() const { return multiplier_; }
    bool HasMap() const { return hasMap_; }
    ColourMap2D* GetMap() const { return map_.get(); }
    void SetColour(const Colour& colour) { colour_ = colour; }
    void SetMultiplier(float multiplier) { multiplier_ = multiplier; }
    void SetHasMap(bool hasMap);

    // The middle grey every background sample reports, raised to the device gamma. The render
    // thread publishes it before each frame-buffer update, so that samples read one float
    // instead of queueing on the colour manager's lock.
    static void PublishMiddleGrey();
    static float GetPublishedMiddleGrey();

private:
    void pointer_changed(const SceneNode* oldNode, SceneNode* newNode) override;
    void Listen(ColourMap2D* map);

    Colour colour_{0, 0, 0, 1};
    // The scene sets none before the first command; 1 shows the colour as sent.
    float multiplier_ = 1;
    bool hasMap_ = false;
    SceneNodeRef<ColourMap2D> map_;
    // Declared after the map so that it goes first.
    boost::signals2::scoped_connection connection_;
};

// The sample of a ray that left the scene; evaluated later like any other.
class Background::Sample : public WorldSpaceSample {
public:
    // The directions are normalised here.
    Sample(const Background* background, const EyeRay& ray);

    void UpdateSampleCount(SampleCounts& counts) const override;
    const Shader* GetShader() const override { return background_; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override { return true; }
    void OutputType(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }
    ElementColours EvaluateColours(const SampleContext* ctx) const override;
    float GetDistanceToPoint(const Point&) const override;
    bool IsBackground() const override { return true; }

    const Vector& GetDirection() const { return direction_; }
    const Vector& GetDirectionDx() const { return directionDx_; }
    const Vector& GetDirectionDy() const { return directionDy_; }

private:
    const Background* background_;
    Vector direction_;
    Vector directionDx_;
    Vector directionDy_;
};

} // namespace Vorel
