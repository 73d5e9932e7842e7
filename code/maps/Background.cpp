#include "maps/Background.h"

#include "core/Logstream.h"
#include "core/SampleCounts.h"
#include "interface/commands/SceneCommands.h"
#include "maps/ColourMap2D.h"
#include "maps/EnvironmentShadingContext.h"
#include "maps/MapHolder.h"
#include "scene/EyeRays.h"
#include "scene/PixelSampleStatics.h"
#include "scene/RenderSettings.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/SceneGlobals.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>

namespace Vorel {

namespace {

// Published by the render thread between passes and read by every background sample.
std::atomic<float> publishedMiddleGrey{0.18f};

// The squared length is summed in double precision, so that long differential directions keep
// their precision.
Vector Unit(const Vector& v) {
    const double squared = double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
    const float length = std::sqrt(float(squared));
    return Vector(v.x / length, v.y / length, v.z / length);
}

template <class T> SceneChangeInvalidation Assign(T& mine, const T& theirs) {
    if (mine == theirs)
        return NoChanges;
    mine = theirs;
    return FullRetrace;
}

} // namespace

Background::Background() {
    PublishMiddleGrey();
}

Background::~Background() {
    // The maps' remembered reports counted on this background's answer.
    MapHolderDetail::ForgetChangeReports();
}

WorldSpaceSample* Background::NewMissSample(const EyeRay& ray, Context& context) const {
    return new (context) Sample(this, ray);
}

void Background::SetMap(ColourMap2D* map) {
    connection_.disconnect();
    map_.reset(map, this);
    Listen(map);
}

void Background::pointer_changed(const SceneNode*, SceneNode* newNode) {
    // Another map took the old one's place under its id: listen to the map now shown.
    connection_.disconnect();
    Listen(static_cast<ColourMap2D*>(newNode));
}

void Background::Listen(ColourMap2D* map) {
    MapHolderDetail::ForgetChangeReports();
    if (map)
        connection_ = map->GetChangeSignal().connect([this] { return HandleMapChange(0); });
}

SceneChangeInvalidation Background::HandleMapChange(int) {
    return hasMap_ ? FullRetrace : NoChanges;
}

bool Background::IsHDR() const {
    return hasMap_ && map_ && map_->IsHDR();
}

SceneChangeInvalidation
Background::ApplyAttributes(const Interface::GlobalBackgroundAttributes& command,
                            const SceneNodeMap& nodes) {
    SceneChangeInvalidation result;
    if (command.useBackgroundMap) {
        const auto it = nodes.find(command.backgroundMapId);
        auto* map = it != nodes.end() ? dynamic_cast<ColourMap2D*>(it->second.get()) : nullptr;
        if (!map) {
            std::ostringstream text;
            text << "Background map " << command.backgroundMapId
                 << " names no map: the background shows its colour";
            Logstream::Out().TimeStamp(text.str());
        }
        // Another map changes what rays see as surely as another colour does.
        if (map != map_.get()) {
            SetMap(map);
            result += FullRetrace;
        }
    }
    result += Assign(colour_, command.backgroundColour);
    result += Assign(multiplier_, command.backgroundMultiplier);
    const SceneChangeInvalidation shown = Assign(hasMap_, command.useBackgroundMap);
    if (!shown.HasNoChanges())
        MapHolderDetail::ForgetChangeReports(); // the answer to a change of the map changes
    result += shown;
    return result;
}

void Background::SetHasMap(bool hasMap) {
    if (hasMap != hasMap_)
        MapHolderDetail::ForgetChangeReports(); // the answer to a change of the map changes
    hasMap_ = hasMap;
}

void Background::PublishMiddleGrey() {
    publishedMiddleGrey.store(Globals::GetRenderSettings().MiddleGreyGammaAdjusted(),
                              std::memory_order_relaxed);
}

float Background::GetPublishedMiddleGrey() {
    return publishedMiddleGrey.load(std::memory_order_relaxed);
}

Background::Sample::Sample(const Background* background, const EyeRay& ray)
    : background_(background), direction_(Unit(ray.direction)),
      directionDx_(Unit(ray.differentials.xRay.direction)),
      directionDy_(Unit(ray.differentials.yRay.direction)) {}

void Background::Sample::UpdateSampleCount(SampleCounts& counts) const {
    ++counts.backgroundSamples;
}

void Background::Sample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("Background::Sample");
}

float Background::Sample::GetDistanceToPoint(const Point&) const {
    return std::numeric_limits<float>::infinity();
}

ElementColours Background::Sample::EvaluateColours(const SampleContext* ctx) const {
    const Background& background = *background_;
    Colour c = background.colour_;
    // A reflecting material may look up its own environment instead of the background's map.
    const ColourMap2D* replacement = ctx ? ctx->backgroundMap : nullptr;
    if (background.hasMap_ || replacement) {
        if (const ColourMap2D* map = replacement ? replacement : background.map_.get()) {
            const EnvironmentShadingContext lookup(
                direction_, directionDx_, directionDy_,
                ctx ? ctx->screenPosition : std::optional<Point2>(), PixelSampleStatics::width,
                PixelSampleStatics::height);
            c = (*map)(lookup);
        }
    }
    c.a = 0;
    if (!replacement || replacement == background.map_.get())
        c *= background.multiplier_;

    ElementColours result;
    result.SetElement(Element(0), c);
    const float grey = GetPublishedMiddleGrey();
    result.SetElement(Element(15), Colour(grey, grey, grey, 0));
    return result;
}

} // namespace Vorel
