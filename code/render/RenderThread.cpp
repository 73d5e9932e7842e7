#include "render/RenderThread.h"

#include "core/CanvasBase.h"
#include "core/Globals.h"
#include "core/Logstream.h"
#include "core/Profiler.h"
#include "core/ProfilerRecorders.h"
#include "core/StringConversion.h"
#include "core/ThreadRandomGen.h"
#include "core/Timer.h"
#include "lights/GIData.h"
#include "maps/Background.h"
#include "maps/TextureVisitor.h"
#include "render/ApplySceneChange.h"
#include "render/RenderMachine.h"
#include "scene/Camera.h"
#include "scene/InvalidationAccumulator.h"
#include "scene/RenderSettings.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <exception>
#include <ostream>
#include <utility>

namespace Vorel {

namespace {

std::string Describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return double(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) / 1000;
}

double ExactSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

RenderThread::AbortsControl::ScopedAbortDisable::ScopedAbortDisable(AbortsControl& control)
    : control_(control), wasEnabled_(control.DisableAborts()) {}

RenderThread::AbortsControl::ScopedAbortDisable::~ScopedAbortDisable() {
    if (wasEnabled_)
        control_.EnableAborts();
}

void RenderThread::AbortsControl::Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (abortsEnabled_) {
        abortPending_ = false;
        Globals::Abort();
    } else {
        abortPending_ = true;
    }
}

void RenderThread::AbortsControl::ForceAbort() {
    Globals::Abort();
}

void RenderThread::AbortsControl::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    Globals::isAborted = false;
    abortPending_ = false;
}

void RenderThread::AbortsControl::EnableAborts() {
    std::lock_guard<std::mutex> lock(mutex_);
    abortsEnabled_ = true;
    if (abortPending_) {
        abortPending_ = false;
        Globals::Abort();
    }
}

bool RenderThread::AbortsControl::DisableAborts() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool wasEnabled = abortsEnabled_;
    abortsEnabled_ = false;
    abortPending_ = Globals::isAborted.exchange(false) || abortPending_;
    return wasEnabled;
}

RenderThread::RenderThread() : frameBuffer(720, 405) {
    // A session need not begin with ClearScene: the roots are there from the start.
    RegisterRoots(nodeMap);
    GetSceneBackground();
    Globals::frameBuffer = &frameBuffer;
}

RenderThread::~RenderThread() {
    if (Globals::frameBuffer == &frameBuffer)
        Globals::frameBuffer = nullptr;
    if (thread.joinable())
        thread.detach();
}

void RenderThread::Run() {
    thread = std::thread(&RenderThread::RunThread, shared_from_this());
}

void RenderThread::RunThread(std::shared_ptr<RenderThread> worker) {
    Timer::Initialise();
    Profiler::RecorderInstance::m_thread_instance =
        std::make_unique<Profiler::HierarchicalRecorder>(Logstream::Out());
    try {
        worker->Execute();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        const std::string text = "The render thread ended: " + Describe(failure);
        Logstream::Out() << text << std::endl;
        // The server must not wait for a render that will not come.
        worker->session.ReleaseEndOfDataWait(text);
        try {
            worker->error(failure);
        } catch (const std::exception& e) {
            Logstream::Out() << "An error handler failed: " << e.what() << std::endl;
        }
    }
    Profiler::RecorderInstance::m_thread_instance.reset();
    {
        std::lock_guard<std::mutex> lock(worker->doneMutex);
        worker->done = true;
    }
    worker->doneCondition.notify_all();
}

bool RenderThread::Join() {
    std::unique_lock<std::mutex> lock(doneMutex);
    if (!thread.joinable())
        return true;
    // std::thread has no timed join; the thread says when it is about to end.
    if (!doneCondition.wait_for(lock, std::chrono::seconds(10), [this] { return done; })) {
        thread.detach();
        return false;
    }
    lock.unlock();
    thread.join();
    return true;
}

void RenderThread::StopThread() {
    terminateRequested = true;
    Globals::Abort();
    wakeUp.Set();
}

