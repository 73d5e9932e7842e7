/*
 * Defines the module functions through which Ruby scripts drive the exporter. A typical session
 * connects with KorvaneInitialise, sends the camera, transforms and parents, commits, and ends
 * with KorvaneFinishSession or KorvaneDisconnect. The functions that send convert their Ruby
 * arguments first and then make the exporter call inside SendOrRaise; failures detected here leave
 * as a RubyError naming the Ruby exception class. They share one exporter, reached through a
 * global pointer, and an interface folder that KorvaneInitialise reads.
 */
#include "plugin/ExporterFunctions.h"

#include "core/StringConversion.h"
#include "interface/ProtocolObjects.h"
#include "plugin/ConnectionOpener.h"
#include "plugin/PluginExit.h"
#include "plugin/ProgressTask.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyConversions.h"
#include "plugin/RubyExporterPlatformSupport.h"
#include "plugin/RubyExporterTemplate.h"
#include "plugin/RubyValues.h"
#include "plugin/RubyWait.h"
#include "plugin/SendErrors.h"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace KorvaneRubyExtension {

namespace {

// The folder of the renderer's socket, set by KorvaneSetInterfacePath; empty counts as none.
std::optional<std::wstring> interfacePath;

// The global has to be set before the first function that uses the exporter is called.
RubyExporter& Exporter() {
    return *DO4RE::gRubyExporter;
}

// Returns true when this call started a renderer, and false when it connected without starting one
// or was connected already; a failed or cancelled connect raises instead.
VALUE method_KorvaneInitialise(VALUE) {
    return RunModuleFunction("KorvaneInitialise", [] {
        if (Exporter().IsConnected())
            return Qfalse;
        std::optional<std::wstring> folder = interfacePath;
        // An empty folder would otherwise reach a launched renderer as an empty value after
        // --interface-path.
        if (folder && folder->empty())
            folder.reset();
        ConnectionOpener opener(Exporter(), folder);
        try {
            RunCancellableTask(opener, "Korvane Export", "Connecting to Korvane...");
        } catch (const RubyJump&) {
            // Ruby's own jump has to pass through unchanged, not be reported as a failed connect.
            throw;
        } catch (const RendererExited& exited) {
            // Caught before std::exception, its base, so that the message with the exit status
            // goes out without the prefix used below.
            throw RubyError("KVIOError", exited.what());
        } catch (const std::exception& failure) {
            throw RubyError("KVIOError", std::string("Could not connect to Korvane: ") +
                                             failure.what());
        }
        // ConnectionOpener::Run returns normally after a user's cancel, so the flag has to be
        // asked here.
        if (opener.cancelled)
            throw RubyError("KVUserCancelledException", "User cancelled connecting to Korvane");
        return opener.launched() ? Qtrue : Qfalse;
    });
}

VALUE method_KorvaneDisconnect(VALUE) {
    return RunModuleFunction("KorvaneDisconnect", [] {
        // Does nothing when not connected, so a script may disconnect twice. CancelIO is passed
        // along so that a blocked close can be broken off.
        if (Exporter().IsConnected())
            WaitWithoutGVL([] { Exporter().CloseIO(); }, [] { Exporter().CancelIO(); });
        return Qnil;
    });
}

// KorvaneDisconnect without waiting: ends the session and waits until the renderer has
// answered it, so a script learns whether its render completed and its image was saved. The
// renderer's reason for any other outcome becomes the message of KVIOError.
VALUE method_KorvaneFinishSession(VALUE) {
    return RunModuleFunction("KorvaneFinishSession", [] {
        std::optional<std::string> failure;
        SendOrRaise("Finish session error: not connected", [&failure] {
            WaitWithoutGVL([&failure] { failure = Exporter().FinishSession(); },
                           [] { Exporter().CancelIO(); });
        });
        // The renderer's complaint comes back as a value, not as an exception, and is raised only
        // after the send has returned. No value means that the session ended well.
        if (failure)
            throw RubyError("KVIOError", *failure);
        return Qnil;
    });
}

VALUE method_KorvaneClearScene(VALUE) {
    return RunModuleFunction("KorvaneClearScene", [] {
        SendOrRaise("Clear scene error", [] { Exporter().ClearScene(); });
        return Qnil;
    });
}

VALUE method_KorvaneSendCamera(VALUE, VALUE camera) {
    return RunModuleFunction("KorvaneSendCamera", [camera] {
        // The whole camera is read and converted before the send, so a missing or malformed
        // variable fails with nothing sent.
        const Vorel::Matrix matrix =
            Utilities::KVMatrixToVorelMatrix(InstanceVariable(camera, "@cameraMatrix"));
        const float aspectRatio = FloatRule(InstanceVariable(camera, "@aspectRatio"));
        const float fov = FloatRule(InstanceVariable(camera, "@fov"));
        const std::uint32_t id = Utilities::KVItemIDToVorelItemID(InstanceVariable(camera, "@id"));
        const float xOffset = FloatRule(InstanceVariable(camera, "@xOffset"));
        const float yOffset = FloatRule(InstanceVariable(camera, "@yOffset"));
        const float scale = FloatRule(InstanceVariable(camera, "@scale"));
        const auto mode =
            Utilities::GetKVCameraModeEnumFromRubySymbol(InstanceVariable(camera, "@mode"));
        SendOrRaise("Send camera error", [&] {
            Exporter().SetCameraTransform(matrix, aspectRatio, fov, id, xOffset, yOffset, scale,
                                          mode);
        });
        return Qnil;
    });
}

VALUE method_KorvaneSendRenderResolution(VALUE, VALUE width, VALUE height) {
    return RunModuleFunction("KorvaneSendRenderResolution", [width, height] {
        std::uint16_t w = 0;
        std::uint16_t h = 0;
        // Both conversions share one handler: whichever number is rejected, the script gets the
        // same error and nothing is sent.
        try {
            w = Utilities::RubyNumToUnsignedShort(width);
            h = Utilities::RubyNumToUnsignedShort(height);
        } catch (const Utilities::InvalidUnsignedShort&) {
            throw RubyError("KVInvalidResolutionError", "Invalid resolution specified");
        }
        SendOrRaise("Setting render resolution error",
                    [&] { Exporter().SetRenderResolution(w, h); });
        return Qnil;
    });
}

VALUE method_KorvaneSetTransform(VALUE, VALUE item, VALUE matrix) {
    return RunModuleFunction("KorvaneSetTransform", [item, matrix] {
        const std::uint32_t id = Utilities::KVItemIDToVorelItemID(InstanceVariable(item, "@id"));
        const Vorel::Matrix transform = Utilities::KVMatrixToVorelMatrix(matrix);
        SendOrRaise("Set transform error", [&] { Exporter().SetTransform(id, transform); });
        return Qnil;
    });
}

VALUE method_KorvaneCommit(VALUE) {
    return RunModuleFunction("KorvaneCommit", [] {
        SendOrRaise("Commit error", [] { Exporter().Commit(); });
        return Qnil;
    });
}

// The first argument is the child, the second the parent.
VALUE method_KorvaneSetParent(VALUE, VALUE child, VALUE parent) {
    return RunModuleFunction("KorvaneSetParent", [child, parent] {
        // The ids themselves are expected here, not item objects with an @id as in
        // KorvaneSetTransform.
        const std::uint32_t childId = UnsignedRule(child);
        const std::uint32_t parentId = UnsignedRule(parent);
        // The exporter takes the parent first, the reverse of the Ruby order; passing them
        // straight through would turn the hierarchy upside down.
        SendOrRaise("Connection lost", [&] { Exporter().SetParent(parentId, childId); });
        return Qnil;
    });
}

VALUE method_KorvaneIsConnected(VALUE) {
    return RunModuleFunction("KorvaneIsConnected",
                             [] { return Exporter().IsConnected() ? Qtrue : Qfalse; });
}

VALUE method_KorvaneSetInterfacePath(VALUE, VALUE folder) {
    return RunModuleFunction("KorvaneSetInterfacePath", [folder] {
        // Only stored: an open connection stays as it is, and the next KorvaneInitialise that has
        // to connect uses the new folder.
        interfacePath = Vorel::ToWideStringFromUTF8String(PathFromRuby(folder));
        return Qnil;
    });
}

VALUE method_IsKorvaneRunning(VALUE) {
    return RunModuleFunction("IsKorvaneRunning", [] {
        return Vorel::DetectKorvane::DetectKorvane() ? Qtrue : Qfalse;
    });
}

VALUE method_KorvaneFileExist(VALUE, VALUE path) {
    return RunModuleFunction("KorvaneFileExist", [path] {
        const std::string utf8 = StringFromRuby(path);
        // A path with a zero byte names nothing: a C path would end early and name another.
        if (utf8.find('\0') != std::string::npos)
            return Qfalse;
        struct stat info {};
        // Follows symbolic links and is true for a directory too. Any failure of stat, such as a
        // parent folder that may not be searched, reads as not existing.
        return ::stat(utf8.c_str(), &info) == 0 ? Qtrue : Qfalse;
    });
}

VALUE method_KorvaneCancelRender(VALUE) {
    return RunModuleFunction("KorvaneCancelRender", [] {
        SendOrRaise("KorvaneCancelRender error",
                    [] { Exporter().SendCommand(std::make_shared<Vorel::Interface::CancelRender>()); });
        return Qnil;
    });
}

VALUE method_KorvaneSendPurgeCacheFile(VALUE, VALUE path) {
    return RunModuleFunction("KorvaneSendPurgeCacheFile", [path] {
        auto purge = std::make_shared<Vorel::Interface::PurgeTextureCacheFile>();
        purge->path = Vorel::ToWideStringFromUTF8String(PathFromRuby(path));
        SendOrRaise("KorvaneSendPurgeTextureCacheFile error",
                    [&] { Exporter().SendCommand(purge); });
        return Qnil;
    });
}

VALUE method_KorvaneSaveRenderedImageAs(VALUE, VALUE path, VALUE exitAfterSave) {
    return RunModuleFunction("KorvaneSaveRenderedImageAs", [path, exitAfterSave] {
        // Checked before PathFromRuby, so that anything but a String is turned away with a
        // TypeError naming the argument at fault.
        if (!RB_TYPE_P(path, T_STRING))
            throw RubyError("TypeError", "the image path must be a String");
        const std::string bytes = PathFromRuby(path);
        auto timer = std::make_shared<Vorel::Interface::StartFinalImageTimer>();
        timer->label = "FinalImageTime (" + bytes + ")";
        auto save = std::make_shared<Vorel::Interface::SaveImageAs>();
        save->path = Vorel::ToWideStringFromUTF8String(bytes);
        save->element = 0;
        // Only false itself turns this off; nil counts as yes here, unlike in a Ruby condition.
        save->exitAfterSave = exitAfterSave != Qfalse;
        save->continueRendering = false;
        SendOrRaise("Save rendered image error", [&] {
            // The timer command goes first, ahead of the save it belongs to; if sending it throws,
            // the save is not sent.
            Exporter().SendCommand(timer);
            Exporter().SendCommand(save);
        });
        return Qnil;
    });
}

// Runs while the interpreter still exists: the last connection gets its EndOfData.
void CloseAtExit() {
    DO4RE::gRubyExporter->CloseIO();
}

} // namespace

