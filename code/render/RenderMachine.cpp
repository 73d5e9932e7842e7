/*
 * Runs a render as nested Boost.Statechart states, with the render loop's Continue events as the
 * motor. LoadingScene prepares the scene and hands over to ProcessRegion, which sets up one tile.
 * Inside it TracingRays makes one pass per Continue until FullyTraced posts NextRegion, which
 * starts the next tile or finalises the render. The tile grid, the current tile and the pass count
 * live in Running, so re-entering Running resets them. The Globals flags renderingEnabled and
 * isAborted decide whether a pass runs and whether it counts.
 */
#include "render/RenderMachine.h"

#include "core/Globals.h"
#include "core/Logstream.h"
#include "core/Pixel.h"
#include "core/RegionDice.h"
#include "core/ThreadRandomGen.h"
#include "lights/GIData.h"
#include "render/Filter.h"
#include "render/FrameBuffer.h"
#include "render/RenderThread.h"
#include "scene/Context.h"
#include "scene/RenderSettings.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <boost/mpl/list.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

namespace Vorel::Renderer {

namespace sc = boost::statechart;
namespace mpl = boost::mpl;

namespace {

void LogEntering(const char* state) {
    Logstream::Out() << "Entering state " << state << std::endl;
}

void LogLeaving(const char* state) {
    Logstream::Out() << "Left state " << state << std::endl;
}

constexpr double Forever = std::numeric_limits<double>::infinity();

} // namespace

namespace State {

struct LoadingScene;
struct ProcessRegion;
struct TracingRays;
struct FullyTraced;

// Events that the active inner state does not handle, or forwards, arrive here. NewScene leaves
// and re-enters this state, so it always ends in a fresh LoadingScene.
struct Running : sc::state<Running, RenderMachine, LoadingScene> {
    using reactions =
        mpl::list<sc::custom_reaction<Event::ApplicationExit>,
                  sc::custom_reaction<Event::NewFilter>, sc::custom_reaction<Event::NewScene>,
                  sc::custom_reaction<Event::ActiveElementChange>,
                  sc::custom_reaction<Event::Continue>>;

    explicit Running(my_context context) : my_base(context) {
        LogEntering("Running");
        dice = Globals::GetRenderSettings().GetRenderDice();
        // The iterator is given the address of this state's own dice, so the two are set together,
        // here and in InitializeDice.
        currentTile = Pixel::RegionDiceIterator(0, 0, &dice);
    }
    ~Running() { LogLeaving("Running"); }

    sc::result react(const Event::ApplicationExit&) { return terminate(); }
    sc::result react(const Event::NewFilter& event) {
        // Asked before the filter is applied. Past the first tile a redraw would be wasted,
        // because the NewScene posted below clears the samples and starts again from the first
        // tile.
        const bool restart = outermost_context().PastFirstTile();
        outermost_context().ApplyFilter(event, !restart);
        if (restart)
            post_event(Event::NewScene());
        return discard_event();
    }
    sc::result react(const Event::NewScene& event) {
        // A transition from Running to itself destroys this state and its inner states, runs the
        // action, then constructs them anew. The samples are therefore cleared before LoadingScene
        // is entered.
        return transit<Running>(&RenderMachine::ClearSamplesForNewScene, event);
    }
    sc::result react(const Event::ActiveElementChange&) {
        if (outermost_context().PastFirstTile())
            post_event(Event::NewScene());
        else
            outermost_context().ForceFrameBufferUpdate();
        return discard_event();
    }
    // Reached when no inner state consumes Continue: while loading, after the last tile, or when
    // TracingRays forwards it because rendering is disabled. Waiting here keeps the render loop
    // from spinning.
    sc::result react(const Event::Continue&) {
        outermost_context().Worker().WaitForWork();
        return discard_event();
    }

