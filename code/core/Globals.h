#pragma once

#include "core/CriticalSection.h"
#include "core/SampleCounts.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vorel {

class BitmapInTable;
class FrameBuffer;
class FrameBufferUpdateProgress;
class GIDataBase;

namespace Canvas {
class CanvasBase;
} // namespace Canvas

namespace ColourCorrection {
class ColourCorrectionManager;
} // namespace ColourCorrection

} // namespace Vorel

// The process-wide render state that needs nothing of the scene graph. The state that holds scene
// nodes (the scene, the active camera, the invalidation, the overrides) sits one layer up, in
// scene/SceneGlobals.h, in the same namespace. Everything that owns something is built on first
// use, never during static initialisation, because it reaches statics of other files.
namespace Vorel::Globals {

// Read by other threads (worker loops, the status bar, the texture cache), hence atomic.
extern std::atomic<bool> renderingEnabled;
extern std::atomic<bool> isAborted;
extern std::atomic<std::int32_t> progressPercent;
extern std::atomic<std::uint32_t> frameBufferUpdateCounter;

// One record per worker; each worker adds only to its own, indexed by GetThreadNum().
extern std::vector<SampleCounts> updatedSampleCounts;
extern bool countUpdatedSamples;

extern std::unique_ptr<GIDataBase> giData;
extern FrameBufferUpdateProgress* frameBufferUpdateProgress;
extern FrameBuffer* frameBuffer;

// Command-line options, set once at start-up before the render and server threads run.
extern std::optional<std::uint32_t> randomSeed;
extern std::wstring instanceName;
extern std::optional<std::wstring> interfacePath;
extern bool disableSkylightSpecular;
extern bool uiDisabled;
extern bool importanceSampleBRDF;
extern bool giBanding;
extern bool showDiagnostics;
extern bool showElements;
extern bool pixelInfoMenuPresent;

void EnableRendering();
void Abort();

const std::optional<std::string>& GetSkylightVisualisationPath();
// No path stops the visualisation.
void SetSkylightVisualisationPath(std::optional<std::string> path);

void SetGIData(std::unique_ptr<GIDataBase> data);
bool IsGIGenerated();

// The colour manager is read and replaced only under its lock; the StLock argument proves it.
CriticalSection& GetColourManagerCriticalSection();
const ColourCorrection::ColourCorrectionManager& GetColourManager(const CriticalSection::StLock&);
void SetColourManager(const CriticalSection::StLock&,
                      std::unique_ptr<ColourCorrection::ColourCorrectionManager> manager);
// The current manager's 8-bit texel decoding, read without the lock by texture lookups. A table
// stays alive after its manager is replaced, so a lookup that fetched it never reads freed memory.
const BitmapInTable& GetBitmapInTable();
// Frees the tables of the managers replaced so far, which are otherwise kept for the process's
// life. Only while no lookup can hold one, that is while nothing renders: the scene stream's fuzz
// harness calls it between inputs, so that a colour change does not read as a leak.
void ReleaseReplacedBitmapInTables(const CriticalSection::StLock&);

// The render view sets the canvas from the main thread and the frame buffer locks it from the
// render thread; both go through one mutex.
void SetCanvas(std::weak_ptr<Canvas::CanvasBase> canvas);
std::shared_ptr<Canvas::CanvasBase> LockCanvas();

// Between parallel loops only.
void EnableCountUpdatedSamples();
SampleCounts GetUpdatedSampleCounts();
void ResetUpdatedSampleCounts();

// Each stop writes "label: seconds" to the log, in whole milliseconds, measured from the last
// start; a stop without a start writes nothing.
void StartFirstImageTimer(const std::string& label);
void StopFirstImageTimer();
void StartFinalImageTimer(const std::string& label);
void StopFinalImageTimer();

// The clock the image timers read, so that tests can set the time; null restores the steady clock.
using ImageTimerClock = std::chrono::steady_clock::time_point (*)();
void SetImageTimerClock(ImageTimerClock clock);

} // namespace Vorel::Globals
