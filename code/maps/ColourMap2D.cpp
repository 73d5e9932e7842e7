/*
 * Supplies what all maps share: coordinates for a lookup, a bump normal, and replacement within
 * the scene. GetUVWParameter picks a record from the shading context, and TransformCoordinates
 * offsets, rotates and scales it, adds noise and binds it to the unit square. BumpSample calls the
 * derived kind's own lookup three times and turns the differences into a normal. Replacement
 * either swaps parameters with a map of the same type, or hands every reference to the other node
 * and deletes this map.
 */
#include "maps/ColourMap2D.h"

#include "core/Rotation.h"
#include "core/Scaling.h"
#include "maps/MapHolder.h"
#include "maps/Noise.h"
#include "maps/SimpleShadingContext.h"
#include "scene/RefusedSceneEdit.h"

#include <cmath>
#include <sstream>
#include <typeinfo>
#include <vector>

namespace Vorel {

namespace {

// Offsets and pivot are not part of this matrix; TransformCoordinates applies them around it. The
// matrix is derived from the coordinate parameters, so the two must change together.
Transform UVWTransform(const Interface::CoordinateParams& p) {
    return Rotation(Vector(1, 0, 0), p.rotationU) * Rotation(Vector(0, 1, 0), p.rotationV) *
           Rotation(Vector(0, 0, 1), p.rotationW) * Scaling(p.scaleU, p.scaleV, p.scaleW);
}

// Mirror shows each unit of the map twice, the second time mirrored; tile repeats it; otherwise
// only [0, 1] is on the map. A coordinate that is not finite is off the map in every mode: NaN
// would pass every comparison below.
bool BindToRange(float& x, bool mirror, bool tile) {
    if (!std::isfinite(x))
        return false;
    if (mirror) {
        // Mirror wins when both flags are set. 0.25 and 0.75 both land on 0.5, and 1.1 lands on
        // 0.2.
        const float f = x - std::floor(x);
        x = f < 0.5f ? 2.0f * f : 1.0f - 2.0f * (f - 0.5f);
        return true;
    }
    if (tile) {
        // Rounding down rather than towards zero keeps negative coordinates right: -0.25 becomes
        // 0.75.
        x -= std::floor(x);
        return true;
    }
    return x >= 0.0f && x <= 1.0f;
}

// A footprint width of 0 would divide by zero; one that is not finite steps nowhere useful.
float BumpStep(float width) {
    return width == 0.0f || !std::isfinite(width) ? 0.01f : width;
}

// The slope is negated so that the normal leans away from rising brightness: 0.6 beside a centre
// of 0.5, with amount 10 and step 0.01, gives -1.
float BumpSlope(float sampled, float centre, float amount, float step) {
    return float(-0.01 * (double(sampled) - double(centre)) * double(amount) / double(step));
}

} // namespace

bool operator==(const ColourMap2D::NoiseParams& a, const ColourMap2D::NoiseParams& b) {
    return a.enabled == b.enabled && a.animated == b.animated && a.amount == b.amount &&
           a.levels == b.levels && a.size == b.size && a.phase == b.phase;
}

ColourMap2D::ColourMap2D() = default;

ColourMap2D::ColourMap2D(const Interface::Map& map)
    : MapNode(map.id),
      coordinates_(map.coordinates), noise_{map.noiseEnabled, map.noiseAnimated, map.noiseAmount,
                                            map.noiseLevels,  map.noiseSize,     map.noisePhase},
      uvwTransform_(UVWTransform(map.coordinates)) {}

ColourMap2D::~ColourMap2D() = default;

SceneChangeInvalidation ColourMap2D::ReplaceNodeWith(SceneNode* other) {
    if (other == this)
        return NoChanges;
    auto* map = dynamic_cast<ColourMap2D*>(other);
    // Null passes this check on purpose of the cast: it is no error, and goes on to clear the
    // references.
    if (other && !map) {
        std::ostringstream text;
        text << "Refused to replace map " << *this << " by " << *other << ": it is not a map";
        throw RefusedSceneEdit(text.str());
    }
    // The exact type is compared, since a derived type may hold fields that a swap of the shared
    // parameters would miss. After ReplaceEverywhere this map is gone, so callers must return at
    // once.
    if (!map || typeid(*map) != typeid(*this))
        return ReplaceEverywhere(other);

    SceneChangeInvalidation result = SceneNode::ReplaceNodeWith(other);
    result += CompareAndSwap(coordinates_, map->coordinates_, FullRetrace);
    result += CompareAndSwap(noise_, map->noise_, FullRetrace);
    // Swapped along with the coordinates it was built from, so each map keeps a matrix that
    // matches its parameters.
    if (!(uvwTransform_.GetMatrix() == map->uvwTransform_.GetMatrix())) {
        std::swap(uvwTransform_, map->uvwTransform_);
        result += FullRetrace;
    }
    return result;
}

SceneChangeInvalidation ColourMap2D::ReplaceEverywhere(SceneNode* other) {
    // The holders' callbacks connect their change handlers to the new map as they move.
    const std::vector<MapHolder*> holders = MapHolderDetail::HoldersOf(*this);
    // The order is fixed: the holders are listed while they still refer to this map, the
    // references move before the delete so that none dangles, and the recount uses the local list
    // because the members no longer exist.
    MoveReferencesTo(other);
    delete this;
    MapHolderDetail::RecountAbove(holders);
    return FullRetrace;
}

// The change passed in only decides whether the users are asked; what is returned is their answer,
// not that change.
SceneChangeInvalidation ColourMap2D::ReportChange(SceneChangeInvalidation change) {
    if (change.HasNoChanges())
        return NoChanges;
    return ReportChangeToUsers();
}

SceneChangeInvalidation ColourMap2D::ReportChangeToUsers() {
    // Read before the users run: should one of them forget every answer, this one is forgotten.
    const std::uint64_t generation = MapHolderDetail::ChangeReportGeneration();
    if (linkMemo_.reportGeneration == generation)
        return linkMemo_.report;
    const SceneChangeInvalidation result = changed_();
    linkMemo_.reportGeneration = generation;
    linkMemo_.report = result;
    return result;
}

std::uint32_t ColourMap2D::GetLookupEvaluations() const {
    if (linkMemo_.isCountStale)
        MapHolderDetail::RecountStale(*this);
    return lookupEvaluations_;
}

UVWParameter ColourMap2D::GetUVWParameter(const ShadingContext& context) const {
    UVWParameter p;
    // An environment lookup ignores uvwSource and the map channel. Otherwise an unknown source
    // leaves the record as its default constructor made it.
    if (context.IsEnvironment()) {
        p = context.GetUVWParameter(coordinates_.environmentMapping);
    } else {
        switch (coordinates_.uvwSource) {
        case 0:
        case 1:
            p = context.GetUVWParameter(coordinates_.mapChannel);
            break;
        case 2:
            p = context.GetObjectSpaceUVWParameter();
            break;
        case 3:
            p = context.GetWorldSpaceUVWParameter();
            break;
        case 4:
            p = context.GetProjectiveUVWParameter(coordinates_.mapChannel);
            break;
        default:
            break;
        }
    }
    // The axes are rotated in a cycle, and the widths with them, so each width stays with its
    // coordinate: in plane 1, (0.1, 0.2, 0.3) becomes (0.2, 0.3, 0.1).
    switch (coordinates_.uvwPlane) {
    case 1:
        p.uvw = Coord(p.uvw.v, p.uvw.w, p.uvw.u);
        // The old widths are all read before p is assigned, so no temporary copy is needed.
        p = {p.uvw, p.widthV, p.widthW, p.widthU, false};
        break;
    case 2:
        p.uvw = Coord(p.uvw.w, p.uvw.u, p.uvw.v);
        p = {p.uvw, p.widthW, p.widthU, p.widthV, false};
        break;
    default:
        break;
    }
    return p;
}

float ColourMap2D::MakeMonoChannel(const Colour& colour) const {
    return (colour.r + colour.g + colour.b) * colour.a / 3.0f;
}

bool ColourMap2D::TransformCoordinates(UVWParameter& record, bool bind) const {
    const bool onMap = TransformCoordinates(record.uvw.u, record.uvw.v, bind) &&
                       BindCoordinatesToRange(record.uvw.u, record.uvw.v, bind);
    const float blur = coordinates_.blur;
    const float blurOffset = coordinates_.blurOffset;
    // The footprint is scaled even when the point is off the map: width 0.01 at scale 2 and blur 1
    // with an offset of 0.005 becomes 0.025. Rotation does not enter into it.
    record.widthU = record.widthU * coordinates_.scaleU * blur + blurOffset;
    record.widthV = record.widthV * coordinates_.scaleV * blur + blurOffset;
    record.widthW = record.widthW * coordinates_.scaleW * blur + blurOffset;
    return onMap;
}

bool ColourMap2D::TransformCoordinates(float& u, float& v, bool) const {
    // Rotation and scale work about the pivot, which is taken off here and added back below: at
    // scale 2 with no rotation or offset, u = 0.75 becomes 0.25 * 2 + 0.5 = 1.
    const float pivot = coordinates_.rotateAboutOrigin ? 0.0f : 0.5f;
    const float du = u - coordinates_.offsetU - pivot;
    const float dv = v - coordinates_.offsetV - pivot;
    // The record's w takes no part: w enters as if it were 0.
    const float dw = -coordinates_.offsetW - pivot;
    const Matrix& m = uvwTransform_.GetMatrix();
    u = du * m(0, 0) + dv * m(1, 0) + dw * m(2, 0) + pivot;
    v = du * m(0, 1) + dv * m(1, 1) + dw * m(2, 1) + pivot;

    if (noise_.enabled && noise_.amount > 0.0f) {
        const float a = noise_.amount * 0.1f;
        const float phase = noise_.animated ? noise_.phase : 0.0f;
        // A size of 0 gives non-finite inputs, whose noise is 0: nothing moves.
        const float noiseU = Noise::FBm(v / noise_.size, phase, 0.5f, noise_.levels, true);
        const float noiseV = Noise::FBm(u / noise_.size, phase, 0.5f, noise_.levels, true);
        u += a * noiseU;
        v += a * noiseV;
    }
    return true;
}

bool ColourMap2D::BindCoordinatesToRange(float& u, float& v, bool) const {
    // When u is off the map, v is left unbound, so the coordinates are usable only if this returns
    // true.
    return BindToRange(u, coordinates_.mirrorU, coordinates_.tileU) &&
           BindToRange(v, coordinates_.mirrorV, coordinates_.tileV);
}

// Takes forward differences one footprint apart, stepping the record before the map's own
// transform is applied.
Vector ColourMap2D::BumpSample(const ShadingContext& context, float amount) const {
    const UVWParameter p = GetUVWParameter(context);
    const float stepU = BumpStep(p.widthU);
    const float stepV = BumpStep(p.widthV);
    UVWParameter alongU = p;
    alongU.uvw.u += stepU;
    UVWParameter alongV = p;
    alongV.uvw.v += stepV;

    const float centre = MakeMonoChannel((*this)(context));
    const float sampledU = MakeMonoChannel((*this)(SimpleShadingContext(alongU)));
    const float sampledV = MakeMonoChannel((*this)(SimpleShadingContext(alongV)));
    const float dU = BumpSlope(sampledU, centre, amount, stepU);
    const float dV = BumpSlope(sampledV, centre, amount, stepV);
    // The added 1 is the normal's third component before scaling; it keeps the length at 1 or
    // more, so the division cannot be by zero.
    const float length = std::sqrt(dU * dU + dV * dV + 1.0f);
    return Vector(dU / length, dV / length, 1.0f / length);
}

bool ColourMap2D::IsRearProjectedUVW(const ShadingContext& context) const {
    return coordinates_.checkRearProjection && context.IsRearProjectedUVW(coordinates_.mapChannel);
}

} // namespace Vorel