boost::signals2::connection RenderThread::RegisterErrorHandler(const ErrorHandler& handler) {
    return error.connect(handler);
}

boost::signals2::connection
RenderThread::RegisterStatusChangeHandler(const StatusHandler& handler) {
    return statusChange.connect(handler);
}

boost::signals2::connection RenderThread::RegisterRenderCompleteHandler(const Handler& handler) {
    return renderComplete.connect(handler);
}

boost::signals2::connection
RenderThread::RegisterTerminateApplicationHandler(const Handler& handler) {
    return terminateApplication.connect(handler);
}

boost::signals2::connection RenderThread::RegisterRenderBlockHandler(const Handler& handler) {
    return renderBlock.connect(handler);
}

void RenderThread::SetFilter(std::shared_ptr<const Filter> filter) {
    QueueEvent(new Renderer::Event::NewFilter(std::move(filter)));
}

void RenderThread::StopRendering() {
    renderCancelled = true;
    Globals::Abort();
    Globals::renderingEnabled = false;
    wakeUp.Set();
}

void RenderThread::NewChanges(SceneChangeQueue& changes) {
    std::lock_guard<std::mutex> lock(changesMutex);
    incomingChanges->TakeChangesFrom(changes);
    changesPending = true;
    aborts.Abort();
    wakeUp.Set();
}

void RenderThread::SetActiveElement(DiagnosticElement diagnostic, Element element) {
    frameBuffer.activeDiagnosticElement = diagnostic;
    frameBuffer.activeElement = element;
    QueueEvent(new Renderer::Event::ActiveElementChange());
    aborts.Abort();
}

Element RenderThread::GetActiveElement() const {
    return frameBuffer.activeElement;
}

DiagnosticElement RenderThread::GetActiveDiagnosticElement() const {
    return frameBuffer.activeDiagnosticElement;
}

std::shared_ptr<const Filter> RenderThread::GetFilter() {
    return frameBuffer.GetFilter();
}

void RenderThread::QueueEvent(boost::intrusive_ptr<const boost::statechart::event_base> event) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back(std::move(event));
    eventsQueued = true;
    wakeUp.Set();
}

bool RenderThread::HasWork() const {
    return changesPending || terminateRequested || eventsQueued;
}

void RenderThread::PauseAt(WaitPoint point) {
    if (testHook)
        testHook(point);
}

void RenderThread::Status(const std::wstring& text) {
    statusChange(text);
}

void RenderThread::Execute() {
    Renderer::RenderMachine machine(*this);
    machine.Start();
    while (!machine.IsTerminated()) {
        aborts.Clear();
        renderCancelled = false;
        if (terminateRequested)
            machine.Process(Renderer::Event::ApplicationExit());
        // While a save is pending, ordinary changes wait for the render to finish and save;
        // a cancel does not wait.
        if ((changesPending && !session.IsSavePending()) || HasUrgentChanges()) {
            ApplyNewChanges(machine);
            if (renderCancelled) {
                Logstream::Out() << "Rendering cancelled." << std::endl;
                session.DropPendingSave("A pending image save was cancelled.");
            } else {
                machine.Process(Renderer::Event::NewChanges());
            }
        }
        DrainEvents(machine);
        if (machine.IsTerminated())
            break;
        if (renderCancelled) {
            PauseAt(WaitPoint::AfterCancel);
            // The cancel's own wake-up is forgotten; work that came meanwhile is not.
            wakeUp.Clear();
            wakeUp.Wait([this] { return HasWork(); });
        } else if (!Globals::isAborted) {
            machine.Process(Renderer::Event::Continue());
        }
    }
    if (session.IsExitAfterSave())
        terminateApplication();
}

void RenderThread::WaitForWork() {
    session.DropPendingSave("Rendering state reset, an image save may have been missed.");
    if (changesPending)
        return;
    PauseAt(WaitPoint::Idle);
    wakeUp.Wait([this] { return HasWork(); });
}

