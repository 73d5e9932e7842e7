#pragma once

// A traced leaf for frame-buffer tests: fixed element colours, a background flag, and a count of
// its deaths so that tests see when a tree is freed.

#include "core/ColourCorrectionManager.h"
#include "core/ElementColours.h"
#include "core/GammaColourCorrection.h"
#include "core/Globals.h"
#include "render/FrameBufferSample.h"
#include "scene/SampleContext.h"

#include <functional>
#include <memory>

namespace KorvaneTest {

class ColourLeaf final : public Vorel::WorldSpaceSample {
public:
    ColourLeaf(const Vorel::ElementColours& leafColours, bool background, int* deathCount)
        : colours(leafColours), isBackground(background), deaths(deathCount) {}
    ~ColourLeaf() override {
        if (deaths)
            ++*deaths;
    }

    const Vorel::Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const Vorel::SampleContext*) override { return true; }
    bool ApplyToChildren(const ConstVisitor&, const Vorel::SampleContext*) const override {
        return true;
    }
    void* PointerForDeletion() override { return this; }
    float GetDistanceToPoint(const Vorel::Point&) const override { return 0.0f; }
    bool IsBackground() const override { return isBackground; }
    Vorel::ElementColours EvaluateColours(const Vorel::SampleContext* ctx) const override {
        if (onEvaluate)
            onEvaluate(ctx);
        return colours;
    }

    Vorel::ElementColours colours;
    bool isBackground;
    int* deaths;
    std::function<void(const Vorel::SampleContext*)> onEvaluate;
};

// Element colours with element 0 set to c0 and element 15 to c15, every other element c0.
inline Vorel::ElementColours TwoColours(const Vorel::Colour& c0, const Vorel::Colour& c15) {
    Vorel::ElementColours colours(c0);
    colours.CopyElement(Vorel::Element(15), Vorel::ElementColours(c15));
    return colours;
}

// Hangs a leaf of colour c below sample, from the sample's own allocator, as tracing would.
inline ColourLeaf* Trace(Vorel::FrameBufferSample& sample, const Vorel::ElementColours& colours,
                         bool background = false, int* deaths = nullptr) {
    auto* leaf = new (*sample.allocator) ColourLeaf(colours, background, deaths);
    sample.child = leaf;
    sample.dirty = true;
    return leaf;
}

// Installs a colour manager for the test's life, then the start-up gamma 2.2 again.
class ColourManagerSwap {
public:
    explicit ColourManagerSwap(
        std::unique_ptr<Vorel::ColourCorrection::ColourCorrectionManager> manager) {
        const Vorel::CriticalSection::StLock lock(
            Vorel::Globals::GetColourManagerCriticalSection());
        Vorel::Globals::SetColourManager(lock, std::move(manager));
    }
    ~ColourManagerSwap() {
        const Vorel::CriticalSection::StLock lock(
            Vorel::Globals::GetColourManagerCriticalSection());
        Vorel::Globals::SetColourManager(
            lock, std::make_unique<Vorel::ColourCorrection::GammaColourCorrection>(2.2f, 2.2f,
                                                                                   2.2f));
    }
    ColourManagerSwap(const ColourManagerSwap&) = delete;
    ColourManagerSwap& operator=(const ColourManagerSwap&) = delete;
};

} // namespace KorvaneTest
