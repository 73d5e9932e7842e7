#pragma once

#include "core/Vector.h"

#include <array>

namespace Vorel {

class RandomNumberGenerator;

// Directions and surface points from uniform draws. Each sampler uses the generator it is given
// without locking: callers pass their own thread's generator.

class SphericalRandomSampler {
public:
    explicit SphericalRandomSampler(RandomNumberGenerator& generator) : generator_(generator) {}
    // Uniform on the unit sphere.
    Vector getDirection();

private:
    RandomNumberGenerator& generator_;
};

class CosineHemisphericalRandomSampler {
public:
    explicit CosineHemisphericalRandomSampler(RandomNumberGenerator& generator)
        : generator_(generator) {}
    // Cosine-weighted about the unit vector n: a uniform sphere point moved by n, whose
    // direction has density cos(theta) / pi.
    Vector getDirection(Vector n);

private:
    RandomNumberGenerator& generator_;
};

class HemisphericalRandomSampler {
public:
    explicit HemisphericalRandomSampler(RandomNumberGenerator& generator) : generator_(generator) {}
    // Uniform over the hemisphere of n: a sphere direction mirrored into n's side.
    Vector getDirection(Normal n);

private:
    RandomNumberGenerator& generator_;
};

class ConicalRandomSampler {
public:
    ConicalRandomSampler(RandomNumberGenerator& generator, float cosHalfAngle)
        : generator_(generator), cosHalfAngle_(cosHalfAngle) {}
    // Uniform in solid angle inside the cone about -z.
    Vector getDirection();

private:
    RandomNumberGenerator& generator_;
    float cosHalfAngle_;
};

struct SurfaceSample {
    Point point;
    Normal normal;
};

class SphereRandomSampler {
public:
    SphereRandomSampler(RandomNumberGenerator& generator, const Point& centre, float radius)
        : generator_(generator), centre_(centre), radius_(radius) {}
    // Uniform over the surface, with the outward unit normal.
    SurfaceSample getRandomSample();

private:
    RandomNumberGenerator& generator_;
    Point centre_;
    float radius_;
};

class HemisphereRandomSampler {
public:
    // The axis points out of the dome and its length is the radius.
    HemisphereRandomSampler(RandomNumberGenerator& generator, const Point& centre,
                            const Vector& axis)
        : generator_(generator), centre_(centre), axis_(axis) {}
    // Cosine-weighted about the axis, with the outward unit normal.
    SurfaceSample getRandomSample();

private:
    RandomNumberGenerator& generator_;
    Point centre_;
    Vector axis_;
};

class TriangleRandomSampler {
public:
    // attributes[a][v]: attribute a of vertex v.
    using Attributes = std::array<std::array<Vector, 3>, 3>;

    TriangleRandomSampler(RandomNumberGenerator& generator, const Attributes& attributes)
        : generator_(generator), attributes_(attributes) {}
    // The three attributes at one random point. The weights u1, u2 (1 - u1) and the rest are not
    // uniform over the triangle: they favour vertex 0.
    std::array<Vector, 3> getRandomSample();

private:
    RandomNumberGenerator& generator_;
    Attributes attributes_;
};

} // namespace Vorel