void RenderThread::DrainEvents(Renderer::RenderMachine& machine) {
    for (;;) {
        boost::intrusive_ptr<const boost::statechart::event_base> next;
        {
            std::lock_guard<std::mutex> lock(eventsMutex);
            if (events.empty()) {
                eventsQueued = false;
                return;
            }
            next = std::move(events.front());
            events.pop_front();
        }
        machine.Process(*next);
    }
}

bool RenderThread::HasUrgentChanges() {
    std::lock_guard<std::mutex> lock(changesMutex);
    return workingChanges->HasUrgentChanges() || incomingChanges->HasUrgentChanges();
}

void RenderThread::ApplyNewChanges(Renderer::RenderMachine& machine) {
    {
        std::lock_guard<std::mutex> lock(changesMutex);
        std::swap(incomingChanges, workingChanges);
        changesPending = false;
    }
    Status(L"Applying scene changes...");
    const SceneChangeInvalidation applied = Apply(*workingChanges, nodeMap, *this, session);
    Status(L"Applying scene changes... done");
    if (workingChanges->HasChanges()) {
        // The leftovers of a stopped batch come back before anything that arrived meanwhile.
        std::lock_guard<std::mutex> lock(changesMutex);
        workingChanges->TakeChangesFrom(*incomingChanges);
        std::swap(incomingChanges, workingChanges);
        changesPending = incomingChanges->HasChanges();
    }
    Status(L"Committing scene changes...");
    Globals::GetScene()->Commit();
    Status(L"Committing scene changes... done");
    session.ReleaseIfNothingCanRender();
    if (renderCancelled || machine.IsTerminated())
        return;
    ActOnInvalidation(machine, Globals::WithAlwaysRetrace(applied));
}

void RenderThread::ActOnInvalidation(Renderer::RenderMachine& machine,
                                     const SceneChangeInvalidation& invalidation) {
    if (machine.IsLoadingScene()) {
        // Stale GI would keep the photons of deleted lights into the next render; kept GI
        // takes new light colours now, as the render that follows may reuse it.
        if (invalidation.RequiresGIRegeneration())
            DestroyGI();
        else if (invalidation.RequiresGIUpdate() && Globals::IsGIGenerated())
            GIData::Published()->UpdateColours();
        return;
    }
    Globals::GetMeltHistory()->Add(invalidation);

    bool refreshAfterGI = false;
    if (invalidation.RequiresGIRegeneration())
        DestroyGI();
    else if (invalidation.RequiresGIUpdate() && Globals::IsGIGenerated()) {
        GIData::Published()->UpdateColours();
        refreshAfterGI = !invalidation.RequiresFullRetrace();
    }

    // With several tiles only the last tile's samples exist: a change of the whole image's
    // look needs a new render.
    const bool redrawable = !machine.PastFirstTile();
    if (invalidation.HasNoChanges()) {
        machine.Process(Renderer::Event::NoChange());
    } else if (invalidation.RequiresReToneMapOnly() && redrawable) {
        frameBuffer.SetAllPixelSamplesUpdated();
        frameBufferUpdated();
        UpdateFrameBuffer(MIN_UPDATE_TIME, MAX_UPDATE_TIME);
        machine.Process(Renderer::Event::NoChange());
    } else if (invalidation.RequiresToneMapResetOnly() && redrawable) {
        frameBuffer.DoAutomaticExposure();
        frameBufferUpdated();
        UpdateFrameBuffer(MIN_UPDATE_TIME, MAX_UPDATE_TIME);
        machine.Process(Renderer::Event::NoChange());
    } else {
        machine.Process(Renderer::Event::NewScene());
    }
    if (refreshAfterGI)
        UpdateFrameBuffer(MIN_UPDATE_TIME, MAX_UPDATE_TIME);
}

void RenderThread::FailRender(const std::string& reason) {
    Logstream::Out() << "Rendering failed: " << reason << std::endl;
    Globals::renderingEnabled = false;
    // Its samples went before the size change failed; its pixels' counts go with them.
    frameBuffer.Clear();
    session.FailRender(reason);
    Status(L"Rendering failed: " + ToWideStringFromUTF8String(reason));
}

