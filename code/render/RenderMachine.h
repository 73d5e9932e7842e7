#pragma once

#include "scene/KDTreeBuildProgress.h"

#include <boost/mpl/list.hpp>
#include <boost/statechart/custom_reaction.hpp>
#include <boost/statechart/event.hpp>
#include <boost/statechart/state.hpp>
#include <boost/statechart/state_machine.hpp>
#include <boost/statechart/transition.hpp>

#include <cstdint>
#include <memory>

namespace Vorel {

class Filter;
class RenderThread;

namespace Renderer {

namespace Event {
struct NewScene : boost::statechart::event<NewScene> {};
struct NewChanges : boost::statechart::event<NewChanges> {};
struct NoChange : boost::statechart::event<NoChange> {};
struct Continue : boost::statechart::event<Continue> {};
struct ActiveElementChange : boost::statechart::event<ActiveElementChange> {};
struct ApplicationExit : boost::statechart::event<ApplicationExit> {};
struct NewFilter : boost::statechart::event<NewFilter> {
    explicit NewFilter(std::shared_ptr<const Filter> newFilter) : filter(std::move(newFilter)) {}
    std::shared_ptr<const Filter> filter;
};
} // namespace Event

namespace State {
struct Running;
} // namespace State

// Reports acceleration-structure builds on the worker's status signal.
class RenderMachineKDTreeBuildProgress : public KDTreeBuildProgress {
public:
    explicit RenderMachineKDTreeBuildProgress(RenderThread& worker) : worker_(worker) {}
    void StartBuilding(unsigned long count) override;
    void FinishBuilding() override;

private:
    RenderThread& worker_;
    std::uint64_t count_ = 0;
};

// What each event means in the current phase of a render: loading the scene, tracing a tile
// pass by pass, moving to the next tile, finishing, and waiting when there is nothing to do.
// Lives on the render thread's stack; events come one at a time from the render loop, and events
// a state posts are handled before Process returns.
class RenderMachine : public boost::statechart::state_machine<RenderMachine, State::Running> {
public:
    explicit RenderMachine(RenderThread& worker);
    ~RenderMachine();
    RenderMachine(const RenderMachine&) = delete;
    RenderMachine& operator=(const RenderMachine&) = delete;

    // The state machine library's operations, defined where the states are complete.
    void Start();
    void Process(const boost::statechart::event_base& event);
    bool IsTerminated() const;
    bool IsLoadingScene() const;
    // A tile other than the first has been started: the samples of the earlier tiles are gone,
    // so only a new render can show a change over the whole image.
    bool PastFirstTile() const;

    RenderThread& Worker() { return *worker_; }
    void ClearSamples();
    void ClearSamplesForNewScene(const Event::NewScene&);
    void ForceFrameBufferUpdate();
    void UpdateFrameBuffer();
    // Sets the filter and the bucket overlap; redraws unless redraw is false.
    void ApplyFilter(const Event::NewFilter& event, bool redraw);

private:
    RenderThread* worker_;
    std::shared_ptr<RenderMachineKDTreeBuildProgress> progress_;
};

} // namespace Renderer
} // namespace Vorel