    void FullRetrace() { passes = 0; }
    void NextIteration() { ++passes; }
    std::uint64_t GetIterationsSinceLastRetrace() const { return passes; }
    void InitializeDice() {
        dice = Globals::GetRenderSettings().GetRenderDice();
        dice.area.ValidateRegion();
        currentTile = Pixel::RegionDiceIterator(0, 0, &dice);
    }
    // The end position is column 0 of the row after the last, so a grid of 2 columns and 1 row
    // ends at column 0, row 1. A grid without rows is at its end from the start.
    bool IsPastLastTile(const Pixel::RegionDiceIterator& tile) const {
        return tile.column == 0 && tile.row == dice.rows;
    }
    bool IsFirstTile() const { return currentTile.column == 0 && currentTile.row == 0; }

    // Passes completed since the last retrace; an aborted pass is not counted.
    std::uint64_t passes = 0;
    Pixel::RegionDice dice;
    Pixel::RegionDiceIterator currentTile;
};

struct LoadingScene : sc::state<LoadingScene, Running> {
    using reactions = sc::custom_reaction<Event::NewChanges>;

    explicit LoadingScene(my_context context) : my_base(context) {
        LogEntering("LoadingScene");
        outermost_context().Worker().statusChange(L"Loading scene...");
        // The constructor's parameter hides the member function context, hence the explicit this.
        this->context<Running>().FullRetrace();
        if (Globals::CanRender())
            post_event(Event::NewChanges());
    }
    ~LoadingScene() { LogLeaving("LoadingScene"); }

    sc::result react(const Event::NewChanges&);
};

// Lives for one tile: its constructor sets up the region, and moving to another tile constructs it
// again.
struct ProcessRegion : sc::state<ProcessRegion, Running, TracingRays> {
    struct NextRegion : sc::event<NextRegion> {};
    using reactions = sc::custom_reaction<NextRegion>;

    explicit ProcessRegion(my_context context);
    ~ProcessRegion() { LogLeaving("ProcessRegion"); }

    sc::result react(const NextRegion&);
};

struct TracingRays : sc::state<TracingRays, ProcessRegion> {
    using reactions = sc::custom_reaction<Event::Continue>;

    explicit TracingRays(my_context context) : my_base(context) { LogEntering("TracingRays"); }
    ~TracingRays() { LogLeaving("TracingRays"); }

    sc::result react(const Event::Continue&);
    bool GenerateRays(const Context& context);
};

// The machine rests here only after the last tile, since otherwise NextRegion leaves at once.
// NoChange then re-enters the state, which calls renderBlock and finalises again.
struct FullyTraced : sc::state<FullyTraced, ProcessRegion> {
    using reactions = sc::transition<Event::NoChange, FullyTraced>;