void RenderThread::InitialiseRender() {
    GlobalResetRandomSeeds(Globals::randomSeed);
    aborts.DisableAborts();
    const RenderSettings& settings = Globals::GetRenderSettings();
    const unsigned width = settings.GetWidth();
    const unsigned height = settings.GetHeight();
    constexpr unsigned long Megabyte = 1048576;
    if (!settings.IsInteractiveRendering() || settings.AlwaysRetrace())
        frameBuffer.SetSampleMemoryLimit(0);
    else if (sampleMemoryLimit)
        frameBuffer.SetSampleMemoryLimit(*sampleMemoryLimit * Megabyte);
    else if (settings.IsManualMemoryLimit())
        frameBuffer.SetSampleMemoryLimit(settings.GetManualMemoryLimit() * Megabyte);
    else if (settings.IsUnlimitedMemoryLimit())
        frameBuffer.ClearSampleMemoryLimit();
    else if (settings.IsAutomaticMemoryLimit())
        frameBuffer.UseAutomaticSampleMemoryLimit();
    Status(L"Clearing framebuffer...");
    frameBuffer.ClearFor(int(width), int(height));
    Status(L"Setting framebuffer size...");
    frameBuffer.SetImageSize(int(width), int(height));
    Status(L"Setting framebuffer size... done");
    frameBuffer.StartRandomProgressive();
    // After the seeds, from which the cached cuts draw, and before the first pass.
    if (settings.DoWeUseGI() && Globals::IsGIGenerated())
        if (const Camera* camera = Globals::GetActiveCamera())
            GIData::Published()->GetBuffer()->PlaceCuts(
                *camera, settings.GetCurrentRegion().value_or(Pixel::Region(0, 0, width, height)));
    updatedSinceInitialise = false;
}

void RenderThread::UpdateFrameBuffer(double minUpdateTime, double maxUpdateTime) {
    Background::PublishMiddleGrey();
    if (Globals::GetRenderSettings().DoWeUseGI() && Globals::IsGIGenerated())
        GIData::Published()->Collapse();
    frameBuffer.Update(minUpdateTime, maxUpdateTime);
    tracedAtLastUpdate = frameBuffer.diagFrameBufferSampleCount;
    lastUpdateTime = std::chrono::steady_clock::now();
    updatedSinceInitialise = true;
    frameBufferUpdated();
    aborts.EnableAborts();
    // Before the counter moves on: lookups of the next pass stamp the new value.
    TextureVisitor().PurgeTextureCache();
    ++Globals::frameBufferUpdateCounter;
}

// An update splats, refilters and packs the whole image: after every pass that would be more
// than half of a render at one sample per pixel (RenderBench, Headless/1). An update recolours
// the pixels whose samples changed since the last one from all their samples, and the rest of
// it depends only on those colours and the splatted pixels, so one update after several passes
// ends where one after each would. The first update of a region stays right after its first
// pass: it enables aborts and finds the exposure from that pass's samples.
bool RenderThread::MayPostponeUpdate() {
    if (!updatedSinceInitialise || !frameBuffer.autoExposureUpToDate ||
        (Globals::GetRenderSettings().DoWeUseGI() && Globals::IsGIGenerated()))
        return false;
    // Nothing traced since the last update: the pass that ends a render whose pixels all have
    // their most places nothing, and its update would be one more sweep of the whole image that
    // changes nothing (RenderBench, Headless/1 and /4).
    if (frameBuffer.diagFrameBufferSampleCount == tracedAtLastUpdate)
        return true;
    // A sampling map made next reads this update's colours until every pixel has some.
    if (frameBuffer.GetSampler().generatorExhausted &&
        !frameBuffer.GetSampler().EveryPixelSplatted())
        return false;
    const double interval = updateIntervalSeconds ? *updateIntervalSeconds
                            : Globals::LockCanvas() ? MIN_UPDATE_TIME
                                                    : MAX_UPDATE_TIME;
    return ExactSecondsSince(lastUpdateTime) < interval;
}

