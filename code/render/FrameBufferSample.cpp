#include "render/FrameBufferSample.h"

#include "core/Globals.h"
#include "core/FiniteOrDefault.h"
#include "core/Parallel.h"
#include "core/SampleCounts.h"
#include "core/SmallBlockPool.h"
#include "render/SampleStore.h"
#include "scene/Camera.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/SceneGlobals.h"

#include <utility>

namespace Vorel {

namespace {

// The read-only walk marks the root child's context so that diagnostics can tell where it came
// from.
constexpr std::uint32_t FrameBufferRootOrigin = 6;

// Every collapsed sample points at one of these two, so that collapsing allocates and frees
// nothing (FrameBufferBench, Sampling). Never destroyed: samples may outlive static destruction.
CollapsedSample* SharedCollapsedSample(bool background) {
    // Function-local statics are initialised once even when several threads arrive together, so
    // concurrent first calls get the same pair.
    static CollapsedSample* const surface = new CollapsedSample(false);
    static CollapsedSample* const backgroundSample = new CollapsedSample(true);
    return background ? backgroundSample : surface;
}

} // namespace

// in_place engages the allocator even when heap is null, so a new sample never counts as
// collapsed; FromStored, which passes null, has to reset it.
FrameBufferSample::FrameBufferSample(float x, float y, std::shared_ptr<Heap> heap)
    : position(x, y), allocator(std::in_place, std::move(heap)) {}

void* FrameBufferSample::operator new(std::size_t size) {
    return size <= SmallBlockPool::MaxSize ? SmallBlockPool::Allocate(size)
                                           : ::operator new(size);
}

// The virtual destructor makes size that of the object's real class, also through a base pointer,
// so this test picks the branch operator new took.
void FrameBufferSample::operator delete(void* memory, std::size_t size) noexcept {
    if (size <= SmallBlockPool::MaxSize)
        SmallBlockPool::Free(memory, size);
    else
        ::operator delete(memory);
}

FrameBufferSample::~FrameBufferSample() {
    // The destructor's body runs before the members are destroyed, so the allocator is still there
    // to free the tree.
    DeleteChildTree();
}

void FrameBufferSample::DeleteChildTree() {
    if (!child)
        return;
    WorldSpaceSample* const tree = child;
    child = nullptr;
    if (allocator)
        tree->DeleteTree(*allocator);
    // Otherwise it is a shared collapsed stand-in, which stays.
}

SampleContext FrameBufferSample::MakeRootContext() const {
    SampleContext context(nullptr);
    if (const Camera* camera = Globals::GetActiveCamera())
        context.worldPoint = camera->GetWorldPosition();
    context.screenPosition = position;
    return context;
}

void FrameBufferSample::UpdateColours() {
    if (!allocator || !child || !dirty)
        return;
    const SampleContext context = MakeRootContext();
    dirty = false;
    UpdateCachedColours(&context);
    if (Globals::countUpdatedSamples) {
        // Each thread counts in its own slot, without a lock; a thread number past the vector's
        // end goes uncounted.
        const std::uint32_t thread = GetThreadNum();
        if (thread < Globals::updatedSampleCounts.size())
            ++Globals::updatedSampleCounts[thread].primarySamples;
    }
}

void FrameBufferSample::Collapse() {
    if (!allocator)
        return;
    CollapsedSample* const replacement = SharedCollapsedSample(IsBackground());
    UpdateColours();
    DeleteChildTree();
    child = replacement;
    allocator.reset();
}

bool FrameBufferSample::HasFiniteColours() const {
    if (isBeauty_)
        return IsFinite(static_cast<const BeautyFrameBufferSample*>(this)->cachedColour);
    const ElementColours colours = GetColours();
    for (unsigned e = 0; e < ElementCount; ++e)
        if (!IsFinite(colours.CreateColour(Element(e))))
            return false;
    return true;
}

// Reads the cache as it stands, so a sample that is still dirty must go through UpdateColours
// first.
StoredSample FrameBufferSample::ToStored() const {
    StoredSample stored;
    stored.position = position;
    stored.colour = GetCachedColour(Element(0));
    stored.flags = IsBackground() ? std::uint32_t(StoredSample::Background) : 0u;
    return stored;
}

std::unique_ptr<FrameBufferSample> FrameBufferSample::FromStored(const StoredSample& stored,
                                                                 const ElementColours* elements) {
    std::unique_ptr<FrameBufferSample> sample;
    // With elements given, stored.colour goes unused and element 0 answers for the colour.
    if (elements) {
        auto full = std::make_unique<RenderElementsFrameBufferSample>(
            stored.position.x, stored.position.y, nullptr);
        full->cachedColours = *elements;
        sample = std::move(full);
    } else {
        auto beauty = std::make_unique<BeautyFrameBufferSample>(stored.position.x,
                                                                stored.position.y, nullptr);
        beauty->cachedColour = stored.colour;
        sample = std::move(beauty);
    }
    // Nothing was traced here, so child can be set and the allocator dropped without deleting a
    // tree.
    sample->dirty = false;
    sample->child = SharedCollapsedSample(stored.IsBackground());
    sample->allocator.reset();
    return sample;
}

bool FrameBufferSample::IsBackground() const {
    return child && child->IsBackground();
}

// The old tree must go first, since emplace destroys the allocator that DeleteTree needs.
void FrameBufferSample::Reset(std::shared_ptr<Heap> heap) {
    DeleteChildTree();
    allocator.emplace(std::move(heap));
}

void FrameBufferSample::ClearSamples() {
    DeleteChildTree();
}

void FrameBufferSample::UpdateSampleCount(SampleCounts& counts) const {
    ++counts.primarySamples;
}

// The caller's context is ignored because this is the root. The one passed on is a local, valid
// only during the visit.
bool FrameBufferSample::ApplyToChildren(const Visitor& visit, const SampleContext*) {
    const SampleContext context = MakeRootContext();
    if (child && allocator)
        return visit(child, &context);
    return true;
}

bool FrameBufferSample::ApplyToChildren(const ConstVisitor& visit, const SampleContext*) const {
    SampleContext context = MakeRootContext();
    context.originTag = FrameBufferRootOrigin;
    if (child && allocator)
        return visit(child, &context);
    return true;
}

void FrameBufferSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("FrameBufferSample");
}

