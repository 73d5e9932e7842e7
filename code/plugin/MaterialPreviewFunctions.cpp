#include "plugin/ExporterFunctions.h"

#include "core/FileDescriptor.h"
#include "core/ReplacingFile.h"
#include "core/StringConversion.h"
#include "interface/NamedPipeIO.h"
#include "interface/ProtocolObjects.h"
#include "interface/StreamErrors.h"
#include "plugin/MaterialBallScene.h"
#include "plugin/MaterialBuilders.h"
#include "plugin/MaterialInstanceParameters.h"
#include "plugin/PersistentProcess.h"
#include "plugin/PluginExit.h"
#include "plugin/RemoteInterface.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyConversions.h"
#include "plugin/RubyValues.h"
#include "plugin/RubyWait.h"
#include "plugin/SendErrors.h"
#include "plugin/TextureCommands.h"
#include "plugin/Utilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace KorvaneRubyExtension {

namespace {

using DO4RE::gMaterialBallProcess;
using DO4RE::PersistentProcess;

// The previewed material's trace options and sky samples.
constexpr std::int32_t PreviewRayDepth = 4;
constexpr float PreviewMinSamples = 0.25f;
constexpr float PreviewMaxSamples = 4.0f;
constexpr std::int32_t PreviewSkySamples = 8;

std::wstring WithForwardSlashes(std::wstring path) {
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

// Copies what is left of source to copy; false on any failure.
bool CopyBytes(int source, int copy) {
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            return true;
        if (got < 0 || !Vorel::WriteAll(copy, buffer, std::size_t(got)))
            return false;
    }
}

// Puts a copy of the placeholder at target, with the placeholder's modification time. The copy
// is written to a fresh name (created exclusively, so no file or link already there is followed)
// and renamed over target, so a reader never sees half a picture. False on any failure, which
// leaves target as it was.
bool CopyPlaceholder(const std::string& placeholder, const std::string& target) {
    const Vorel::FileDescriptor source(::open(placeholder.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!source.IsOpen() || ::fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    try {
        Vorel::ReplacingFile fresh(target);
        {
            const Vorel::FileDescriptor copy(
                ::open(fresh.GetTemporaryPath().c_str(), O_WRONLY | O_CLOEXEC));
            const struct timespec times[2] = {info.st_atim, info.st_mtim};
            if (!copy.IsOpen() || !CopyBytes(source.Get(), copy.Get()) ||
                ::futimens(copy.Get(), times) != 0)
                return false;
        }
        fresh.Commit();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::string PlaceholderPath() {
    return Vorel::ToUTF8String(Utilities::GetInstallationPath()) +
           "/Plugins/Korvane/Default_Intermediate.jpg";
}

using Commands = std::vector<std::shared_ptr<Vorel::Interface::Subclassable>>;

// Sends one preview batch over a single connection and returns the preview file's name. A
// connection lost on the way fails the whole call, rather than a new renderer receiving only the
// batch's tail and saving an empty scene.
std::wstring SendPreview(PersistentProcess& process,
                         const std::shared_ptr<Vorel::Interface::Materials::Orn>& material,
                         const Utilities::GammaCorrection_Parameters& gamma,
                         const Commands& textureCommands) {
    Vorel::RemoteInterface& remote = process.Interface();
    remote.ClearScene();

    auto exposure = std::make_shared<Vorel::Interface::ExposureControl>();
    exposure->enabled = true;
    exposure->exposureOffset = 0;
    exposure->toneMapBackground = 0;
    exposure->automaticExposureType = 0;
    exposure->toneMapper = 1;
    exposure->middleGrey = 0.18f;
    exposure->saturation = 0;
    exposure->contrast = 1;
    remote.Accept(exposure);

    auto colour = std::make_shared<Vorel::Interface::ColourOptions>();
    colour->correctionType = Vorel::Interface::ColourOptions::GammaCorrection;
    colour->deviceGamma = gamma.displayGamma;
    colour->bitmapInputGamma = gamma.inputGamma;
    colour->bitmapOutputGamma = gamma.outputGamma;
    remote.Accept(colour);

    ExportMaterialBallScene(remote, material, PreviewRayDepth, PreviewMinSamples, PreviewMaxSamples,
                            PreviewSkySamples);
    // A map that cannot be sent is left out; the preview shows the material without it.
    for (const auto& command : textureCommands) {
        try {
            remote.Accept(command);
        } catch (const Vorel::VorelIOException&) {
        }
    }
    remote.Accept(std::make_shared<Vorel::Interface::Commit>());

    const std::wstring previous = process.GetMaterialPreviewFilename();
    if (!previous.empty())
        ::unlink(Vorel::ToNativeLocaleString(previous).c_str());
    const std::wstring name = process.CreateMaterialPreviewFilename();
    CopyPlaceholder(PlaceholderPath(), Vorel::ToNativeLocaleString(name));

    auto save = std::make_shared<Vorel::Interface::SaveImageAs>();
    save->path = name;
    save->element = 0;
    save->exitAfterSave = false;
    save->continueRendering = true;
    remote.Accept(save);
    remote.PostChanges();
    process.IO().Flush();
    return name;
}

VALUE method_KorvaneMaterialPreviewRender(VALUE, VALUE material, VALUE gammaSettings) {
    return RunModuleFunction("KorvaneMaterialPreviewRender", [material, gammaSettings] {
        const std::shared_ptr<PersistentProcess> process = gMaterialBallProcess;
        if (!process)
            return Qnil;
        // Everything Ruby holds is read before the first byte goes out: a wrongly typed value
        // sends nothing.
        const auto parameters =
            Utilities::Material_Utilities::Get_Material_Instance_Parameters(Qnil, material);
        const auto gamma = Utilities::Get_GammaCorrection_Parameters(gammaSettings);
        const auto orn = CreateOrnMaterialCommand(parameters);
        const Commands textureCommands = CreateTextureCommands(parameters, orn, true);
        std::wstring name;
        SendOrRaise("KorvaneMaterialPreviewRender error", [&] {
            try {
                name = SendPreview(*process, orn, gamma, textureCommands);
            } catch (const Vorel::VorelIOException&) {
                // The next preview starts a new renderer.
                process->DestroyInterface();
                throw;
            } catch (const Vorel::UserCancelledException&) {
                process->DestroyInterface();
                throw Vorel::VorelIOException();
            }
        });
        return ToRubyString(WithForwardSlashes(name));
    });
}

// Ends the renderer of the preview object that was in the global, without the interpreter lock
// (the end may take seconds).
void CloseReleased(const std::shared_ptr<PersistentProcess>& process) {
    WaitWithoutGVL([&process] { process->Close(); }, [&process] { process->CancelIO(); });
}

VALUE method_KorvaneMaterialPreviewInitialize(VALUE) {
    return RunModuleFunction("KorvaneMaterialPreviewInitialize", [] {
        const std::shared_ptr<PersistentProcess> previous = std::move(gMaterialBallProcess);
        gMaterialBallProcess.reset();
        if (previous)
            SendOrRaise("KorvaneMaterialPreviewInitialize error",
                        [&previous] { CloseReleased(previous); });
        gMaterialBallProcess = std::make_shared<PersistentProcess>(L"Korvane");
        return Qnil;
    });
}

VALUE method_KorvaneMaterialPreviewTerminate(VALUE) {
    return RunModuleFunction("KorvaneMaterialPreviewTerminate", [] {
        const std::shared_ptr<PersistentProcess> previous = std::move(gMaterialBallProcess);
        gMaterialBallProcess.reset();
        if (previous)
            SendOrRaise("KorvaneMaterialPreviewTerminate error",
                        [&previous] { CloseReleased(previous); });
        return Qnil;
    });
}

VALUE method_KorvaneGetMaterialPreviewFileName(VALUE) {
    return RunModuleFunction("KorvaneGetMaterialPreviewFileName", [] {
        const std::shared_ptr<PersistentProcess> process = gMaterialBallProcess;
        return ToRubyString(process ? WithForwardSlashes(process->GetMaterialPreviewFilename())
                                    : std::wstring());
    });
}

// Runs while the interpreter still exists, so the preview renderer never outlives the script.
void CloseAtExit() {
    const std::shared_ptr<PersistentProcess> previous = std::move(gMaterialBallProcess);
    gMaterialBallProcess.reset();
    if (previous)
        previous->Close();
}

} // namespace

void DefinePreviewFunctions(VALUE m) {
    rb_define_method(m, "KorvaneMaterialPreviewInitialize", method_KorvaneMaterialPreviewInitialize,
                     0);
    rb_define_method(m, "KorvaneMaterialPreviewTerminate", method_KorvaneMaterialPreviewTerminate,
                     0);
    rb_define_method(m, "KorvaneMaterialPreviewRender", method_KorvaneMaterialPreviewRender, 2);
    rb_define_method(m, "KorvaneGetMaterialPreviewFileName",
                     method_KorvaneGetMaterialPreviewFileName, 0);
    AddExitStep(&CloseAtExit);
}

} // namespace KorvaneRubyExtension
