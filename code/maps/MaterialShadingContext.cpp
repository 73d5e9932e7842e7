#include "maps/MaterialShadingContext.h"

#include "core/Transform.h"
#include "scene/BoundingBox.h"
#include "scene/Intersectable.h"
#include "scene/Primitive.h"

#include <cmath>

namespace Vorel {

namespace {

// Below this area of the (s, t) -> uvw parallelogram the face has no usable UV layout.
constexpr float ZeroFootprintArea = 1e-11f;
// Object and world coordinates carry no derivatives; a fixed small footprint stands in.
constexpr float FixedWidth = 0.01f;

// Where value lies between low and high; 0 for an axis of zero or non-finite extent (a flat
// mesh's bounding box has one), where the division would give NaN.
float Normalised(float value, float low, float high) {
    const float extent = high - low;
    if (!(extent > 0.0f) || !std::isfinite(extent))
        return 0.0f;
    return (value - low) / extent;
}

} // namespace

UVWParameter MaterialShadingContext::SurfaceRecord(const Coord& uvw, int channel) const {
    const Coord s = primitive_->GetdUVWdS(channel);
    const Coord t = primitive_->GetdUVWdT(channel);
    const float a = differentialX_.x, b = differentialX_.y;
    const float c = differentialY_.x, d = differentialY_.y;

    UVWParameter record;
    record.uvw = uvw;
    const float uX = s.u * a + t.u * b, uY = s.u * c + t.u * d;
    const float vX = s.v * a + t.v * b, vY = s.v * c + t.v * d;
    record.widthU = std::sqrt(uX * uX + uY * uY);
    record.widthV = std::sqrt(vX * vX + vY * vY);
    record.widthW = 0.0f;

    // The cross product's components in double, rounded to float; the length in float.
    const float crossX = static_cast<float>(double(s.v) * t.w - double(s.w) * t.v);
    const float crossY = static_cast<float>(double(s.w) * t.u - double(s.u) * t.w);
    const float crossZ = static_cast<float>(double(s.u) * t.v - double(s.v) * t.u);
    const float area =
        0.5f * std::sqrt(crossX * crossX + crossY * crossY + crossZ * crossZ);
    record.zeroFootprint = area < ZeroFootprintArea;
    return record;
}

UVWParameter MaterialShadingContext::GetUVWParameter(int channel) const {
    return SurfaceRecord(primitive_->GetUV(hitST_, static_cast<unsigned>(channel)), channel);
}

UVWParameter MaterialShadingContext::GetProjectiveUVWParameter(int channel) const {
    return SurfaceRecord(primitive_->GetProjectedUVW(hitST_, static_cast<unsigned>(channel)),
                         channel);
}

UVWParameter MaterialShadingContext::GetWorldSpaceUVWParameter() const {
    const Point p = GetWorldSpacePosition();
    UVWParameter record;
    record.uvw = Coord(p.x, p.y, p.z);
    record.widthU = record.widthV = record.widthW = FixedWidth;
    return record;
}

UVWParameter MaterialShadingContext::GetObjectSpaceUVWParameter() const {
    const Point p = GetObjectSpacePosition();
    const BoundingBox box = primitive_->GetParentBoundingBox();
    UVWParameter record;
    record.uvw = Coord(Normalised(p.x, box.min.x, box.max.x), Normalised(p.y, box.min.y, box.max.y),
                       Normalised(p.z, box.min.z, box.max.z));
    record.widthU = record.widthV = record.widthW = FixedWidth;
    return record;
}

bool MaterialShadingContext::IsRearProjectedUVW(int channel) const {
    const Coord a = primitive_->GetdUVWdS(channel);
    const Coord b = primitive_->GetdUVWdT(channel);
    return a.u * b.v - a.v * b.u < 0.0f;
}

Point MaterialShadingContext::GetObjectSpacePosition() const {
    return primitive_->GetPosition(hitST_);
}

Point MaterialShadingContext::GetWorldSpacePosition() const {
    return GetObjectSpacePosition() * primitive_->GetIntersectable()->TransformToWorldSpace();
}

} // namespace Vorel
