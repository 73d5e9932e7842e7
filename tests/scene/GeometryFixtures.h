#pragma once

// Triangle sets and ray sets shared by the kd-tree and mesh tests: random soups, a grid of
// axis-aligned triangles, a sphere, and rays that probe the cases that break traversals.

#include "core/Vector.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace KorvaneTest {

using Corners = std::array<Vorel::Point, 3>;

inline std::vector<Corners> RandomSoup(std::size_t count, std::uint32_t seed, float extent = 10.0f,
                                       float size = 1.5f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> where(-extent, extent);
    std::uniform_real_distribution<float> offset(-size, size);
    std::vector<Corners> triangles;
    for (std::size_t i = 0; i < count; ++i) {
        const Vorel::Point c(where(random), where(random), where(random));
        Corners t;
        for (Vorel::Point& p : t)
            p = Vorel::Point(c.x + offset(random), c.y + offset(random), c.z + offset(random));
        triangles.push_back(t);
    }
    return triangles;
}

// Unit squares, two triangles each, on the integer lattice in the three axis planes x = i,
// y = j and z = k: many coplanar, axis-aligned triangles sharing edges and vertices.
inline std::vector<Corners> AxisAlignedGrid(int cells) {
    std::vector<Corners> triangles;
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3;
        const int v = (axis + 2) % 3;
        for (int plane = 0; plane <= cells; plane += 2)
            for (int i = 0; i < cells; ++i)
                for (int j = 0; j < cells; ++j) {
                    const auto at = [&](int du, int dv) {
                        float c[3];
                        c[axis] = static_cast<float>(plane);
                        c[u] = static_cast<float>(i + du);
                        c[v] = static_cast<float>(j + dv);
                        return Vorel::Point(c[0], c[1], c[2]);
                    };
                    triangles.push_back({at(0, 0), at(1, 0), at(1, 1)});
                    triangles.push_back({at(0, 0), at(1, 1), at(0, 1)});
                }
    }
    return triangles;
}

// A latitude-longitude sphere of radius r about the origin, outward facing.
inline std::vector<Corners> Sphere(int rings, int segments, float r) {
    const auto at = [&](int ring, int segment) {
        const double theta = M_PI * ring / rings;
        const double phi = 2.0 * M_PI * segment / segments;
        return Vorel::Point(static_cast<float>(r * std::sin(theta) * std::cos(phi)),
                            static_cast<float>(r * std::sin(theta) * std::sin(phi)),
                            static_cast<float>(r * std::cos(theta)));
    };
    std::vector<Corners> triangles;
    for (int ring = 0; ring < rings; ++ring)
        for (int segment = 0; segment < segments; ++segment) {
            const Vorel::Point a = at(ring, segment), b = at(ring + 1, segment),
                               c = at(ring + 1, segment + 1), d = at(ring, segment + 1);
            if (ring != 0)
                triangles.push_back({a, c, d});
            if (ring != rings - 1)
                triangles.push_back({a, b, c});
        }
    return triangles;
}

struct TestRay {
    Vorel::Point origin;
    Vorel::Vector direction;
    int originTriangle = -1; // the triangle the ray starts on, or -1
};

inline Vorel::Vector Normalised(const Vorel::Vector& v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Vorel::Vector(v.x / l, v.y / l, v.z / l);
}

// Random rays through the scene's box, rays from points on triangles, rays along the axes
// (with +0 and -0 components) from lattice points and half-lattice points, and rays grazing the
// lattice planes.
inline std::vector<TestRay> ProbingRays(const std::vector<Corners>& triangles, std::size_t count,
                                        std::uint32_t seed, float extent) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> where(-extent, extent);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> share(0.0f, 1.0f);
    std::uniform_int_distribution<int> lattice(static_cast<int>(-extent), static_cast<int>(extent));
    std::vector<TestRay> rays;
    for (std::size_t i = 0; i < count; ++i) {
        TestRay ray;
        switch (i % 5) {
        case 0: {
            ray.origin = Vorel::Point(where(random), where(random), where(random));
            ray.direction = Normalised(Vorel::Vector(unit(random), unit(random), unit(random)));
            break;
        }
        case 1: {
            const std::size_t t = random() % triangles.size();
            float a = share(random), b = share(random);
            if (a + b > 1.0f) {
                a = 1.0f - a;
                b = 1.0f - b;
            }
            const Corners& c = triangles[t];
            ray.origin = Vorel::Point(c[0].x + a * (c[1].x - c[0].x) + b * (c[2].x - c[0].x),
                                      c[0].y + a * (c[1].y - c[0].y) + b * (c[2].y - c[0].y),
                                      c[0].z + a * (c[1].z - c[0].z) + b * (c[2].z - c[0].z));
            ray.direction = Normalised(Vorel::Vector(unit(random), unit(random), unit(random)));
            ray.originTriangle = static_cast<int>(t);
            break;
        }
        case 2:
        case 3: {
            // Along an axis, both signs and both zeros, from lattice or half-lattice points.
            const float half = i % 10 < 5 ? 0.0f : 0.5f;
            ray.origin = Vorel::Point(lattice(random) + half, lattice(random) + half * 0.5f,
                                      lattice(random));
            const int axis = random() % 3;
            float d[3] = {random() % 2 ? 0.0f : -0.0f, random() % 2 ? 0.0f : -0.0f,
                          random() % 2 ? 0.0f : -0.0f};
            d[axis] = random() % 2 ? 1.0f : -1.0f;
            ray.direction = Vorel::Vector(d[0], d[1], d[2]);
            break;
        }
        default: {
            // Grazing: inside a lattice plane, in a random direction within it.
            float o[3] = {where(random), where(random), where(random)};
            float d[3] = {unit(random), unit(random), unit(random)};
            const int axis = random() % 3;
            o[axis] = static_cast<float>(lattice(random));
            d[axis] = random() % 2 ? 0.0f : -0.0f;
            ray.origin = Vorel::Point(o[0], o[1], o[2]);
            ray.direction = Normalised(Vorel::Vector(d[0], d[1], d[2]));
            ray.direction[axis] = d[axis];
            break;
        }
        }
        rays.push_back(ray);
    }
    return rays;
}

} // namespace KorvaneTest
