/*
 * Sets the exposure from the average logarithm of the brightness seen by a grid of probe rays.
 * CalculateAutomaticExposure asks GetLogAverage for that average, which spreads the probe rows
 * over workers and adds up their results in a fixed order. The average is then set against the
 * middle grey, and the exposure is stored if it differs from the current one. An abort seen after
 * probing discards the partial average.
 */
#include "render/AutomaticExposure.h"

#include "core/ColourCorrectionManager.h"
#include "core/Globals.h"
#include "core/Logstream.h"
#include "core/Parallel.h"
#include "render/FrameBuffer.h"
#include "render/FrameBufferSample.h"
#include "render/PixelSample.h"
#include "scene/Camera.h"
#include "scene/Context.h"
#include "scene/EyeRays.h"
#include "scene/RayQuad.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

namespace Vorel::AutomaticExposure {

namespace {

// 32 pairs of rows with 64 probes each make 64 x 64 = 4096 probes.
constexpr int ProbeRowPairs = 32;
constexpr int ProbesPerRow = 64;
// With 65 steps the probes lie at 1/65 to 64/65, so the edges 0 and 1 are not probed.
constexpr float ProbeStep = 1.0f / 65.0f;

// Two probe rows, traced in packets of four; their sum and count go to the pair's own slot.
void GetLogAverageAux(unsigned long index, const Camera& camera, std::vector<float>& sums,
                      std::vector<unsigned>& counts) {
    // The slot keeps its zero sum and count, so a skipped pair adds nothing to the average.
    if (Globals::isAborted)
        return;
    Context context;
    const float y0 = static_cast<float>(2 * index + 1) * ProbeStep;
    const float y1 = y0 + ProbeStep;
    float sum = 0;
    unsigned count = 0;
    for (int d = 0; d < ProbesPerRow && !Globals::isAborted; d += 2) {
        const float x = static_cast<float>(d + 1) * ProbeStep;
        const Point2 at[4] = {{x, y0}, {x + ProbeStep, y0}, {x, y1}, {x + ProbeStep, y1}};
        std::unique_ptr<RenderElementsFrameBufferSample> samples[4];
        PixelSample pixels[4];
        std::vector<PrimaryEyeRay> rays;
        rays.reserve(4);
        for (int k = 0; k < 4; ++k) {
            samples[k] = std::make_unique<RenderElementsFrameBufferSample>(at[k].x, at[k].y,
                                                                           nullptr);
            pixels[k] += samples[k].get();
            rays.push_back(camera.GenerateRay(at[k].x, at[k].y));
            // The trace delivers its result through these pointers, so the samples must outlive
            // the call to Trace.
            rays.back().parentSample = samples[k].get();
            rays.back().frameBufferSample = samples[k].get();
            rays.back().resultSlot = &samples[k]->child;
        }
        RayQuad packet(&rays[0], &rays[1], &rays[2], &rays[3], camera.HasCommonOrigin());
        context.Trace(packet);
        for (int k = 0; k < 4; ++k) {
            samples[k]->Collapse();
            const std::optional<float> v = pixels[k].GetContributionToAutoexposure();
            // A missing or non-finite value is left out of both the sum and the count, so one bad
            // probe cannot spoil the average.
            if (v && std::isfinite(*v)) {
                // The small offset keeps a black probe finite: it adds about -11.5 instead of
                // minus infinity.
                sum += static_cast<float>(std::log(static_cast<double>(*v) + 1e-5));
                ++count;
            }
        }
    }
    sums[index] = sum;
    counts[index] = count;
}

} // namespace

float GetLogAverage() {
    Logstream::Out() << "Calculating automatic exposure..." << std::endl;
    const Camera* camera = Globals::GetActiveCamera();
    // Summed in the order of the rows, not of the workers that probed them: the exposure, and
    // every colour and sampling map after it, must not depend on how many workers there are.
    std::vector<float> sums(ProbeRowPairs, 0.0f);
    std::vector<unsigned> counts(ProbeRowPairs, 0);
    if (camera)
        ParallelFor(0, ProbeRowPairs, [&](unsigned long i) {
            GetLogAverageAux(i, *camera, sums, counts);
        });
    float sum = 0;
    unsigned long count = 0;
    for (std::size_t t = 0; t < sums.size(); ++t) {
        sum += sums[t];
        count += counts[t];
    }
    // Without any usable probe the result is 0, the logarithm of a brightness of 1.
    const float result = count == 0 ? 0.0f : sum / static_cast<float>(count);
    Logstream::Out() << "Calculating automatic exposure... done" << std::endl;
    return result;
}

// False means that no exposure could be worked out this time; true means that nothing is left to
// do, also when the setting is off.
bool CalculateAutomaticExposure() {
    const RenderSettings& settings = Globals::GetRenderSettings();
    if (!settings.AutomaticExposure())
        return true;
    // Without a camera nothing can be probed; the next update tries again.
    if (!Globals::GetActiveCamera())
        return false;
    const float logAverage = GetLogAverage();
    if (Globals::isAborted)
        return false;
    const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    const double gamma = Globals::GetColourManager(lock).GetDeviceGamma();
    const auto middleGrey =
        static_cast<float>(std::pow(static_cast<double>(settings.MiddleGrey()), gamma));
    // Equals the log average minus the logarithm of the grey. For a log average of 0, a middle
    // grey of 0.5 and a gamma of 2, the grey becomes 0.25 and the exposure ln 4, about 1.39.
    const auto exposure = static_cast<float>(
        std::log(std::exp(static_cast<double>(logAverage)) / static_cast<double>(middleGrey)));
    if (!std::isfinite(exposure)) {
        Logstream::Out() << "Automatic exposure not applied: the result " << exposure
                         << " is not finite" << std::endl;
        return true;
    }
    // An unchanged exposure skips marking all pixel samples as updated.
    if (exposure != PixelSample::GetExposure().exposure) {
        if (Globals::frameBuffer) {
            Globals::frameBuffer->SetExposure(exposure);
            Globals::frameBuffer->SetAllPixelSamplesUpdated();
        } else {
            PixelSample::SetExposure(exposure);
        }
    }
    return true;
}

} // namespace Vorel::AutomaticExposure
