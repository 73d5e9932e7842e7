#pragma once

// The Cornell box the render benchmarks share (five diffuse walls, two turned boxes, a camera
// 800 units in front of the open side), as the protocol objects a host would send. Every bench
// that times it sends the same objects in the same order, so that their figures compare.

#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace CornellBoxScene {

constexpr std::uint32_t CameraId = 0x10000, LightId = 0x10001;
constexpr std::uint32_t WhiteId = 0x20000, RedId = 0x20001, GreenId = 0x20002;

template <class T> Vorel::SceneChangeQueue::Object Make(const T& value) {
    return std::make_shared<T>(value);
}

// A matte wall as the host sends its default material: black specular colour over a
// glossiness of 0.5 (specular roughness 0.5, index 1.5, no anisotropy: exponents 5 and 5), no
// reflection. Every light sample thus reaches a rough specular lobe that weighs nothing.
inline Vorel::Interface::Materials::Orn Diffuse(std::uint32_t id, const Vorel::Colour& colour) {
    Vorel::Interface::Materials::Orn material;
    material.id = id;
    material.diffuseColour = colour;
    material.specularColour = Vorel::Colour(0, 0, 0, 1);
    material.specularIndex = 1.5f;
    material.specularRoughness = 0.5f;
    material.anisotropyU = 5;
    material.anisotropyV = 5;
    material.reflectivity = 0;
    material.lobeValue1 = 1;
    material.lobeValue2 = 0;
    material.roughness = 0;
    return material;
}

// Quads given corner by corner, each with its own corners and the normal of its first three.
class Quads {
public:
    explicit Quads(std::uint32_t id) { mesh.id = id; }
    void Add(const Vorel::Point& a, const Vorel::Point& b, const Vorel::Point& c,
             const Vorel::Point& d) {
        const auto base = int(mesh.points.size());
        for (const Vorel::Point& p : {a, b, c, d})
            mesh.points.push_back(p);
        mesh.normals.push_back(Vorel::Normal(Normalize(Cross(b - a, c - a))));
        const auto normal = int(mesh.normals.size()) - 1;
        mesh.faces.push_back({base, base + 1, base + 2});
        mesh.faces.push_back({base, base + 2, base + 3});
        mesh.normalFaces.push_back({normal, normal, normal});
        mesh.normalFaces.push_back({normal, normal, normal});
    }
    // An axis-aligned box turned by angle about its vertical axis through (cx, cz).
    void Box(float cx, float cz, float half, float height, float angleRadians) {
        const float c = std::cos(angleRadians), s = std::sin(angleRadians);
        Vorel::Point low[4], high[4];
        const float corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
        for (int k = 0; k < 4; ++k) {
            const float x = cx + c * corners[k][0] - s * corners[k][1];
            const float z = cz + s * corners[k][0] + c * corners[k][1];
            low[k] = Vorel::Point(x, 0, z);
            high[k] = Vorel::Point(x, height, z);
        }
        Add(high[0], high[3], high[2], high[1]);
        for (int k = 0; k < 4; ++k) {
            const int next = (k + 1) % 4;
            Add(low[k], high[k], high[next], low[next]);
        }
    }
    Vorel::Interface::PolygonMesh mesh;
};

// A white point light of no decay; the caller may give it an area before sending it.
inline Vorel::Interface::PointLight WhiteLight() {
    Vorel::Interface::PointLight light;
    light.id = LightId;
    light.attenuation.colour = Vorel::Colour(1, 1, 1, 1);
    light.attenuation.decayExponent = 0;
    return light;
}

// Hangs a point light under the ceiling.
inline Vorel::Matrix UnderTheCeiling() {
    return Vorel::Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 278, 540, 280);
}

// The whole scene from a cleared one to its commit: size x size pixels, the trace options as
// given, and the light placed by lightToWorld.
inline std::vector<Vorel::SceneChangeQueue::Object>
Objects(unsigned size, const Vorel::Interface::TraceOptions& trace,
        const Vorel::Interface::PointLight& light, const Vorel::Matrix& lightToWorld) {
    namespace I = Vorel::Interface;
    using Vorel::Colour;
    using Vorel::Point;
    I::Camera camera;
    camera.id = CameraId;
    camera.position = Point(278, 273, -800);
    camera.direction = Vorel::Vector(0, 0, 1);
    camera.up = Vorel::Vector(0, 1, 0);
    camera.focalLength = 1;
    camera.planeWidth = 0.7141f;  // 39.3 degrees across
    camera.planeHeight = 0.7141f;
    camera.planeDistance = 1;
    constexpr float W = 555;
    Quads white(0x30000), red(0x30001), green(0x30002), boxes(0x30003);
    white.Add(Point(0, 0, 0), Point(0, 0, W), Point(W, 0, W), Point(W, 0, 0));  // floor
    white.Add(Point(0, W, 0), Point(W, W, 0), Point(W, W, W), Point(0, W, W));  // ceiling
    white.Add(Point(0, 0, W), Point(0, W, W), Point(W, W, W), Point(W, 0, W));  // back
    red.Add(Point(W, 0, 0), Point(W, 0, W), Point(W, W, W), Point(W, W, 0));
    green.Add(Point(0, 0, 0), Point(0, W, 0), Point(0, W, W), Point(0, 0, W));
    boxes.Box(185, 169, 82.5f, 165, -0.29f);
    boxes.Box(368, 351, 82.5f, 330, 0.31f);
    std::vector<Vorel::SceneChangeQueue::Object> objects = {
        Make(I::ClearScene()),
        Make(I::ImageOptions(size, size, L"")),
        Make(trace),
        Make(camera),
        Make(I::SetParent(0, CameraId)),
        Make(I::SetActiveCamera(CameraId)),
        Make(I::GlobalBackgroundAttributes(Colour(0, 0, 0, 1), 1, false, 0)),
        Make(Diffuse(WhiteId, Colour(0.73f, 0.73f, 0.73f, 1))),
        Make(Diffuse(RedId, Colour(0.63f, 0.065f, 0.05f, 1))),
        Make(Diffuse(GreenId, Colour(0.14f, 0.45f, 0.091f, 1))),
        Make(light),
        Make(I::SetTransform(LightId, lightToWorld)),
        Make(I::SetParent(0, LightId))};
    const std::pair<const Quads*, std::uint32_t> meshes[] = {
        {&white, WhiteId}, {&red, RedId}, {&green, GreenId}, {&boxes, WhiteId}};
    for (const auto& [quads, material] : meshes) {
        objects.push_back(Make(quads->mesh));
        objects.push_back(Make(I::SetParent(0, quads->mesh.id)));
        objects.push_back(Make(I::SetAttributes(quads->mesh.id, false, false, material)));
    }
    objects.push_back(Make(I::Commit()));
    return objects;
}

} // namespace CornellBoxScene
