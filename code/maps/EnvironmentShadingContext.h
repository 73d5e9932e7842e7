#pragma once

#include "core/Vector.h"
#include "core/Vector2.h"
#include "maps/ShadingContext.h"

#include <optional>

namespace Vorel {

// Coordinates of a direction seen in the background: the view direction and the directions one
// pixel step away in x and in y. The channel of GetUVWParameter is the mapping type.
class EnvironmentShadingContext final : public ShadingContext {
public:
    EnvironmentShadingContext(const Vector& direction_, const Vector& directionDx_,
                              const Vector& directionDy_,
                              const std::optional<Point2>& screenPosition_, float pixelWidth_,
                              float pixelHeight_)
        : direction(direction_), directionDx(directionDx_), directionDy(directionDy_),
          screenPosition(screenPosition_), pixelWidth(pixelWidth_), pixelHeight(pixelHeight_) {}

    UVWParameter GetUVWParameter(int mappingType) const override;
    UVWParameter GetObjectSpaceUVWParameter() const override { return UVWParameter(); }
    UVWParameter GetWorldSpaceUVWParameter() const override { return UVWParameter(); }
    UVWParameter GetProjectiveUVWParameter(int) const override { return UVWParameter(); }
    bool IsEnvironment() const override { return true; }
    bool IsRearProjectedUVW(int) const override { return false; }
    Point GetObjectSpacePosition() const override { return Point(); }
    Point GetWorldSpacePosition() const override { return Point(); }

    Vector direction;
    Vector directionDx;
    Vector directionDy;
    // A screen mapping without one looks up the centre of the image.
    std::optional<Point2> screenPosition;
    float pixelWidth;
    float pixelHeight;
};

} // namespace Vorel
