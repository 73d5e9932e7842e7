/*
 * Keeps one connection to the renderer and sends scene changes over it. OpenIO builds a pipe and a
 * remote on top of it; the sending methods hand objects to the remote and mostly flush the pipe,
 * until CloseIO or FinishSession says End and drops both. Sends run through Sending, which drops
 * the connection on an I/O error or a cancel and reports either as VorelIOException. Without a
 * connection SendCommand throws, while the other scene methods return quietly. The renderer
 * process is handled apart from the connection, by platformSupport_.
 */
#include "plugin/RubyExporterTemplate.h"

#include "core/Pi.h"
#include "interface/NamedPipeIO.h"
#include "interface/ProtocolObjects.h"
#include "interface/StreamErrors.h"
#include "plugin/ItemIDs.h"
#include "plugin/RemoteInterface.h"
#include "plugin/RubyExporterPlatformSupport.h"

#include <chrono>
#include <cmath>

namespace {

constexpr std::uint32_t ExporterBufferSize = 4096;
// How long a closing connection may take to hand its last objects to the socket.
constexpr auto CloseDrainLimit = std::chrono::seconds(10);

} // namespace

template <class IO, class Remote>
RubyExporterTemplate<IO, Remote>::RubyExporterTemplate()
    : platformSupport_(std::make_shared<Vorel::RubyExporterPlatformSupport>()) {}

template <class IO, class Remote> RubyExporterTemplate<IO, Remote>::~RubyExporterTemplate() {
    // A destructor is noexcept by default, so an exception escaping from here would end the host.
    // CloseIO itself catches only the I/O and cancel exceptions.
    try {
        CloseIO();
    } catch (...) {
        // Nothing to tell at exit; the connection is dropped all the same.
    }
}

template <class IO, class Remote>
void RubyExporterTemplate<IO, Remote>::OpenIO(const std::optional<std::wstring>& interfaceFolder) {
    CloseIO();
    // Both objects are built as locals and stored only once both exist. If either constructor
    // throws, the members stay empty as CloseIO left them, and IsConnected stays false.
    auto pipe = std::make_shared<IO>(false, cancelSignal_, std::wstring(), interfaceFolder,
                                     ExporterBufferSize);
    auto remote = std::make_shared<Remote>(*pipe, *this);
    done_ = false;
    pipe_ = std::move(pipe);
    remote_ = std::move(remote);
}

template <class IO, class Remote> void RubyExporterTemplate<IO, Remote>::CloseIO() {
    // Once Done has been called there is nobody to say End to, so the objects are just dropped.
    if (IsConnected()) {
        try {
            remote_->End();
            pipe_->Flush();
            // The cancel in Reset would drop what is still queued, EndOfData included.
            pipe_->WaitUntilWritten(CloseDrainLimit);
        } catch (const Vorel::VorelIOException&) {
        } catch (const Vorel::UserCancelledException&) {
        }
    }
    Reset();
}

template <class IO, class Remote>
std::optional<std::string> RubyExporterTemplate<IO, Remote>::FinishSession() {
    // Does not ask IsConnected, because a session already marked done still has an answer to
    // fetch.
    if (!pipe_ || !remote_)
        throw Vorel::VorelIOException();
    if (!done_) {
        try {
            remote_->End();
            pipe_->Flush();
        } catch (const Vorel::VorelIOException&) {
            // The listener's read fails on the same broken connection and says so.
        } catch (const Vorel::UserCancelledException&) {
        }
    }
    // Must come before Reset, which drops the remote that holds the answer.
    std::optional<std::string> failure = remote_->WaitForAnswer();
    Reset();
    return failure;
}

template <class IO, class Remote> void RubyExporterTemplate<IO, Remote>::Reset() {
    // The remote was built on a reference to the pipe, so it has to go first.
    remote_.reset();
    pipe_.reset();
    done_ = false;
}

template <class IO, class Remote> void RubyExporterTemplate<IO, Remote>::CancelIO() {
    // This is the signal the pipe received in OpenIO. A send that ends in UserCancelledException
    // because of it loses its connection in Sending.
    cancelSignal_();
}

template <class IO, class Remote> bool RubyExporterTemplate<IO, Remote>::IsConnected() const {
    return pipe_ && remote_ && !done_;
}

// Only sets the flag, whatever the argument. Pipe and remote stay alive for FinishSession, while
// IsConnected turns false and stops further sends.
template <class IO, class Remote> void RubyExporterTemplate<IO, Remote>::Done(bool) {
    done_ = true;
}

template <class IO, class Remote>
template <class Send>
void RubyExporterTemplate<IO, Remote>::Sending(Send&& send) {
    // Only these two exception types drop the connection; any other passes through and leaves it
    // open. After a drop, the next SendCommand throws again and calls such as Commit do nothing.
    try {
        send();
    } catch (const Vorel::VorelIOException&) {
        Reset();
        throw Vorel::VorelIOException();
    } catch (const Vorel::UserCancelledException&) {
        // A cancelled connection is as lost as a broken one.
        Reset();
        throw Vorel::VorelIOException();
    }
}

template <class IO, class Remote>
void RubyExporterTemplate<IO, Remote>::SendCommand(
    std::shared_ptr<Vorel::Interface::Subclassable_Detail::Subclassable> object) {
    if (!IsConnected())
        throw Vorel::VorelIOException();
    Sending([&] {
        remote_->Accept(std::move(object));
        pipe_->Flush();
    });
}

