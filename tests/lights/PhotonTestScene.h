#pragma once

// A scene of ORN planes and real lights for photon tests: lights placed by a row-vector matrix,
// photon paths shot into a store of the test's own.

#include "LightKindTestSupport.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/ThreadRandomGen.h"
#include "interface/Lights.h"
#include "interface/commands/RenderOptions.h"
#include "lights/LightRayBuffer.h"
#include "lights/PointLight.h"
#include "lights/SpotLight.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/Photon.h"
#include "scene/Photons.h"
#include "scene/RenderSettings.h"

#include "../materials/MaterialScene.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace KorvaneTest {

// A sum over paths with its standard error, from each path's own contribution.
struct PathSum {
    double sum = 0;
    double error = 0;
};

// Sums value(photon) per path (photons of one path share their light photon sample) over n
// paths, paths that stored nothing counting 0.
template <class Value>
PathSum SumOverPaths(const Vorel::Photons& store, std::uint64_t n, Value value) {
    std::map<const Vorel::LightPhotonSample*, double> perPath;
    for (const Vorel::Photon* photon : store.GetPhotons())
        perPath[photon->lightSample] += value(*photon);
    double sum = 0, squares = 0;
    for (const auto& [path, v] : perPath) {
        sum += v;
        squares += v * v;
    }
    const double mean = sum / double(n);
    const double variance = squares / double(n) - mean * mean;
    return PathSum{sum, std::sqrt(double(n) * std::max(variance, 0.0))};
}

class PhotonTestScene : public MaterialScene {
protected:
    using OrnItem = Vorel::Interface::Materials::Orn;

    PhotonTestScene() {
        Vorel::Globals::GetRenderSettings().SetTraceOptions(Vorel::Interface::TraceOptions());
        Vorel::GlobalResetRandomSeeds(20261214u);
        Vorel::GetThreadRandomGen().seed(20261214u);
    }
    ~PhotonTestScene() override { Vorel::Globals::GetRenderSettings() = Vorel::RenderSettings(); }

    // Row vectors: light space moved to p, unturned, so light-space -z is down.
    static Vorel::Matrix Placed(const Vorel::Point& p) {
        return Vorel::Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, p.x, p.y, p.z);
    }

    // Lambertian: no specular colour, no reflection, no Phong lobe, roughness 0.
    Vorel::ORNShaderMaterial* Diffuse(const Vorel::Colour& albedo,
                                      const std::function<void(OrnItem&)>& more = nullptr) {
        return Orn([&](OrnItem& i) {
            i.diffuseColour = albedo;
            i.specularColour = Vorel::Colour(0, 0, 0, 1);
            i.reflectivity = 0;
            i.lobeValue2 = 0;
            i.roughness = 0;
            if (more)
                more(i);
        });
    }

    // A bounded one-sided plane through point along normal, half-size extent.
    void AddPlane(const Vorel::Normal& normal, float offset, const Vorel::Point& min,
                  const Vorel::Point& max, Vorel::Material* material) {
        auto* plane = new Vorel::Plane(nextId_++, normal, offset, min, max);
        plane->SetMaterial(material);
        Keep(plane);
        Vorel::Globals::GetScene()->AddToSceneGraph(Vorel::Globals::GetScene(), plane);
    }

    // The unbounded plane z = height, facing up or down.
    void AddFloor(float height, bool up, Vorel::Material* material) {
        const float nz = up ? 1.0f : -1.0f;
        AddPlane(Vorel::Normal(0, 0, nz), height * nz, Vorel::Point(-1e6f, -1e6f, height),
                 Vorel::Point(1e6f, 1e6f, height), material);
    }

    template <class L, class Item> L* AddLight(const Item& item, const Vorel::Matrix& where) {
        auto* light = Keep(new L(item, lightMap_));
        light->SetTransform(where);
        Vorel::Globals::GetScene()->AddToSceneGraph(Vorel::Globals::GetScene(), light);
        return light;
    }

    // Shoots paths from the scene's lights into a new store.
    std::unique_ptr<Vorel::Photons> ShootPhotons(std::uint64_t paths, bool* generated = nullptr) {
        auto store = std::make_unique<Vorel::Photons>();
        Vorel::LightRayBuffer buffer(Vorel::Globals::GetScene()->GetLights());
        const bool ok = buffer.GenerateRays(*store, paths, giAllocator);
        if (generated)
            *generated = ok;
        return store;
    }

    Vorel::PassThroughAllocator giAllocator;

private:
    SceneNodeMap lightMap_;
    std::uint32_t nextId_ = 3000;
};

} // namespace KorvaneTest