void FrameBufferSample::OutputDetails(SampleTreeOutputter& out) const {
    out.StreamLine() << "ScreenCoords: " << "(" << position.x << "," << position.y << ")";
    out.StreamLine() << "Memory:" << (allocator ? allocator->GetMemoryValue() : 0u);
    // On the heap because the outputter takes it over; the colour is printed before the move,
    // while the pointer is still good.
    auto context = std::make_unique<SampleContext>(MakeRootContext());
    out.StreamLine() << "Colour: " << ColourText(GetColour(context.get()));
    out.SetSampleContext(std::move(context));
}

BeautyFrameBufferSample::BeautyFrameBufferSample(float x, float y, std::shared_ptr<Heap> heap)
    : FrameBufferSample(x, y, std::move(heap)) {
    isBeauty_ = true;
}

Colour BeautyFrameBufferSample::GetColour(Element) const {
    return cachedColour;
}

ElementColours BeautyFrameBufferSample::GetColours() const {
    return ElementColours(cachedColour);
}

Colour BeautyFrameBufferSample::GetColour(const SampleContext*) const {
    return cachedColour;
}

// Dereferences child unchecked, relying on the test in UpdateColours.
void BeautyFrameBufferSample::UpdateCachedColours(const SampleContext* ctx) {
    cachedColour = child->GetColours(ctx).CreateColour(Element(0));
}

RenderElementsFrameBufferSample::RenderElementsFrameBufferSample(float x, float y,
                                                                 std::shared_ptr<Heap> heap)
    : FrameBufferSample(x, y, std::move(heap)) {}

Colour RenderElementsFrameBufferSample::GetColour(Element element) const {
    return cachedColours.CreateColour(element);
}

ElementColours RenderElementsFrameBufferSample::GetColours() const {
    return cachedColours;
}

Colour RenderElementsFrameBufferSample::GetColour(const SampleContext*) const {
    return cachedColours.CreateColour(Element(0));
}

void RenderElementsFrameBufferSample::UpdateCachedColours(const SampleContext* ctx) {
    cachedColours = child->GetColours(ctx);
}

} // namespace Vorel