// The last number is the count of Ruby arguments without the receiver, and has to match the C
// function's parameters after the first. Functions defined with rb_define_method are reached by
// including the module; the two singleton ones are called on the module itself.
void DefineExporterFunctions(VALUE m) {
    rb_define_method(m, "KorvaneInitialise", method_KorvaneInitialise, 0);
    rb_define_method(m, "KorvaneDisconnect", method_KorvaneDisconnect, 0);
    rb_define_method(m, "KorvaneFinishSession", method_KorvaneFinishSession, 0);
    rb_define_method(m, "KorvaneClearScene", method_KorvaneClearScene, 0);
    rb_define_method(m, "KorvaneSendCamera", method_KorvaneSendCamera, 1);
    rb_define_method(m, "KorvaneSendRenderResolution", method_KorvaneSendRenderResolution, 2);
    rb_define_method(m, "KorvaneSetTransform", method_KorvaneSetTransform, 2);
    rb_define_method(m, "KorvaneCommit", method_KorvaneCommit, 0);
    rb_define_method(m, "KorvaneSetParent", method_KorvaneSetParent, 2);
    rb_define_method(m, "KorvaneIsConnected", method_KorvaneIsConnected, 0);
    rb_define_method(m, "KorvaneSetInterfacePath", method_KorvaneSetInterfacePath, 1);
    rb_define_singleton_method(m, "IsKorvaneRunning", method_IsKorvaneRunning, 0);
    rb_define_singleton_method(m, "KorvaneFileExist", method_KorvaneFileExist, 1);
    rb_define_method(m, "KorvaneCancelRender", method_KorvaneCancelRender, 0);
    rb_define_method(m, "KorvaneSendPurgeCacheFile", method_KorvaneSendPurgeCacheFile, 1);
    rb_define_method(m, "KorvaneSaveRenderedImageAs", method_KorvaneSaveRenderedImageAs, 2);
    // Registered along with the functions, so that a script that never disconnects still has its
    // connection closed at exit.
    AddExitStep(&CloseAtExit);
}

} // namespace KorvaneRubyExtension
