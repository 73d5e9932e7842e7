#pragma once

#include "interface/CancelSignal.h"
#include "plugin/RemoteInterfaceClient.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vorel {
class NamedPipeIO;
class RemoteInterface;
} // namespace Vorel

namespace DO4RE {

// The private headless renderer that draws material previews, and the one connection to it. The
// renderer is started on first use under the instance name "redureviv_" + our pid, kept across
// previews, and started anew once its connection has ended. The exporter keeps the child process
// (one at a time); Close ends it. Used from the module functions' thread; only Done comes from the
// listener.
class PersistentProcess : public Vorel::RemoteInterfaceClient {
public:
    // The executable name is not used: the renderer is found on PATH.
    explicit PersistentProcess(const std::wstring& executableName);
    // Drops a connection still held without a word; the renderer ends when its client goes.
    // Close is the orderly end.
    ~PersistentProcess();
    PersistentProcess(const PersistentProcess&) = delete;
    PersistentProcess& operator=(const PersistentProcess&) = delete;

    const std::wstring& InstanceName() const { return instanceName_; }

    // The connection's command sink, starting the renderer first when none is running. Must run
    // with the interpreter lock: the connect waits without it, bounded (see StartProcess). Throws
    // VorelIOException when no renderer could be started and reached.
    Vorel::RemoteInterface& Interface();
    // The connection under Interface(); callers flush it after sending.
    Vorel::NamedPipeIO& IO();
    bool IsStarted() const { return started_; }

    void Done(bool endedNormally) override;
    void DestroyInterface();

    // Starts the renderer and connects. The connect gives up when the child exits, after
    // ConnectLimit, or when Ruby interrupts the wait (then the interrupt is raised as RubyJump);
    // the child is then ended and reaped, and VorelIOException thrown.
    void StartProcess();

    // Flushes what is queued (bounded), cancels the connection, joins its listener, drops it and
    // ends the renderer. Throws VorelIOException after all that when the final flush failed.
    void Close();
    // Any thread: ends a flush or connect that waits.
    void CancelIO();

    // The next of ten rotating names in the user's temporary folder, "kvm<pid>v<digit>.tmp.jpg";
    // the digit runs 1, 2, ... 9, 0 across all objects of the process.
    std::wstring CreateMaterialPreviewFilename();
    const std::wstring& GetMaterialPreviewFilename() const { return previewFileName_; }

private:
    std::atomic<bool> started_{false};
    Vorel::CancelSignal cancelSignal_;
    std::shared_ptr<Vorel::NamedPipeIO> pipe_;
    std::shared_ptr<Vorel::RemoteInterface> remote_;
    std::wstring instanceName_;
    std::wstring previewFileName_;
};

// The preview renderer, when one is wanted.
extern std::shared_ptr<PersistentProcess> gMaterialBallProcess;

} // namespace DO4RE
