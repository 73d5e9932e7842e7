/*
 * Puts the lit part on a material that adds no shading of its own. BenchLitMaterial places a
 * BenchLitSample through the context at a hit; the sample's GenerateChildRays then runs the lit
 * part, and visitors reach its children through ApplyToChildren. Bare shadow rays need no material
 * and name a BlockedMark as their parent instead. The caller frees the sample's tree when it is
 * done with it.
 */
#pragma once

// What the light benchmarks share: the least lit material (a material sample with the lit part
// and nothing else, so that only the lights' own work is timed), the parent a bare shadow ray
// marks blocked, and a stopwatch.

#include "materials/LitMaterialSample.h"
#include "materials/MaterialSample.h"
#include "scene/Material.h"
#include "scene/ProbeRays.h"
#include "scene/SampleTreeOutputter.h"

#include <chrono>
#include <memory>

namespace BenchLighting {

class BenchLitSample final : public Vorel::MaterialSample, public Vorel::LitMaterial::Sample {
public:
    using MaterialSample::MaterialSample;
    bool GenerateChildRays(Vorel::Context& context) override {
        // Pairs with PopContext below: the lit part has to run between the two, and an early
        // return here would leave the caller's context pushed.
        const SavedMaterials saved = PushContext(context);
        Vorel::LitMaterial::Sample::GenerateChildRays(context);
        PopContext(context, saved);
        return false;
    }
    // Empty, so a benchmark reads the channels of the light samples instead.
    Vorel::ElementColours EvaluateColours(const Vorel::SampleContext*) const override { return {}; }
    bool ApplyToChildren(const Visitor& visit, const Vorel::SampleContext* ctx) override {
        return Vorel::LitMaterial::Sample::ApplyToChildren(visit, ctx);
    }
    bool ApplyToChildren(const ConstVisitor& visit,
                         const Vorel::SampleContext* ctx) const override {
        return Vorel::LitMaterial::Sample::ApplyToChildren(visit, ctx);
    }
    // With two base classes, a pointer to one of them need not be the start of the object; this
    // gives the address of the whole sample.
    void* PointerForDeletion() override { return this; }
    void OutputType(Vorel::SampleTreeOutputter& out) const override {
        Vorel::LitMaterial::Sample::OutputType(out);
    }
    void OutputDetails(Vorel::SampleTreeOutputter& out) const override {
        Vorel::LitMaterial::Sample::OutputDetails(out);
    }
    const Vorel::MaterialSample* GetMaterialSample() const override { return this; }
    Vorel::MaterialSample* GetMaterialSample() override { return this; }
    std::shared_ptr<Vorel::BRDFSampler> CreateBRDFSampler(const Vorel::Material&) const override {
        return nullptr;
    }
};

class BenchLitMaterial final : public Vorel::Material, public Vorel::LitMaterial {
public:
    using Material::Material;
    bool IsOpaqueToShadows() const override { return true; }
    Vorel::WorldSpaceSample* OnIntersection(Vorel::Context& context) const override {
        return new (context) BenchLitSample(context);
    }
};

class BlockedMark final : public Vorel::LightSample {
public:
    Vorel::Vector GetWorldDirection(const Vorel::SampleContext*) const override { return {}; }
    Vorel::LightChannels EvaluateLightChannels(const Vorel::SampleContext*) const override {
        return {};
    }
    void* PointerForDeletion() override { return this; }
};

// The steady clock never runs backwards, so a start taken earlier cannot give a negative time.
inline double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace BenchLighting
