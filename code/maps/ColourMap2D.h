#pragma once

#include "core/Colour.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "interface/Map.h"
#include "maps/ShadingContext.h"
#include "scene/ChainBookkeeping.h"
#include "scene/MapNode.h"
#include "scene/SceneChangeInvalidation.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>

namespace Vorel {

// The base of every map: a scene node that turns a shading context into a colour. It owns what
// all kinds share: the coordinate parameters and UV noise of the protocol map, the UVW transform
// built from them, a bump sample, the mono channel, and the change signal through which the
// slots and the background holding the map hear of an edit.
//
// Evaluation is const and runs on every worker at once; parameters change only in
// ReplaceNodeWith, on the render thread between passes.
class ColourMap2D : public MapNode {
public:
    struct NoiseParams {
        bool enabled = false;
        bool animated = false;
        float amount = 0;
        // The octave count; fractional counts fade the last octave in.
        float levels = 0;
        float size = 0;
        float phase = 0;
    };

    using ChangeSignal =
        boost::signals2::signal<SceneChangeInvalidation(), SumCombiner<SceneChangeInvalidation>>;

    // Every parameter zero or off, unit scale, identity transform: for kinds built from values.
    ColourMap2D();
    explicit ColourMap2D(const Interface::Map& map);
    ~ColourMap2D() override;

    // Another map compares the shared parameters and takes the other's where they differ; a map of
    // another kind takes this map's place in every reference (FullRetrace). Throws
    // RefusedSceneEdit, before changing anything, for a node that is not a map.
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;

    virtual UVWParameter GetUVWParameter(const ShadingContext& context) const;
    // (r + g + b) * a / 3.
    virtual float MakeMonoChannel(const Colour& colour) const;
    virtual Colour operator()(const ShadingContext& context) const = 0;
    virtual bool isValid() const { return true; }
    // Whether the sky may draw directions from this map by its brightness: bitmap textures that
    // loaded and the analytic sky answer true.
    virtual bool CanBeImportanceSampled() const { return false; }

    // Moves the record into the unit square and scales its footprint; false when the point lies
    // off the map. The flag has no effect: every caller passes true.
    bool TransformCoordinates(UVWParameter& record, bool bind) const;
    bool TransformCoordinates(float& u, float& v, bool bind) const;
    bool BindCoordinatesToRange(float& u, float& v, bool bind) const;

    // A unit perturbation of the normal in the local (u, v, 1) frame, from the slope of the mono
    // channel.
    Vector BumpSample(const ShadingContext& context, float amount) const;
    bool IsRearProjectedUVW(const ShadingContext& context) const;

    const Interface::CoordinateParams& GetCoordinateParams() const { return coordinates_; }
    const NoiseParams& GetNoiseParams() const { return noise_; }
    const Transform& GetUVWTransform() const { return uvwTransform_; }
    ChangeSignal& GetChangeSignal() { return changed_; }

    // Map evaluations one lookup of this map makes: itself and every map its slots hold, at any
    // depth, once per path. The slots keep it as they change (MapHolder); a count left stale
    // by a link below is worked out here when asked.
    std::uint32_t GetLookupEvaluations() const;
    void SetLookupEvaluations(std::uint32_t count) {
        lookupEvaluations_ = count;
        linkMemo_.isCountStale = false;
    }

    // The chain bookkeeping of the slots (MapHolder), and what the users answered to this map's
    // last change while the generation holds. MapHolderDetail alone reads and writes it.
    struct LinkMemo : ChainMemo<ColourMap2D> {
        std::uint64_t reportGeneration = 0;
        SceneChangeInvalidation report;
    };
    LinkMemo& GetLinkMemo() { return linkMemo_; }
    const LinkMemo& GetLinkMemo() const { return linkMemo_; }

protected:
    // A replacement of this map's own kind, or null when other is of another kind.
    template <class Kind> static Kind* SameKind(const Kind& self, SceneNode* other) {
        auto* same = dynamic_cast<Kind*>(other);
        return same && typeid(*same) == typeid(self) ? same : nullptr;
    }
    // What a kind returns once it has compared its own fields: nothing when nothing changed,
    // otherwise what the map's users answer to the change.
    SceneChangeInvalidation ReportChange(SceneChangeInvalidation change);
    // What the users answer to a change of this map. Asked again before anything they depend on
    // changes, they are not asked again: the answer is the same, and in a chain built from the
    // top every link would otherwise notify every map above it.
    SceneChangeInvalidation ReportChangeToUsers();

private:
    // Hands every reference to this map over to other (or clears them all for null), then
    // deletes this map.
    SceneChangeInvalidation ReplaceEverywhere(SceneNode* other);

    Interface::CoordinateParams coordinates_;
    NoiseParams noise_;
    Transform uvwTransform_;
    ChangeSignal changed_;
    std::uint32_t lookupEvaluations_ = 1;
    LinkMemo linkMemo_;
};

bool operator==(const ColourMap2D::NoiseParams& a, const ColourMap2D::NoiseParams& b);

} // namespace Vorel
