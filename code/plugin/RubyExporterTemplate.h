#pragma once

#include "core/Matrix.h"
#include "core/Vector.h"
#include "interface/Camera.h"
#include "interface/CancelSignal.h"
#include "plugin/RemoteInterfaceClient.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vorel {
class NamedPipeIO;
class RemoteInterface;
class RubyExporterPlatformSupport;
namespace Interface::Subclassable_Detail {
class Subclassable;
}
} // namespace Vorel

// The plug-in's one connection to the interactive renderer: the socket, the remote interface
// over it, and what the renderer was last told of the camera. Scene functions that find no
// connection do nothing, except SendCommand, which throws VorelIOException. A send that fails
// drops the connection before the exception passes on, so the exporter is never left half
// connected. Used from the module functions' thread; only Done comes from the listener.
template <class IO, class Remote> class RubyExporterTemplate : public Vorel::RemoteInterfaceClient {
public:
    struct CameraState {
        Vorel::Point position{0, 0, 20};
        Vorel::Vector up{1, 0, 0};
        Vorel::Vector direction{0, 0, -1};
        float aspectRatio = 1;
        float fov = 0;
        float filmHeight = 0;
        float xOffset = 0;
        float yOffset = 0;
        float scale = 1;
        Vorel::Interface::Camera::ProjectionMode projectionMode =
            Vorel::Interface::Camera::ProjectionMode::Perspective;
    };

    RubyExporterTemplate();
    ~RubyExporterTemplate();
    RubyExporterTemplate(const RubyExporterTemplate&) = delete;
    RubyExporterTemplate& operator=(const RubyExporterTemplate&) = delete;

    // Closes any connection, then connects (waiting until a server accepts or CancelIO).
    // UserCancelledException when cancelled; the transport's other errors pass on.
    void OpenIO(const std::optional<std::wstring>& interfaceFolder);
    // Sends EndOfData, waits a bounded time for it to leave, then drops the connection.
    void CloseIO();
    // Sends EndOfData unless the renderer has answered already, waits for its answer to the
    // session and drops the connection: empty when the render completed and its image was
    // saved, else why not. CancelIO ends the wait. VorelIOException without a connection.
    std::optional<std::string> FinishSession();
    void Reset();
    // Any thread: ends a connect, read or write that waits.
    void CancelIO();
    bool IsConnected() const;
    void Done(bool endedNormally) override;

    void SendCommand(std::shared_ptr<Vorel::Interface::Subclassable_Detail::Subclassable> object);
    void Commit();
    void ClearScene();
    void SetParent(std::uint32_t parentId, std::uint32_t childId);
    void SetTransform(std::uint32_t itemId, const Vorel::Matrix& transform);
    // Leaves with the next flushed command.
    void SetRenderResolution(std::uint16_t width, std::uint16_t height);
    // Rows 2 and 3 of the matrix are the up and view vectors, row 4 the eye.
    void SetCameraTransform(const Vorel::Matrix& cameraMatrix, float aspectRatio, float fov,
                            std::uint32_t itemId, float xOffset, float yOffset, float scale,
                            Vorel::Interface::Camera::ProjectionMode mode);
    std::shared_ptr<Vorel::Interface::Camera> CreateCamera(std::uint32_t itemId) const;
    const std::shared_ptr<Vorel::Interface::Camera>& LastCamera() const { return lastCamera_; }

    bool CreatePersistentProcess(const std::wstring& command,
                                 const std::vector<std::wstring>& arguments);
    void TerminatePersistentProcess();
    bool HasPersistentProcessEnded() const;

private:
    // Runs a send; a transport failure drops the connection and leaves as VorelIOException.
    template <class Send> void Sending(Send&& send);

    Vorel::CancelSignal cancelSignal_;
    std::shared_ptr<IO> pipe_;
    std::shared_ptr<Remote> remote_;
    std::shared_ptr<Vorel::Interface::Camera> lastCamera_;
    std::atomic<bool> done_{false};
    std::shared_ptr<Vorel::RubyExporterPlatformSupport> platformSupport_;
    CameraState cameraState_;
};

using RubyExporter = RubyExporterTemplate<Vorel::NamedPipeIO, Vorel::RemoteInterface>;

namespace DO4RE {
// Created when the module loads; its connection is closed by the interpreter's end procedure.
extern const std::unique_ptr<RubyExporter> gRubyExporter;
} // namespace DO4RE
