#pragma once

#include "core/Vector2.h"
#include "maps/ShadingContext.h"

namespace Vorel {

class Primitive;

// Coordinates at a surface hit, from the hit primitive at its surface parameter (s, t). The
// differentials are the change of (s, t) for one pixel step in image x and in image y.
class MaterialShadingContext final : public ShadingContext {
public:
    MaterialShadingContext(const Point2& hitST, const Point2& differentialX,
                           const Point2& differentialY, const Primitive* primitive)
        : hitST_(hitST), differentialX_(differentialX), differentialY_(differentialY),
          primitive_(primitive) {}

    UVWParameter GetUVWParameter(int channel) const override;
    UVWParameter GetObjectSpaceUVWParameter() const override;
    UVWParameter GetWorldSpaceUVWParameter() const override;
    UVWParameter GetProjectiveUVWParameter(int channel) const override;
    bool IsEnvironment() const override { return false; }
    // The face's UV frame is mirrored for this channel.
    bool IsRearProjectedUVW(int channel) const override;
    Point GetObjectSpacePosition() const override;
    Point GetWorldSpacePosition() const override;

private:
    UVWParameter SurfaceRecord(const Coord& uvw, int channel) const;

    Point2 hitST_;
    Point2 differentialX_;
    Point2 differentialY_;
    const Primitive* primitive_;
};

} // namespace Vorel
