#pragma once

#include "interface/Materials.h"
#include "materials/ChalkMaterial.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/Plane.h"
#include "scene/SampleAllocator.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace KorvaneTest {

// The process-wide scene with planes z = height (two-sided, unbounded), emptied at the end, and
// a context whose samples come from an allocator of the test's own.
class MaterialScene : public ::testing::Test {
protected:
    MaterialScene() { context.OverrideSampleAllocator(allocator); }
    ~MaterialScene() override {
        for (Vorel::WorldSpaceSample* sample : samples_)
            sample->DeleteTree(allocator);
        context.ClearSampleAllocatorOverride();
        Vorel::Globals::materialOverride.reset(nullptr);
        Vorel::Globals::GetScene()->Reset();
    }

    // A plane z = height facing +z.
    Vorel::Plane* AddPlane(float height, Vorel::Material* material) {
        return AddFacingPlane(height, true, material);
    }

    // A plane z = height whose normal points along +z (up) or -z.
    Vorel::Plane* AddFacingPlane(float height, bool up, Vorel::Material* material) {
        const float nz = up ? 1.0f : -1.0f;
        auto* plane =
            new Vorel::Plane(nextId_++, Vorel::Normal(0, 0, nz), height * nz,
                             Vorel::Point(-1e6f, -1e6f, height), Vorel::Point(1e6f, 1e6f, height));
        if (material)
            plane->SetMaterial(material);
        Keep(plane);
        Vorel::Globals::GetScene()->AddToSceneGraph(Vorel::Globals::GetScene(), plane);
        return plane;
    }

    // An ORN material: the protocol's defaults, changed by set.
    Vorel::ORNShaderMaterial*
    Orn(const std::function<void(Vorel::Interface::Materials::Orn&)>& set) {
        Vorel::Interface::Materials::Orn item;
        item.id = nextId_++;
        set(item);
        return Keep(new Vorel::ORNShaderMaterial(item, nodes));
    }

    template <class T> T* Keep(T* node) {
        nodes[node->GetID() == Vorel::SceneNode::UnsetID ? nextId_++ : node->GetID()] =
            Vorel::SceneNodeRef<Vorel::SceneNode>(node);
        return node;
    }

    Vorel::ChalkMaterial* Chalk(std::uint32_t id, const Vorel::Colour& colour,
                                std::uint16_t samples = 0, float distance = 0, float factor = 0) {
        Vorel::Interface::Materials::Chalk message;
        message.id = id;
        message.colour = colour;
        message.aoSamples = samples;
        message.aoMaxDistance = distance;
        message.aoFactor = factor;
        return Keep(new Vorel::ChalkMaterial(message, nodes));
    }

    void Build() {
        Vorel::Globals::GetScene()->Commit();
        Vorel::Globals::GetScene()->BuildAccelerationStructure();
    }

    // The sample an eye ray from origin along direction gets; freed with the test.
    Vorel::WorldSpaceSample* Shoot(const Vorel::Point& origin, const Vorel::Vector& direction) {
        Vorel::EyeRay ray(origin, direction, nullptr);
        ray.differentials = Vorel::DifferentialRays(Vorel::BasicRay(origin, direction),
                                                    Vorel::BasicRay(origin, direction));
        Vorel::WorldSpaceSample* seen = nullptr;
        context.Trace(ray, nullptr, seen);
        if (seen)
            samples_.push_back(seen);
        return seen;
    }

    SceneNodeMap nodes;
    Vorel::SampleAllocator allocator;
    Vorel::Context context;

private:
    std::uint32_t nextId_ = 1000;
    std::vector<Vorel::WorldSpaceSample*> samples_;
};

} // namespace KorvaneTest
