// The render's global illumination between renders: made when a loaded scene asks for it,
// kept while its photon paths and interactivity stay, adjusted in place for a new number of
// photons to use or a new subsampling, and dropped when the scene no longer wants it.

#include "render/RenderThread.h"

#include "core/Logstream.h"
#include "lights/GIData.h"
#include "scene/RenderSettings.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <chrono>
#include <memory>
#include <ostream>

namespace Vorel {

// The gi members hold the settings the current GI was made with, and comparing them with the new
// ones picks the path: drop it, adjust it or build it. An emptied optional equals no value, so
// after DestroyGI or an unsuccessful build the comparison fails and BuildGI runs.
void RenderThread::PrepareForGlobalIllumination(Scene& scene, unsigned width, unsigned height) {
    // Emptied on every call, so that a message left here belongs to the latest attempt; BuildGI
    // fills it only when memory ran short.
    giShortfall.clear();
    const RenderSettings& settings = Globals::GetRenderSettings();
    // The new width and height are applied here because the later test on giSubsampling compares
    // the subsampling alone and would miss a changed image size.
    if (Globals::IsGIGenerated()) {
        GIData::Published()->GetBuffer()->HardCleanLightCuts();
        SetGISubsampling(width, height, settings.GetGISubsampling());
    }
    if (!settings.DoWeUseGI()) {
        DestroyGI();
        return;
    }
    const std::uint32_t paths = settings.GetNumPhotonPaths();
    const std::uint32_t photonsToUse = settings.GetNumPhotonsToUse();
    const bool interactive = settings.IsInteractiveGIEnabled();
    // Only these two settings force a new build. With paths and interactivity unchanged and
    // photons to use going from 50 to 80, the photons stay and just the number of lights per
    // sample is set to 80.
    if (giPhotonPaths == paths && giInteractive == interactive) {
        if (giPhotonsToUse != photonsToUse) {
            giPhotonsToUse = photonsToUse;
            Status(L"Changing lightcuts");
            LogClampedPhotonsToUse(photonsToUse);
            if (Globals::IsGIGenerated())
                GIData::Published()->SetNumVirtualLightsPerSample(photonsToUse);
            Status(L"Changing lightcuts... done");
        }
        if (giSubsampling != settings.GetGISubsampling())
            SetGISubsampling(width, height, settings.GetGISubsampling());
        return;
    }
    BuildGI(scene, width, height);
}

void RenderThread::BuildGI(Scene& scene, unsigned width, unsigned height) {
    const RenderSettings& settings = Globals::GetRenderSettings();
    const std::uint32_t paths = settings.GetNumPhotonPaths();
    const std::uint32_t photonsToUse = settings.GetNumPhotonsToUse();
    const bool interactive = settings.IsInteractiveGIEnabled();
    // Scoped, so it lasts through generation and ends on whichever return is taken.
    AbortsControl::ScopedAbortDisable heldBack(aborts);
    // Remembered before generation; the unsuccessful exits below must empty them again, or the
    // next call would match them and skip the build.
    giPhotonPaths = paths;
    giPhotonsToUse = photonsToUse;
    giInteractive = interactive;
    Status(L"Creating GI Buffer");
    // Must come before SetGISubsampling, which finds its target through GIData::Published.
    Globals::SetGIData(std::make_unique<GIData>(scene.GetLights(), !interactive));
    SetGISubsampling(width, height, settings.GetGISubsampling());
    Status(L"Generating GI");
    LogClampedPhotonsToUse(photonsToUse);
    GIData& data = *GIData::Published();
    const auto start = std::chrono::steady_clock::now();
    const bool generated = data.GenerateGI(paths, photonsToUse);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Whole milliseconds turned into seconds: 1234 ms becomes 1.234. It is set for a failed
    // generation too.
    giBuildTime = double(elapsed.count()) / 1000.0;
    if (generated && !data.HasNothingToEmit()) {
        Status(L"Generating GI... done");
        return;
    }
    // The render goes on with direct light only; the next loaded scene tries again.
    giPhotonPaths.reset();
    // Only the remembered settings are emptied; the GIData stays set, and its failure reason is
    // read below.
    giPhotonsToUse.reset();
    giSubsampling.reset();
    giInteractive.reset();
    if (generated) {
        Logstream::Out() << "no light emits photons: global illumination adds nothing"
                         << std::endl;
        Status(L"Generating GI... done");
        return;
    }
    Logstream::Out() << "Generating GI failed: " << data.GetFailureReason() << std::endl;
    Status(L"Generating GI... failed");
    // A scene without photons to give renders as asked; one that ran out of memory does not.
    if (data.IsShortOfMemory())
        giShortfall = "Generating GI failed: " + data.GetFailureReason() +
                      "; the image has direct light only";
}

// Only reports: the callers hand the unclamped number on to GIData.
void RenderThread::LogClampedPhotonsToUse(std::uint32_t photonsToUse) {
    if (GIData::ClampVirtualLights(photonsToUse) != photonsToUse)
        Logstream::Out() << "Photons to use " << photonsToUse << " is outside [1, "
                         << GIData::MaxVirtualLightsPerSample << "]; using "
                         << GIData::ClampVirtualLights(photonsToUse) << std::endl;
}

// The setting is remembered even when no GIData is published; the buffer calls are then skipped.
void RenderThread::SetGISubsampling(unsigned width, unsigned height, std::uint32_t subsampling) {
    Status(L"Changing GI resolution");
    giSubsampling = subsampling;
    if (GIData* data = GIData::Published()) {
        data->SetResolution(width, height);
        data->SetSubsampling(subsampling);
    }
    Status(L"Changing GI resolution... done");
}

// Emptying the remembered settings along with the data makes the next scene that wants GI go
// through BuildGI.
void RenderThread::DestroyGI() {
    Globals::SetGIData(nullptr);
    giBuildTime = 0;
    giSubsampling.reset();
    giPhotonsToUse.reset();
    giPhotonPaths.reset();
    giInteractive.reset();
}

} // namespace Vorel
