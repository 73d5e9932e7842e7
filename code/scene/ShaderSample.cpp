#include "scene/ShaderSample.h"

#include "core/Globals.h"
#include "core/Parallel.h"
#include "core/SampleCounts.h"
#include "scene/Context.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"

namespace Vorel {

namespace {

constexpr Element DefaultElement = Element(0);

// Counting reads a plain flag on every colour query; the record is the calling worker's own.
void CountQuery(const Shader::Sample& sample) {
    if (!Globals::countUpdatedSamples)
        return;
    const std::uint32_t thread = GetThreadNum();
    if (thread < Globals::updatedSampleCounts.size())
        sample.UpdateSampleCount(Globals::updatedSampleCounts[thread]);
}

ElementColours ElementZeroOnly(const Colour& colour) {
    ElementColours colours;
    colours.CopyElement(DefaultElement, ElementColours(colour));
    return colours;
}

} // namespace

Colour Shader::Sample::GetColour(Element element) const {
    return GetColour(nullptr, element);
}

Colour Shader::Sample::GetColour(Element element, bool flag) const {
    return GetColour(nullptr, element, flag);
}

ElementColours Shader::Sample::GetColours() const {
    return GetColours(nullptr);
}

Colour Shader::Sample::GetColour(const SampleContext* ctx) const {
    CountQuery(*this);
    return EvaluateColour(ctx);
}

Colour Shader::Sample::GetColour(const SampleContext* ctx, Element element) const {
    CountQuery(*this);
    return EvaluateColour(ctx, element);
}

Colour Shader::Sample::GetColour(const SampleContext* ctx, Element element, bool flag) const {
    CountQuery(*this);
    return EvaluateColour(ctx, element, flag);
}

ElementColours Shader::Sample::GetColours(const SampleContext* ctx) const {
    CountQuery(*this);
    return EvaluateColours(ctx);
}

void Shader::Sample::UpdateSampleCount(SampleCounts& counts) const {
    ++counts.otherSamples;
}

void Shader::Sample::Delete(SampleAllocator& allocator) {
    void* const block = PointerForDeletion();
    this->~Sample();
    allocator.Delete(block);
}

float Shader::Sample::GetChildContribution(const Sample*) const {
    return 1.0f;
}

void Shader::Sample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("Shader::Sample");
}

void Shader::Sample::OutputDetails(SampleTreeOutputter& out) const {
    out.StreamLine() << "Colour: " << ColourText(GetColour(out.GetParentSampleContext()));
}

Colour Shader::Sample::EvaluateColour(const SampleContext* ctx) const {
    return EvaluateColour(ctx, DefaultElement);
}

Colour Shader::Sample::EvaluateColour(const SampleContext* ctx, Element element) const {
    return EvaluateColours(ctx).CreateColour(element);
}

Colour Shader::Sample::EvaluateColour(const SampleContext* ctx, bool flag) const {
    return EvaluateColour(ctx, DefaultElement, flag);
}

// Only the pixel sample gives the flag a meaning; every other kind answers as without it. Asking
// EvaluateColours (ctx, flag) here instead would close a loop through the flag variants that no
// kind but the pixel sample breaks.
Colour Shader::Sample::EvaluateColour(const SampleContext* ctx, Element element, bool) const {
    return EvaluateColour(ctx, element);
}

ElementColours Shader::Sample::EvaluateColours(const SampleContext* ctx) const {
    return ElementZeroOnly(EvaluateColour(ctx));
}

ElementColours Shader::Sample::EvaluateColours(const SampleContext* ctx, bool flag) const {
    return ElementZeroOnly(EvaluateColour(ctx, flag));
}

void Shader::Sample::Output(SampleTreeOutputter& out) const {
    OutputType(out);
    OutputDetails(out);
}

// Each walk builds one visitor that calls itself through ApplyToChildren, rather than a function
// object per node: SampleTreeBench, one thread, build and free went from 2.6 to 2.0 times plain
// malloc/free (medians of 3 on a loaded machine).
bool Shader::Sample::PreOrderTraversal(const Visitor& visit, const SampleContext* ctx) {
    Visitor walk;
    walk = [&visit, &walk](Sample* sample, const SampleContext* context) {
        return visit(sample, context) && sample->ApplyToChildren(walk, context);
    };
    return walk(this, ctx);
}

bool Shader::Sample::PostOrderTraversal(const Visitor& visit, const SampleContext* ctx) {
    Visitor walk;
    walk = [&visit, &walk](Sample* sample, const SampleContext* context) {
        return sample->ApplyToChildren(walk, context) && visit(sample, context);
    };
    return walk(this, ctx);
}

bool Shader::Sample::PreOrderTraversalC(const ConstVisitor& visit,
                                        const SampleContext* ctx) const {
    ConstVisitor walk;
    walk = [&visit, &walk](const Sample* sample, const SampleContext* context) {
        return visit(sample, context) && sample->ApplyToChildren(walk, context);
    };
    return walk(this, ctx);
}

bool Shader::Sample::PostOrderTraversalC(const ConstVisitor& visit,
                                         const SampleContext* ctx) const {
    ConstVisitor walk;
    walk = [&visit, &walk](const Sample* sample, const SampleContext* context) {
        return sample->ApplyToChildren(walk, context) && visit(sample, context);
    };
    return walk(this, ctx);
}

void Shader::Sample::DeleteTree(SampleAllocator& allocator) {
    // A null context, not a root one: building child contexts would read hit primitives and
    // materials that the render thread may already have deleted (a mesh removed, then the frame
    // buffer reset). Children are freed before their parent, whose fields still lead to them.
    Visitor walk;
    walk = [&allocator, &walk](Sample* sample, const SampleContext*) {
        sample->ApplyToChildren(walk, nullptr);
        sample->Delete(allocator);
        return true;
    };
    walk(this, nullptr);
}

void Shader::Sample::DeleteTree(Context& context) {
    DeleteTree(context.GetSampleAllocator());
}

void Shader::Sample::Delete(Context& context) {
    Delete(context.GetSampleAllocator());
}

void* Shader::Sample::operator new(std::size_t size, SampleAllocator& allocator) {
    return allocator.New(size);
}

void* Shader::Sample::operator new(std::size_t size, Context& context) {
    return context.AllocateSampleMemory(size);
}

void Shader::Sample::operator delete(void* memory, SampleAllocator& allocator) {
    allocator.Delete(memory);
}

void Shader::Sample::operator delete(void* memory, Context& context) {
    context.GetSampleAllocator().Delete(memory);
}

} // namespace Vorel
