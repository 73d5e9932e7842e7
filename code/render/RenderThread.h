#pragma once

#include "core/ElementColours.h"
#include "interface/SceneChangeQueue.h"
#include "render/BlockingConditionVariable.h"
#include "render/FrameBuffer.h"
#include "render/ImagePlaneSamplesHelper.h"
#include "render/RenderSession.h"
#include "render/RendererInterface.h"
#include "scene/SceneChangeInvalidation.h"
#include "scene/SceneNodeRef.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/statechart/event_base.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Vorel {

class Scene;
namespace Renderer {
class RenderMachine;
} // namespace Renderer

// The render worker. It owns the frame buffer, the map from item ids to scene nodes, the change
// queues and the session that its renders answer, and runs the render thread: the only thread that
// changes the scene, the render settings and the frame buffer's samples. Between passes the thread
// applies the batches the server posts, feeds the render state machine its events and keeps it
// going one pass at a time; whenever there is nothing to render it sleeps until it is given work.
//
// Other threads only post batches (NewChanges; a session's batches come through app's
// MacLocalInterfaceClient), pick the displayed element, stop and join. The worker must be owned
// by a shared_ptr before Run: the thread holds it too, so a worker whose thread outlives Join is
// never destroyed under it.
class RenderThread : public Vorel::RendererInterface,
                     public std::enable_shared_from_this<RenderThread> {
public:
    // Decides whether a request to abort the pass takes effect now or once aborts are enabled
    // again: the first pass of a tile and a GI build are not cut short by new changes.
    class AbortsControl {
    public:
        class ScopedAbortDisable {
        public:
            explicit ScopedAbortDisable(AbortsControl& control);
            ~ScopedAbortDisable();
            ScopedAbortDisable(const ScopedAbortDisable&) = delete;
            ScopedAbortDisable& operator=(const ScopedAbortDisable&) = delete;

        private:
            AbortsControl& control_;
            bool wasEnabled_;
        };

        void Abort();
        void ForceAbort();
        void Clear();
        void EnableAborts();
        bool DisableAborts();

    private:
        bool abortsEnabled_ = false;
        bool abortPending_ = false;
        std::mutex mutex_;
    };

    // Where the render thread is about to block; tests pause it there.
    enum class WaitPoint { AfterCancel, Idle };

    static constexpr double MIN_UPDATE_TIME = 0.25;
    static constexpr double MAX_UPDATE_TIME = 1.0;

    RenderThread();
    // Neither stops nor joins the thread: StopThread and Join come first.
    ~RenderThread();
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

    void Run();
    // Waits up to 10 s for the thread to end; false when it still runs (it is then let go, and
    // keeps the worker alive until it ends).
    bool Join();
    void StopThread();

    boost::signals2::connection RegisterErrorHandler(const ErrorHandler& handler) override;
    boost::signals2::connection RegisterStatusChangeHandler(const StatusHandler& handler) override;
    boost::signals2::connection RegisterRenderCompleteHandler(const Handler& handler) override;
    boost::signals2::connection
    RegisterTerminateApplicationHandler(const Handler& handler) override;
    boost::signals2::connection RegisterRenderBlockHandler(const Handler& handler);
    void SetFilter(std::shared_ptr<const Vorel::Filter> filter) override;
    void StopRendering() override;

    // From the server thread: takes the batch over (it is left empty), aborts the pass and
    // wakes the render thread.
    void NewChanges(Vorel::SceneChangeQueue& changes);
    // From the main thread.
    void SetActiveElement(Vorel::DiagnosticElement diagnostic, Vorel::Element element);
    Vorel::Element GetActiveElement() const;
    Vorel::DiagnosticElement GetActiveDiagnosticElement() const;
    std::shared_ptr<const Vorel::Filter> GetFilter();
    void QueueEvent(boost::intrusive_ptr<const boost::statechart::event_base> event);

    // The milestones of a render, called by the state machine on the render thread.
    void InitialiseRender();
    // A render that could not start (no memory for its frame buffer) fails alone: the session
    // waiting for it is answered with the reason, the frame buffer is left empty at the size it
    // kept, and nothing renders until the next commit. The renderer serves on.
    void FailRender(const std::string& reason);
    void UpdateFrameBuffer(double minUpdateTime, double maxUpdateTime);
    // After a pass that more passes follow: whether its update may wait for a later pass's,
    // which then shows this pass's samples too. Only while nothing reads what an update brings
    // before the next one: the next pass starts no new sampling map, or one that reads no
    // update's work since every pixel of the region is sampled, the exposure is known, no
    // light cuts wait to be collapsed, and the last update is recent (a window sees a few
    // updates a second). The final image is the same whichever updates waited. An update
    // after a pass that leaves nothing new since the last one (the sampler's empty passes)
    // would show what that one showed, and waits too.
    bool MayPostponeUpdate();
    // Instead of the update: the batch grows as the update would have grown it.
    void PostponeUpdate();
    void PrepareForGlobalIllumination(Vorel::Scene& scene, unsigned width, unsigned height);
    void DestroyGI();
    void SetGISubsampling(unsigned width, unsigned height, std::uint32_t subsampling);
    void FinaliseRender();
    // False when the image could not be written.
    bool SaveToImageFile();
    void LogRenderSummaryData();
    void StopRenderTimer();
    bool IsRendererMode() const;
    // Blocks until there is work: changes, events or a stop. A pending save is dropped first,
    // since the render it waited for is not coming.
    void WaitForWork();
    void StartRenderTimer();

    // Read by the server thread for its status texts between sessions.
    double GetLastRenderTime() const { return lastRenderTime; }
    double GetGIBuildTime() const { return giBuildTime; }
    // Whether the save that an exit after saving followed failed; read once the thread ended.
    bool HasExitSaveFailed() const { return exitSaveFailed; }

    Vorel::RenderSession& GetSession() { return session; }
    Vorel::FrameBuffer& GetFrameBuffer() { return frameBuffer; }
    SceneNodeMap& GetNodeMap() { return nodeMap; }

    boost::signals2::signal<void()> frameBufferUpdated;
    boost::signals2::signal<void(std::exception_ptr)> error;
    boost::signals2::signal<void(const std::wstring&)> statusChange;
    boost::signals2::signal<void()> renderBlock;
    boost::signals2::signal<void()> renderComplete;
    boost::signals2::signal<void()> terminateApplication;

    // Set from the command line before Run.
    bool logRenderSummary = false;
    std::optional<std::uint32_t> sampleMemoryLimit;

    // Tests only: the shortest time between two updates of a region's passes, in place of the
    // window's and the headless one.
    std::optional<double> updateIntervalSeconds;

    // Tests only: called on the render thread right before it blocks.
    std::function<void(WaitPoint)> testHook;

private:
    static void RunThread(std::shared_ptr<RenderThread> worker);
    void Execute();
    void ApplyNewChanges(Vorel::Renderer::RenderMachine& machine);
    // What the applied batch asks of the render: nothing, a new tone mapping, a GI refresh or a
    // restart.
    void ActOnInvalidation(Vorel::Renderer::RenderMachine& machine,
                           const SceneChangeInvalidation& invalidation);
    bool HasUrgentChanges();
    void DrainEvents(Vorel::Renderer::RenderMachine& machine);
    bool HasWork() const;
    void Status(const std::wstring& text);
    // New GI data for the loaded scene, with aborts held back while it is made.
    void BuildGI(Vorel::Scene& scene, unsigned width, unsigned height);
    // One log line when the wire's photons to use lie outside what a cut may take.
    static void LogClampedPhotonsToUse(std::uint32_t photonsToUse);
    void PauseAt(WaitPoint point);

    std::thread thread;
    SceneNodeMap nodeMap;
    std::atomic<bool> terminateRequested{false};
    std::atomic<bool> renderCancelled{false};
    std::atomic<bool> changesPending{false};
    std::atomic<bool> exitSaveFailed{false};
    std::chrono::steady_clock::time_point renderStartTime;
    std::chrono::steady_clock::time_point lastUpdateTime;
    bool updatedSinceInitialise = false;
    // The frame buffer's traced-sample count when it was last updated.
    std::uint64_t tracedAtLastUpdate = 0;
    std::atomic<double> lastRenderTime{0};
    std::optional<std::uint32_t> giPhotonPaths;
    std::optional<std::uint32_t> giPhotonsToUse;
    std::optional<std::uint32_t> giSubsampling;
    // The collapse flag is fixed when the GI data is made: a changed setting regenerates.
    std::optional<bool> giInteractive;
    std::atomic<double> giBuildTime{0};
    // What the render lacks because its GI failed for want of memory; empty when nothing.
    std::string giShortfall;
    Vorel::SceneChangeQueue queues[2];
    Vorel::SceneChangeQueue* incomingChanges = &queues[1];
    Vorel::SceneChangeQueue* workingChanges = &queues[0];
    std::mutex changesMutex;
    Vorel::BlockingConditionVariable wakeUp;
    std::deque<boost::intrusive_ptr<const boost::statechart::event_base>> events;
    std::atomic<bool> eventsQueued{false};
    std::mutex eventsMutex;
    Vorel::RenderSession session;
    Vorel::FrameBuffer frameBuffer;
    AbortsControl aborts;

    std::mutex doneMutex;
    std::condition_variable doneCondition;
    bool done = false;
};

} // namespace Vorel
