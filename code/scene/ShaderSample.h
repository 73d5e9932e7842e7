#pragma once

#include "core/Colour.h"
#include "core/ElementColours.h"
#include "core/Vector.h"
#include "scene/Shader.h"

#include <cstddef>
#include <functional>

namespace Vorel {

class Context;
class SampleAllocator;
class SampleContext;
class SampleTreeOutputter;
struct SampleCounts;

// The node of the per-ray shading tree. A sample is placed in memory of a SampleAllocator (new
// with an allocator or a context), traces its children once, is evaluated any number of times
// later by walking the tree, and is freed with the whole tree by DeleteTree. The structure lives
// only in each kind's child fields, visited through ApplyToChildren; a sample never frees its
// children itself.
//
// The evaluation defaults are defined in terms of each other: every concrete kind overrides
// EvaluateColours(ctx), EvaluateColour(ctx) or EvaluateColour(ctx, element) so that the chain
// ends. Every ctx may be null, and kinds must evaluate with a null one.
class Shader::Sample {
public:
    // ApplyToChildren hands each child with the context built for it. With a null context a kind
    // hands its children null and reads nothing but its own fields: DeleteTree relies on that,
    // since the materials and primitives a sample points at may be gone by then.
    using Visitor = std::function<bool(Sample*, const SampleContext*)>;
    using ConstVisitor = std::function<bool(const Sample*, const SampleContext*)>;

    virtual ~Sample() = default;

    virtual bool IsMaterialSample() const { return false; }
    virtual bool IsLightSample() const { return false; }
    // True when child rays were traced by this call.
    virtual bool GenerateChildRays(Context&) { return false; }

    virtual Colour GetColour(Element element) const;
    virtual Colour GetColour(Element element, bool flag) const;
    virtual ElementColours GetColours() const;
    // These four count the query into the calling worker's record when sample counting is on,
    // then evaluate.
    virtual Colour GetColour(const SampleContext* ctx) const;
    virtual Colour GetColour(const SampleContext* ctx, Element element) const;
    virtual Colour GetColour(const SampleContext* ctx, Element element, bool flag) const;
    virtual ElementColours GetColours(const SampleContext* ctx) const;

    virtual void UpdateSampleCount(SampleCounts& counts) const;
    virtual const Shader* GetShader() const = 0;
    virtual const Shader* GetShader(const SampleContext*) const { return GetShader(); }

    // Frees this node alone: destroys it and gives its block to allocator.
    virtual void Delete(SampleAllocator& allocator);
    // Stop at the first visitor call that returns false and then return false.
    virtual bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) = 0;
    virtual bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const = 0;
    virtual float GetChildContribution(const Sample* child) const;

    virtual void OutputType(SampleTreeOutputter& out) const;
    virtual void OutputDetails(SampleTreeOutputter& out) const;
    // The start of the block allocated for this sample: `this` in the most derived kind.
    virtual void* PointerForDeletion() = 0;

    virtual Colour EvaluateColour(const SampleContext* ctx) const;
    virtual Colour EvaluateColour(const SampleContext* ctx, Element element) const;
    virtual Colour EvaluateColour(const SampleContext* ctx, bool flag) const;
    virtual Colour EvaluateColour(const SampleContext* ctx, Element element, bool flag) const;
    virtual ElementColours EvaluateColours(const SampleContext* ctx) const;
    virtual ElementColours EvaluateColours(const SampleContext* ctx, bool flag) const;

    void Output(SampleTreeOutputter& out) const;

    // A visitor that returns false stops the walk: in pre-order the node's children are skipped,
    // in post-order every ancestor is; both then return false.
    bool PreOrderTraversal(const Visitor& visit, const SampleContext* ctx);
    bool PostOrderTraversal(const Visitor& visit, const SampleContext* ctx);
    bool PreOrderTraversalC(const ConstVisitor& visit, const SampleContext* ctx) const;
    bool PostOrderTraversalC(const ConstVisitor& visit, const SampleContext* ctx) const;

    // Frees the sample and every descendant, children before parents.
    void DeleteTree(SampleAllocator& allocator);
    // Through the allocator the context allocates from: its top override, else its frame-buffer
    // sample's, so memory taken under an override goes back there.
    void DeleteTree(Context& context);
    void Delete(Context& context);

    static void* operator new(std::size_t size, SampleAllocator& allocator);
    static void* operator new(std::size_t size, Context& context);
    // Called only when a constructor throws, so that its block is not lost.
    static void operator delete(void* memory, SampleAllocator& allocator);
    static void operator delete(void* memory, Context& context);
    // Samples on the general heap (the frame buffer's collapsed samples) use plain new and delete.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* memory) { ::operator delete(memory); }
};

// The sample a traced ray stores in its result slot.
class WorldSpaceSample : public Shader::Sample {
public:
    virtual float GetDistanceToPoint(const Point& point) const = 0;
    virtual bool IsBackground() const { return false; }
    // Photon rays hand their photon to the sample of the surface they hit.
    virtual void AddPhoton(Context&) {}
};

} // namespace Vorel