void RenderThread::PostponeUpdate() {
    frameBuffer.GrowBatch();
}

void RenderThread::StartRenderTimer() {
    renderStartTime = std::chrono::steady_clock::now();
}

void RenderThread::StopRenderTimer() {
    lastRenderTime = SecondsSince(renderStartTime);
}

bool RenderThread::IsRendererMode() const {
    return Globals::GetRenderSettings().IsRendererMode();
}

void RenderThread::FinaliseRender() {
    if (logRenderSummary)
        LogRenderSummaryData();
    Globals::StopFinalImageTimer();
    // Before the completion answers a session that waits for this render.
    session.SetRenderShortfall(giShortfall);
    // A render whose save ends the application is the last one: it answers its session even
    // when that session's EndOfData still waits behind the save.
    if (session.IsExitAfterSave())
        session.ArmAnswer(*this);
    renderComplete();
    StopRenderTimer();
    frameBuffer.ReleasePassRecords();
    Logstream::Out() << "RenderTime: " << lastRenderTime.load() << std::endl;
    if (const std::uint64_t dropped = frameBuffer.TakeDroppedSampleCount())
        Logstream::Out() << "Dropped " << dropped << " samples with a non-finite colour"
                         << std::endl;
    Logstream::Out() << "End rendering mark" << std::endl;
    Globals::progressPercent = 100;
    Status(L"Finished rendering.");
    const bool isSaved = !session.IsSavePending() || SaveToImageFile();
    frameBuffer.ResetSaveCounters();
    if (session.IsExitAfterSave()) {
        exitSaveFailed = !isSaved;
        terminateRequested = true;
        Globals::Abort();
        wakeUp.Set();
    }
}

bool RenderThread::SaveToImageFile() {
    const std::wstring path = session.TakePendingSave();
    const bool saved = frameBuffer.SaveToImageFile(path);
    const std::wstring text =
        (saved ? L"Saved image to file: " : L"Failed to save image to file: ") + path;
    Status(text);
    // Without a window the status bar is nowhere; the log keeps the outcome.
    Logstream::Write(text);
    session.SettleImageSave(saved ? std::string() : ToUTF8StringReplacingInvalid(text));
    return saved;
}

void RenderThread::LogRenderSummaryData() {
    SampleCounts counts = frameBuffer.GetSampleCounts();
    if (Globals::IsGIGenerated())
        counts.giSamples = GIData::Published()->GetNumSamples();
    std::ostream& log = Logstream::Out();
    log << "Number of primary samples: " << counts.primarySamples << '\n'
        << "Number of background samples: " << counts.backgroundSamples << '\n'
        << "Number of material samples: " << counts.materialSamples << '\n'
        << "Number of light samples: " << counts.lightSamples << '\n'
        << "Number of GI samples: " << counts.giSamples << '\n'
        << "Number of other samples: " << counts.otherSamples << '\n'
        << "Total number of samples: "
        << counts.primarySamples + counts.pixelSamples + counts.backgroundSamples +
               counts.materialSamples + counts.lightSamples + counts.giSamples +
               counts.otherSamples
        << '\n';
    const SampleCounts updated = Globals::GetUpdatedSampleCounts();
    log << "Number of updated primary samples: " << updated.primarySamples << '\n'
        << "Number of updated pixel samples: " << updated.pixelSamples << '\n'
        << "Number of updated background samples: " << updated.backgroundSamples << '\n'
        << "Number of updated material samples: " << updated.materialSamples << '\n'
        << "Number of updated light samples: " << updated.lightSamples << '\n'
        << "Number of updated GI samples: " << updated.giSamples << '\n'
        << "Number of updated other samples: " << updated.otherSamples << std::endl;
    Globals::ResetUpdatedSampleCounts();
}

} // namespace Vorel