    explicit FullyTraced(my_context context) : my_base(context) {
        LogEntering("FullyTraced");
        outermost_context().Worker().renderBlock();
        post_event(ProcessRegion::NextRegion());
    }
    ~FullyTraced() { LogLeaving("FullyTraced"); }
};

// Reseeds, builds the structures, then lays out the tiles. If nothing can be rendered after that,
// the machine stays in LoadingScene until another NewChanges arrives.
sc::result LoadingScene::react(const Event::NewChanges&) {
    RenderThread& worker = outermost_context().Worker();
    Running& running = context<Running>();
    // The photons, the light tree and the exposure probe draw before the region's own reset:
    // without this they drew from the clock's seed in a fresh process, or from whatever the
    // last render left, and the same seed gave other GI, another exposure and other counts.
    GlobalResetRandomSeeds(Globals::randomSeed);
    Scene& scene = *Globals::GetScene();
    scene.BuildAccelerationStructures();
    running.InitializeDice();
    if (!Globals::CanRender())
        return discard_event();
    Globals::progressPercent = 0;
    const RenderSettings& settings = Globals::GetRenderSettings();
    worker.PrepareForGlobalIllumination(scene, settings.GetWidth(), settings.GetHeight());
    worker.StartRenderTimer();
    // A render abandoned for this one leaves its count unsaid.
    worker.GetFrameBuffer().TakeDroppedSampleCount();
    worker.GetFrameBuffer().DoAutomaticExposure();
    return transit<ProcessRegion>();
}

ProcessRegion::ProcessRegion(my_context context) : my_base(context) {
    LogEntering("ProcessRegion");
    const Running& running = this->context<Running>();
    // A tile that reaches beyond the render area is cut to it: one spanning 64 to 128 in an area
    // ending at 100 stops at 100.
    const Pixel::Region region = Pixel::Intersect(*running.currentTile, running.dice.area);
    Logstream::Out() << "region: " << region << std::endl;
    RenderSettings& settings = Globals::GetRenderSettings();
    settings.SetCurrentRegion(region);
    RenderThread& worker = outermost_context().Worker();
    // Later tiles of the same render must not clear the canvas.
    if (running.IsFirstTile() && settings.IsRendererMode())
        worker.GetFrameBuffer().ClearCanvas();
    Logstream::Out().TimeStamp("Started Rendering");
    // A new region shares no shading points with the cuts of the last.
    if (Globals::IsGIGenerated())
        GIData::Published()->GetBuffer()->HardCleanLightCuts();
    // The one place a render's memory for its image is taken: a failure there fails this
    // render, not the render thread.
    try {
        worker.InitialiseRender();
    } catch (const std::exception& failure) {
        worker.FailRender(failure.what());
    }
}

sc::result ProcessRegion::react(const NextRegion&) {
    Running& running = context<Running>();
    RenderThread& worker = outermost_context().Worker();
    if (running.IsPastLastTile(running.currentTile)) {
        worker.FinaliseRender();
        return discard_event();
    }
    // A copy is advanced so that currentTile stays on the last tile when the render ends.
    // PastFirstTile then still answers for that tile, and with a single tile a new filter can be
    // applied by redrawing.
    Pixel::RegionDiceIterator next = running.currentTile;
    ++next;
    if (running.IsPastLastTile(next)) {
        worker.FinaliseRender();
        return discard_event();
    }
    // Must be set before the transition. Although the target is an inner state, Statechart leaves
    // and re-enters ProcessRegion itself, and its constructor reads currentTile.
    running.currentTile = next;
    return transit<TracingRays>();
}

// Makes one pass. Discarding the event keeps this state active, so the next Continue makes
// another.
sc::result TracingRays::react(const Event::Continue& event) {
    // A cancelled render stays cancelled until a Commit enables rendering again, whatever
    // else wakes the loop meanwhile.
    if (!Globals::renderingEnabled)
        return forward_event();
    (void)event;
    // Cleared before the pass, so that an abort seen below was raised during it. Both checks
    // return before NextIteration.
    Globals::isAborted = false;
    Running& running = context<Running>();
    if (running.IsPastLastTile(running.currentTile))
        return transit<FullyTraced>();
    const Context tracing;
    const bool morePasses = GenerateRays(tracing);
    RenderThread& worker = outermost_context().Worker();
    worker.statusChange(L"Tracing rays...");
    if (Globals::isAborted)
        return discard_event();
    // Only a pass with more to follow may skip its display; the last one goes on to
    // UpdateFrameBuffer.
    if (morePasses && worker.MayPostponeUpdate()) {
        worker.PostponeUpdate();
        running.NextIteration();
        return discard_event();
    }
    worker.UpdateFrameBuffer(RenderThread::MIN_UPDATE_TIME, RenderThread::MAX_UPDATE_TIME);
    if (Globals::isAborted)
        return discard_event();
    running.NextIteration();
    if (morePasses)
        return discard_event();
    return transit<FullyTraced>();
}

// Returns true while the frame buffer has further passes to make. After the last, samples are
// collapsed only outside renderer mode and when rendering is not interactive.
bool TracingRays::GenerateRays(const Context& context) {
    RenderThread& worker = outermost_context().Worker();
    worker.statusChange(L"Generating rays.");
    FrameBuffer& frameBuffer = worker.GetFrameBuffer();
    if (frameBuffer.GenerateRandomProgressiveRays(context, worker.IsRendererMode()))
        return true;
    if (worker.IsRendererMode())
        return false;
    if (!Globals::GetRenderSettings().IsInteractiveRendering())
        frameBuffer.Collapse();
    return false;
}

} // namespace State

void RenderMachineKDTreeBuildProgress::StartBuilding(unsigned long count) {
    count_ = count;
    worker_.statusChange(L"Processing " + std::to_wstring(count) + L" scene elements");
}

// Repeats the count kept by StartBuilding; only the final full stop tells the two messages apart.
void RenderMachineKDTreeBuildProgress::FinishBuilding() {
    worker_.statusChange(L"Processing " + std::to_wstring(count_) + L" scene elements.");
}

RenderMachine::RenderMachine(RenderThread& worker)
    : worker_(&worker), progress_(std::make_shared<RenderMachineKDTreeBuildProgress>(worker)) {
    // The global is a plain pointer and progress_ keeps the object alive, so the destructor must
    // withdraw it.
    Globals::kdTreeBuildProgress = progress_.get();
}

RenderMachine::~RenderMachine() {
    // The states log their leaving while the worker and the reporter still exist.
    terminate();
    // Another machine may have installed its own reporter since; that one is left in place.
    if (Globals::kdTreeBuildProgress == progress_.get())
        Globals::kdTreeBuildProgress = nullptr;
}

// Also handles events posted on entry: if the scene can already render, it is loaded and its first
// region set up before this returns.
void RenderMachine::Start() {
    initiate();
}

void RenderMachine::Process(const sc::event_base& event) {
    if (!terminated())
        process_event(event);
}

bool RenderMachine::IsTerminated() const {
    return terminated();
}

bool RenderMachine::IsLoadingScene() const {
    return !terminated() && state_cast<const State::LoadingScene*>() != nullptr;
}

bool RenderMachine::PastFirstTile() const {
    if (terminated() || state_cast<const State::ProcessRegion*>() == nullptr)
        return false;
    // The reference form of state_cast throws when the state is not active. Here ProcessRegion is
    // active, so its outer state Running is too.
    return !state_cast<const State::Running&>().IsFirstTile();
}

void RenderMachine::ClearSamples() {
    worker_->statusChange(L"Clearing framebuffer...");
    worker_->GetFrameBuffer().Clear();
    worker_->statusChange(L"Clearing framebuffer...done");
}

// Has the signature a transition action needs; Running passes it to transit.
void RenderMachine::ClearSamplesForNewScene(const Event::NewScene&) {
    ClearSamples();
}

void RenderMachine::ForceFrameBufferUpdate() {
    worker_->GetFrameBuffer().SetAllPixelSamplesUpdated();
    Globals::isAborted = false;
    // Infinity replaces both of the worker's usual update times.
    worker_->UpdateFrameBuffer(Forever, Forever);
}

void RenderMachine::UpdateFrameBuffer() {
    Globals::isAborted = false;
    worker_->UpdateFrameBuffer(RenderThread::MIN_UPDATE_TIME, RenderThread::MAX_UPDATE_TIME);
}

// The event's filter must not be null, as its size is read here.
void RenderMachine::ApplyFilter(const Event::NewFilter& event, bool redraw) {
    worker_->statusChange(L"Applying filter...");
    worker_->GetFrameBuffer().SetFilter(event.filter);
    // The larger half size, rounded up to whole pixels: a reach of 1.5 gives an overlap of 2.
    const float reach = std::max(event.filter->width / 2, event.filter->height / 2);
    Globals::GetRenderSettings().SetBucketOverlap(std::uint64_t(std::ceil(reach)));
    if (redraw)
        ForceFrameBufferUpdate();
    worker_->statusChange(L"Applying filter...done");
}

} // namespace Vorel::Renderer
