#pragma once

#include "core/Colour.h"
#include "core/ElementColours.h"
#include "core/Vector2.h"
#include "scene/FrameBufferSampleBase.h"
#include "scene/SampleAllocator.h"

#include <memory>
#include <optional>

namespace Vorel {

struct StoredSample;

// The root of one eye ray's shading tree, placed on the image plane. It owns the tree tracing
// builds below it and caches what the tree evaluates to, so that it can collapse: keep the cache,
// free the tree, and let a pixel hold many samples without their trees.
//   new (no child, dirty) -> traced -> coloured (UpdateColours) -> collapsed (no allocator)
// Reset sends a sample of any state back to new, with a fresh allocator.
class FrameBufferSample : public FrameBufferSampleBase {
public:
    ~FrameBufferSample() override;
    FrameBufferSample(const FrameBufferSample&) = delete;
    FrameBufferSample& operator=(const FrameBufferSample&) = delete;

    SampleAllocator* GetAllocator() override { return allocator ? &*allocator : nullptr; }

    // Recomputes the cache from the tree; only a sample that is not collapsed, has a child and
    // is dirty does anything.
    void UpdateColours();
    // Keeps the tree's final colours, frees the tree and the allocator. A second call does nothing.
    void Collapse();
    bool IsCollapsed() const { return !allocator; }
    // Every channel of every cached colour is a number and not infinite.
    bool HasFiniteColours() const;
    bool IsBackground() const;
    // Frees the tree and takes a fresh allocator over heap, ready to be traced again.
    void Reset(std::shared_ptr<Heap> heap);
    // Frees the tree; the allocator stays.
    void ClearSamples();

    void UpdateSampleCount(SampleCounts& counts) const override;
    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override;
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;
    void* PointerForDeletion() override { return this; }

    // GetColour(e) without a virtual call for the beauty kind, whose samples an update reads
    // by the million (FrameBufferBench, Update).
    Colour GetCachedColour(Element e) const;
    bool HasElementColours() const { return !isBeauty_; }

    // What the frame buffer keeps of a coloured sample (its element colours come apart).
    StoredSample ToStored() const;
    // A collapsed sample of what was kept: of the beauty kind unless elements are given.
    static std::unique_ptr<FrameBufferSample> FromStored(const StoredSample& stored,
                                                         const ElementColours* elements);

    // From the small-block pool: a pass makes hundreds of thousands on every worker.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory, std::size_t size) noexcept;

    Point2 position;
    // The eye ray's result slot points here.
    WorldSpaceSample* child = nullptr;
    std::optional<SampleAllocator> allocator;
    bool dirty = true;

protected:
    FrameBufferSample(float x, float y, std::shared_ptr<Heap> heap);
    virtual void UpdateCachedColours(const SampleContext* ctx) = 0;

    // Set only by BeautyFrameBufferSample, which is final.
    bool isBeauty_ = false;

private:
    // The root context of the tree: the active camera's eye point and this sample's position.
    SampleContext MakeRootContext() const;
    void DeleteChildTree();
};

// Caches the one colour of the image; the element asked for makes no difference.
class BeautyFrameBufferSample final : public FrameBufferSample {
public:
    BeautyFrameBufferSample(float x, float y, std::shared_ptr<Heap> heap);

    using FrameBufferSample::GetColour;

    Colour GetColour(Element element) const override;
    ElementColours GetColours() const override;
    Colour GetColour(const SampleContext* ctx) const override;

    Colour cachedColour{0, 0, 0, 1};

protected:
    void UpdateCachedColours(const SampleContext* ctx) override;
};

inline Colour FrameBufferSample::GetCachedColour(Element e) const {
    return isBeauty_ ? static_cast<const BeautyFrameBufferSample*>(this)->cachedColour
                     : GetColour(e);
}

// Caches every render element.
class RenderElementsFrameBufferSample final : public FrameBufferSample {
public:
    RenderElementsFrameBufferSample(float x, float y, std::shared_ptr<Heap> heap);

    using FrameBufferSample::GetColour;

    Colour GetColour(Element element) const override;
    ElementColours GetColours() const override;
    Colour GetColour(const SampleContext* ctx) const override;

    ElementColours cachedColours{Colour(0, 0, 0, 1)};

protected:
    void UpdateCachedColours(const SampleContext* ctx) override;
};

// What stands in for a collapsed sample's tree: only whether the ray missed the scene. Collapsed
// samples share two of them (background or not) that are never freed.
class CollapsedSample final : public WorldSpaceSample {
public:
    explicit CollapsedSample(bool background) : isBackground(background) {}

    const Shader* GetShader() const override { return nullptr; }
    bool ApplyToChildren(const Visitor&, const SampleContext*) override { return false; }
    bool ApplyToChildren(const ConstVisitor&, const SampleContext*) const override {
        return false;
    }
    Colour EvaluateColour(const SampleContext*) const override { return Colour(0, 0, 0, 1); }
    Colour EvaluateColour(const SampleContext*, Element) const override {
        return Colour(0, 0, 0, 1);
    }
    float GetDistanceToPoint(const Point&) const override { return 0.0f; }
    bool IsBackground() const override { return isBackground; }
    void* PointerForDeletion() override { return this; }

    const bool isBackground;
};

} // namespace Vorel
