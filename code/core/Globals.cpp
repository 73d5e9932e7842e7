/*
 * Holds render state shared by the whole process: plain and atomic variables, plus objects reached
 * through functions that build them on first use. The colour manager, the canvas and the image
 * timers each have a lock. Replacing the colour manager also builds a new texel table and
 * publishes it through an atomic pointer, so lookups read it without locking. Sample counts are
 * kept per worker and added up on request.
 */
#include "core/Globals.h"

#include "core/BitmapInTable.h"
#include "core/GIDataBase.h"
#include "core/GammaColourCorrection.h"
#include "core/Logstream.h"
#include "core/Parallel.h"
#include "core/Timer.h"

#include <chrono>
#include <mutex>
#include <ostream>
#include <utility>

namespace Vorel::Globals {

// Constant-initialised, so tables built by static initialisers elsewhere read them safely.
std::atomic<bool> renderingEnabled{false};
std::atomic<bool> isAborted{false};
std::atomic<std::int32_t> progressPercent{0};
std::atomic<std::uint32_t> frameBufferUpdateCounter{0};
std::vector<SampleCounts> updatedSampleCounts;
bool countUpdatedSamples = false;
std::unique_ptr<GIDataBase> giData;
FrameBufferUpdateProgress* frameBufferUpdateProgress = nullptr;
FrameBuffer* frameBuffer = nullptr;
std::optional<std::uint32_t> randomSeed;
std::wstring instanceName;
std::optional<std::wstring> interfacePath;
bool disableSkylightSpecular = false;
bool uiDisabled = false;
bool importanceSampleBRDF = false;
bool giBanding = false;
bool showDiagnostics = false;
bool showElements = false;
bool pixelInfoMenuPresent = false;

namespace {

struct NamedTimer {
    std::string label;
    std::chrono::steady_clock::time_point start;
    bool started = false;
};

struct ColourManagerHolder {
    // The members below are initialised before this body runs, so the default manager is there to
    // build from, and table is never null once the holder exists.
    ColourManagerHolder() { TakeTable(); }

    // Under the lock, after every change of manager.
    void TakeTable() {
        tables.push_back(std::make_unique<const BitmapInTable>(*manager));
        // Release, paired with the acquire in GetBitmapInTable: a thread that sees the new pointer
        // sees the filled table too.
        table.store(tables.back().get(), std::memory_order_release);
    }

