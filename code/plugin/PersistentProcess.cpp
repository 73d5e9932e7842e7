#include "plugin/PersistentProcess.h"

#include "core/AppPaths.h"
#include "interface/NamedPipeIO.h"
#include "interface/StreamErrors.h"
#include "plugin/BoundedConnect.h"
#include "plugin/RemoteInterface.h"
#include "plugin/RubyExporterPlatformSupport.h"
#include "plugin/RubyExporterTemplate.h"
#include "plugin/RubyWait.h"

#include <chrono>
#include <optional>
#include <vector>

namespace DO4RE {

std::shared_ptr<PersistentProcess> gMaterialBallProcess;

namespace {

constexpr std::uint32_t PreviewBufferSize = 4096;
// A renderer that has not accepted by then is taken for one that never will.
constexpr auto ConnectLimit = std::chrono::seconds(30);
// How long a closing connection may take to hand its last bytes to the socket.
constexpr auto CloseDrainLimit = std::chrono::seconds(10);

std::wstring ProcessIDText() {
    return std::to_wstring(Vorel::AppPaths::GetProcessID());
}

} // namespace

PersistentProcess::PersistentProcess(const std::wstring&)
    : instanceName_(L"redureviv_" + ProcessIDText()) {}

PersistentProcess::~PersistentProcess() {
    // The exporter that keeps the child may be gone already when this runs at exit, so it is not
    // asked to end it: the renderer leaves by itself once its client has gone, and the
    // exporter's own end stops a child still kept.
    try {
        if (pipe_)
            pipe_->Cancel();
        DestroyInterface();
    } catch (...) {
    }
}

Vorel::RemoteInterface& PersistentProcess::Interface() {
    // A renderer that has exited may not have been noticed by the listener yet; the batch would
    // then go into a dead connection and the preview be lost without a word.
    if (!started_ || !remote_ || gRubyExporter->HasPersistentProcessEnded())
        StartProcess();
    return *remote_;
}

Vorel::NamedPipeIO& PersistentProcess::IO() {
    if (!pipe_)
        throw Vorel::VorelIOException();
    return *pipe_;
}

void PersistentProcess::Done(bool) {
    started_ = false;
}

void PersistentProcess::DestroyInterface() {
    remote_.reset();
    pipe_.reset();
    started_ = false;
}

void PersistentProcess::StartProcess() {
    DestroyInterface();
    RubyExporter& exporter = *gRubyExporter;
    const std::wstring command = Vorel::RubyExporterPlatformSupport::BuildCommandName();
    const std::vector<std::wstring> arguments = {L"--noui", L"--disableskyspec", L"--instance-name",
                                                 instanceName_};
    if (!exporter.CreatePersistentProcess(command, arguments))
        throw Vorel::VorelIOException();

    BoundedConnect connect(
        cancelSignal_, [&exporter] { return exporter.HasPersistentProcessEnded(); }, ConnectLimit);
    std::shared_ptr<Vorel::NamedPipeIO> pipe;
    KorvaneRubyExtension::WaitWithoutGVL(
        [&] {
            pipe = connect.Run(instanceName_, std::nullopt, PreviewBufferSize);
            if (!pipe)
                exporter.TerminatePersistentProcess();
        },
        [&connect] { connect.Interrupt(); });
    if (!pipe)
        throw Vorel::VorelIOException();
    pipe_ = std::move(pipe);
    remote_ = std::make_shared<Vorel::RemoteInterface>(*pipe_, *this);
    started_ = true;
}

void PersistentProcess::Close() {
    bool isFlushed = true;
    if (remote_ && pipe_) {
        try {
            remote_->PostChanges();
            pipe_->Flush();
            pipe_->WaitUntilWritten(CloseDrainLimit);
        } catch (const Vorel::VorelIOException&) {
            isFlushed = false;
        } catch (const Vorel::UserCancelledException&) {
            isFlushed = false;
        }
    }
    if (pipe_)
        pipe_->Cancel();
    DestroyInterface();
    gRubyExporter->TerminatePersistentProcess();
    if (!isFlushed)
        throw Vorel::VorelIOException();
}

void PersistentProcess::CancelIO() {
    cancelSignal_();
}

std::wstring PersistentProcess::CreateMaterialPreviewFilename() {
    // Shared by every object of the process, so names rotate through ten files only.
    static int counter = 0;
    counter = (counter + 1) % 10;
    previewFileName_ = Vorel::AppPaths::GetUserTempPath() + L"kvm" + ProcessIDText() + L"v" +
                       std::to_wstring(counter) + L".tmp" + L".jpg";
    return previewFileName_;
}

} // namespace DO4RE
