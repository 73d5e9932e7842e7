#pragma once

#include "core/Vector.h"

namespace Vorel {

// A cone of directions (photon or shading normals): a unit axis and a half-angle in radians.
// The zero axis stands for no direction at all: with half-angle 0 the cone is empty, with a
// half-angle of pi or more it holds every direction.
class LightCone {
public:
    static const LightCone emptyCone;
    static const LightCone fullCone;

    constexpr LightCone() = default;
    constexpr LightCone(const Vector& unitAxis, float halfAngleRadians)
        : axis(unitAxis), halfAngle(halfAngleRadians) {}
    // The single direction d (normalised); a zero d gives the empty cone.
    explicit LightCone(const Vector& d);
    explicit LightCone(const Normal& n) : LightCone(AsVector(n)) {}

    bool IsEmpty() const { return axis.x == 0 && axis.y == 0 && axis.z == 0 && halfAngle == 0; }
    bool IsFull() const;
    // v lies within the cone widened by toleranceRadians.
    bool hasInside(const Vector& v, float toleranceRadians) const;

    // The smallest cone of this construction that holds both.
    LightCone unite(const LightCone& other) const;
    // unite(other).halfAngle without the united axis: the clustering of the virtual-lights tree
    // weighs every pair it considers by it.
    float UnitedHalfAngle(const LightCone& other) const;
    // A bound on the angular separation of the two cones' directions, for distance bounds.
    float difference(const LightCone& other) const;
    // The half-angle this cone would need to hold n as well.
    float difference(const Normal& n) const;

    Vector axis;
    float halfAngle = 0.0f;
};

} // namespace Vorel