    CriticalSection lock;
    std::unique_ptr<ColourCorrection::ColourCorrectionManager> manager =
        std::make_unique<ColourCorrection::GammaColourCorrection>(2.2f, 2.2f, 2.2f);
    // 4 KiB each, one per manager change: kept rather than tracked.
    std::vector<std::unique_ptr<const BitmapInTable>> tables;
    std::atomic<const BitmapInTable*> table{nullptr};
};

// Replacing a weak_ptr while another thread calls lock() on the same object is a data race, hence
// the mutex.
struct CanvasHolder {
    std::mutex mutex;
    std::weak_ptr<Canvas::CanvasBase> canvas;
};

// The timers share one lock: the render thread stops them while the command that starts one may
// be applied elsewhere.
struct Timers {
    std::mutex mutex;
    NamedTimer first;
    NamedTimer final;
};

std::optional<std::string>& SkylightVisualisationPath() {
    static std::optional<std::string> path;
    return path;
}

ColourManagerHolder& ColourManagers() {
    static ColourManagerHolder holder;
    return holder;
}

CanvasHolder& Canvases() {
    static CanvasHolder holder;
    return holder;
}

Timers& GetTimers() {
    static Timers timers;
    return timers;
}

std::atomic<ImageTimerClock> gImageTimerClock{nullptr};

// A steady clock: a wall clock set back while an image renders would give a negative time.
std::chrono::steady_clock::time_point Now() {
    // Loaded once, so the pointer tested is the pointer called even if SetImageTimerClock stores
    // null in between.
    const ImageTimerClock clock = gImageTimerClock.load();
    return clock ? clock() : std::chrono::steady_clock::now();
}

void Start(NamedTimer& timer, const std::string& label) {
    Timer::Initialise();
    std::lock_guard<std::mutex> lock(GetTimers().mutex);
    timer.start = Now();
    timer.label = label;
    timer.started = true;
}

// Unstarted, the start would be the clock's epoch, and the line nonsense.
void Stop(NamedTimer& timer) {
    std::string label;
    long long milliseconds = 0;
    {
        std::lock_guard<std::mutex> lock(GetTimers().mutex);
        const auto stop = Now();
        if (!timer.started)
            return;
        // Copied so that the log is written outside the lock. The timer stays started, so a second
        // stop logs again from the same start.
        label = timer.label;
        // Cut to whole milliseconds: 1.2349 s becomes 1234, then 1.234 in the log.
        milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(stop - timer.start).count();
    }
    Logstream::Out() << label << ": " << milliseconds / 1000.0 << std::endl;
}

} // namespace

void EnableRendering() {
    renderingEnabled = true;
}

void Abort() {
    isAborted = true;
}

const std::optional<std::string>& GetSkylightVisualisationPath() {
    return SkylightVisualisationPath();
}

void SetSkylightVisualisationPath(std::optional<std::string> path) {
    SkylightVisualisationPath() = std::move(path);
}

void SetGIData(std::unique_ptr<GIDataBase> data) {
    // Handing in the held data again must not destroy it.
    if (data.get() == giData.get()) {
        // Both pointers hold the same object, or both are null; giving up this one leaves giData
        // the sole owner.
        data.release();
        return;
    }
    giData = std::move(data);
}

bool IsGIGenerated() {
    return giData && giData->IsGenerated() && giData->GetGIBuffer();
}

CriticalSection& GetColourManagerCriticalSection() {
    return ColourManagers().lock;
}

// The reference is good only while the lock is held: SetColourManager destroys the manager it
// replaces.
const ColourCorrection::ColourCorrectionManager& GetColourManager(const CriticalSection::StLock&) {
    return *ColourManagers().manager;
}

void SetColourManager(const CriticalSection::StLock&,
                      std::unique_ptr<ColourCorrection::ColourCorrectionManager> manager) {
    std::unique_ptr<ColourCorrection::ColourCorrectionManager>& held = ColourManagers().manager;
    if (!manager || manager.get() == held.get()) {
        // Null keeps the present manager; for the held one, release stops the argument from
        // deleting it.
        manager.release();
        return;
    }
    held = std::move(manager);
    ColourManagers().TakeTable();
}

const BitmapInTable& GetBitmapInTable() {
    return *ColourManagers().table.load(std::memory_order_acquire);
}

void ReleaseReplacedBitmapInTables(const CriticalSection::StLock&) {
    std::vector<std::unique_ptr<const BitmapInTable>>& tables = ColourManagers().tables;
    // The last table is the current one, and the holder's constructor ensures there is one. After
    // two changes of manager, three tables shrink to one.
    tables.erase(tables.begin(), tables.end() - 1);
}

void SetCanvas(std::weak_ptr<Canvas::CanvasBase> canvas) {
    CanvasHolder& holder = Canvases();
    std::lock_guard<std::mutex> lock(holder.mutex);
    holder.canvas = std::move(canvas);
}

// Null when no canvas was set or it has been destroyed; otherwise the result keeps it alive while
// held.
std::shared_ptr<Canvas::CanvasBase> LockCanvas() {
    CanvasHolder& holder = Canvases();
    std::lock_guard<std::mutex> lock(holder.mutex);
    return holder.canvas.lock();
}

void EnableCountUpdatedSamples() {
    // Sized before counting is switched on, since workers index by thread number. Counts already
    // there are kept.
    updatedSampleCounts.resize(GetMaxThreads());
    countUpdatedSamples = true;
}

SampleCounts GetUpdatedSampleCounts() {
    SampleCounts sum;
    for (const SampleCounts& counts : updatedSampleCounts)
        sum += counts;
    return sum;
}

void ResetUpdatedSampleCounts() {
    // Clears the records but keeps their number, so counting can go on.
    for (SampleCounts& counts : updatedSampleCounts)
        counts = SampleCounts();
}

void SetImageTimerClock(ImageTimerClock clock) {
    gImageTimerClock = clock;
}

void StartFirstImageTimer(const std::string& label) {
    Start(GetTimers().first, label);
}

void StopFirstImageTimer() {
    Stop(GetTimers().first);
}

void StartFinalImageTimer(const std::string& label) {
    Start(GetTimers().final, label);
}

void StopFinalImageTimer() {
    Stop(GetTimers().final);
}

} // namespace Vorel::Globals
