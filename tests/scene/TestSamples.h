#pragma once

// A base for world-space test sample kinds: answers what every concrete kind must, as a leaf
// without a shader.

#include "scene/ShaderSample.h"

namespace KorvaneTest {

template <class Base = Vorel::WorldSpaceSample> class LeafSample : public Base {
public:
    using Base::Base;
    const Vorel::Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const typename Base::Visitor&, const Vorel::SampleContext*) override {
        return true;
    }
    bool ApplyToChildren(const typename Base::ConstVisitor&,
                         const Vorel::SampleContext*) const override {
        return true;
    }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Vorel::Point&) const override { return 0.0f; }
};

} // namespace KorvaneTest

#include "scene/FrameBufferSampleBase.h"

namespace KorvaneTest {

// The root of an eye ray's tree as tracing sees it: only the allocator its samples come from.
class TestFrameBufferSample final : public Vorel::FrameBufferSampleBase {
public:
    explicit TestFrameBufferSample(Vorel::SampleAllocator* allocator) : allocator_(allocator) {}
    Vorel::SampleAllocator* GetAllocator() override { return allocator_; }
    const Vorel::Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const Vorel::SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const Vorel::SampleContext*) const override {
        return true;
    }
    void* PointerForDeletion() override { return this; }

private:
    Vorel::SampleAllocator* allocator_;
};

} // namespace KorvaneTest

#include "scene/Light.h"

namespace KorvaneTest {

// A direct light sample with nothing of its own: what shadow rays mark and fill.
class TestLightSample : public Vorel::LightSample {
public:
    Vorel::Vector GetWorldDirection(const Vorel::SampleContext*) const override { return {}; }
    Vorel::LightChannels EvaluateLightChannels(const Vorel::SampleContext*) const override {
        return {};
    }
    void* PointerForDeletion() override { return this; }
};

} // namespace KorvaneTest