template <class IO, class Remote> void RubyExporterTemplate<IO, Remote>::Commit() {
    if (!IsConnected())
        return;
    Sending([&] {
        remote_->Accept(std::make_shared<Vorel::Interface::Commit>());
        pipe_->Flush();
    });
}

template <class IO, class Remote> void RubyExporterTemplate<IO, Remote>::ClearScene() {
    if (!IsConnected())
        return;
    // The numbering restarts together with the scene. Without a connection neither happens, so ids
    // keep counting for a scene that was not cleared.
    KorvaneRubyExtension::RestartItemIDs();
    Sending([&] {
        remote_->ClearScene();
        pipe_->Flush();
    });
}

template <class IO, class Remote>
void RubyExporterTemplate<IO, Remote>::SetParent(std::uint32_t parentId, std::uint32_t childId) {
    if (!IsConnected())
        return;
    Sending([&] {
        remote_->SetParent(parentId, childId);
        pipe_->Flush();
    });
}

template <class IO, class Remote>
void RubyExporterTemplate<IO, Remote>::SetTransform(std::uint32_t itemId,
                                                    const Vorel::Matrix& transform) {
    if (!IsConnected())
        return;
    Sending([&] {
        remote_->SetTransform(itemId, transform);
        pipe_->Flush();
    });
}

template <class IO, class Remote>
void RubyExporterTemplate<IO, Remote>::SetRenderResolution(std::uint16_t width,
                                                           std::uint16_t height) {
    if (!IsConnected())
        return;
    Sending([&] {
        // Not flushed here; a later call that flushes, such as Commit, pushes the options on.
        remote_->Accept(std::make_shared<Vorel::Interface::ImageOptions>(width, height, L""));
    });
}

template <class IO, class Remote>
void RubyExporterTemplate<IO, Remote>::SetCameraTransform(
    const Vorel::Matrix& cameraMatrix, float aspectRatio, float fov, std::uint32_t itemId,
    float xOffset, float yOffset, float scale, Vorel::Interface::Camera::ProjectionMode mode) {
    if (!IsConnected())
        return;
    // Row 3 of the matrix is the position, row 1 the up vector and row 2 the viewing direction;
    // row 0 is not used.
    cameraState_.position = Vorel::Point(cameraMatrix(3, 0), cameraMatrix(3, 1), cameraMatrix(3, 2));
    cameraState_.up = Vorel::Vector(cameraMatrix(1, 0), cameraMatrix(1, 1), cameraMatrix(1, 2));
    cameraState_.direction =
        Vorel::Vector(cameraMatrix(2, 0), cameraMatrix(2, 1), cameraMatrix(2, 2));
    cameraState_.aspectRatio = aspectRatio;
    cameraState_.fov = fov;
    cameraState_.xOffset = xOffset;
    cameraState_.yOffset = yOffset;
    cameraState_.scale = scale;
    cameraState_.projectionMode = mode;
    // Half the angle in single precision, in this order; the tangent in double.
    const float halfAngle = fov * Vorel::Pi / 180.0f * 0.5f;
    // The height seen at distance 1: a fov of 90 degrees gives 2 * tan(45 degrees) = 2, and
    // CreateCamera makes the width 3 from it at an aspect ratio of 1.5.
    cameraState_.filmHeight = static_cast<float>(2.0 * std::tan(static_cast<double>(halfAngle)));
    // CreateCamera reads cameraState_, so every field, filmHeight included, must be set by now.
    lastCamera_ = CreateCamera(itemId);
    Sending([&] {
        remote_->Accept(lastCamera_);
        remote_->SetActiveCamera(itemId);
    });
    SetParent(0, itemId);
    // Done may have been called since the check at the top, so the connection is tested again
    // before the pipe is used.
    if (!IsConnected())
        return;
    Sending([&] { pipe_->Flush(); });
}

template <class IO, class Remote>
std::shared_ptr<Vorel::Interface::Camera>
RubyExporterTemplate<IO, Remote>::CreateCamera(std::uint32_t itemId) const {
    const CameraState& s = cameraState_;
    // The fov is not passed itself; it reaches the camera only through filmHeight.
    return std::make_shared<Vorel::Interface::Camera>(
        Vorel::Interface::Addressable(itemId), s.position, s.direction, s.up, 1.0f,
        s.aspectRatio * s.filmHeight, s.filmHeight, 1.0f, Vorel::Vector2(s.xOffset, s.yOffset),
        s.scale, s.projectionMode);
}

template <class IO, class Remote>
bool RubyExporterTemplate<IO, Remote>::CreatePersistentProcess(
    const std::wstring& command, const std::vector<std::wstring>& arguments) {
    // Needs no connection, and Reset does not touch platformSupport_, so closing the connection
    // leaves the kept child running.
    return platformSupport_->CreatePersistentProcess(command, arguments);
}

template <class IO, class Remote>
void RubyExporterTemplate<IO, Remote>::TerminatePersistentProcess() {
    platformSupport_->TerminatePersistentProcess();
}

template <class IO, class Remote>
bool RubyExporterTemplate<IO, Remote>::HasPersistentProcessEnded() const {
    return platformSupport_->HasPersistentProcessEnded();
}

// The member bodies live in this source file, so other units can link only against pairings
// instantiated here.
template class RubyExporterTemplate<Vorel::NamedPipeIO, Vorel::RemoteInterface>;

namespace DO4RE {
// The pointer is const, the exporter is not. Its destructor runs at exit and, with a connection
// still open, may wait up to CloseDrainLimit for queued objects.
const std::unique_ptr<RubyExporter> gRubyExporter = std::make_unique<RubyExporter>();
} // namespace DO4RE
