#include "render/RenderSession.h"

#include "core/Logstream.h"
#include "interface/LocalInterface.h"
#include "interface/NamedPipeIO.h"
#include "interface/ProtocolObjects.h"
#include "interface/Serialize.h"
#include "interface/StreamErrors.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"
#include "interface/VorelServer.h"
#include "render/RendererInterface.h"
#include "scene/SceneGlobals.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <utility>

namespace Vorel {

namespace {

// Passes a session's objects on, and says when its EndOfData arrives: before the batch that
// ends the session can reach the render thread, so that a quit which follows the render's
// start always finds the answer under way.
class EndOfDataSink final : public VorelInterface {
public:
    EndOfDataSink(VorelInterface& sink, const std::function<void()>& onEnd)
        : sink_(sink), onEnd_(onEnd) {}
    void Accept(std::shared_ptr<Interface::Subclassable> object) override {
        if (onEnd_ && dynamic_cast<const Interface::EndOfData*>(object.get()))
            onEnd_();
        sink_.Accept(std::move(object));
    }
    void PostChanges() override { sink_.PostChanges(); }

private:
    VorelInterface& sink_;
    const std::function<void()>& onEnd_;
};

// Zero answers a session whose render completed and whose image was saved, as every client
// expects. Any other outcome answers 1 followed by the reason as a protocol string, which a
// client that reads only the word never sees.
void Answer(NamedPipeIO& transport, std::string failure) {
    const std::int32_t word = failure.empty() ? 0 : 1;
    transport.Output().pack(&word, sizeof word);
    if (!failure.empty())
        serialize(transport.Output(), failure);
    transport.Flush();
}

} // namespace

// Marks the session open for its lifetime, so that an exit after a save waits for its answer;
// the answer, once under way, ends with the session at the latest.
class RenderSession::OpenSession {
public:
    explicit OpenSession(RenderSession& session) : session_(session) {
        const std::lock_guard<std::mutex> lock(session_.mutex_);
        session_.isOpen_ = true;
    }
    ~OpenSession() {
        {
            const std::lock_guard<std::mutex> lock(session_.mutex_);
            session_.isOpen_ = false;
            session_.isAnswering_ = false;
        }
        session_.closed_.notify_all();
    }
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;

private:
    RenderSession& session_;
};

RenderSession::~RenderSession() {
    DisconnectArms();
}

RenderSession::End RenderSession::Serve(NamedPipeIO& transport, LocalInterfaceClient& edits) {
    const OpenSession open(*this);
    End end = End::Dropped;
    try {
        end = ServeAndAnswer(transport, edits) ? End::Answered : End::ClientGone;
    } catch (const VorelIOException&) {
        end = End::TransportFailed;
    } catch (const Interface::StreamDesync&) {
        Logstream::Out() << "Session failed due to I/O desynchronisation, try restarting Korvane."
                         << std::endl;
    } catch (const UserCancelledException&) {
    } catch (const std::exception&) {
        Logstream::Out() << "Session failed due to an error, try restarting Korvane." << std::endl;
    }
    transport.DisconnectFromClient();
    return end;
}

// False when the client vanished or the read was cancelled before EndOfData: nothing is
// answered then. Transport errors propagate.
bool RenderSession::ServeAndAnswer(NamedPipeIO& transport, LocalInterfaceClient& edits) {
    ClearEndOfData();
    LocalInterface batches(&edits);
    const std::function<void()> onEndOfData = [this] { BeginAnswer(); };
    EndOfDataSink sink(batches, onEndOfData);
    VorelServer server(transport, transport.Input(), sink);
    if (!server.ReadAndExecuteCommands())
        return false;
    const bool isRendered = WaitForEndOfData();
    Answer(transport, isRendered ? std::string() : GetEndOfDataFailure());
    return true;
}

void RenderSession::BeginAnswer() {
    const std::lock_guard<std::mutex> lock(mutex_);
    isAnswering_ = true;
}

void RenderSession::ReleaseForQuit(std::chrono::seconds limit) {
    ReleaseEndOfDataWait("Korvane is quitting");
    std::unique_lock<std::mutex> lock(mutex_);
    closed_.wait_for(lock, limit, [this] { return !isAnswering_; });
}

void RenderSession::WaitUntilClosed(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_.wait_for(lock, limit, [this] { return !isOpen_; });
}

void RenderSession::ArmAnswer(RendererInterface& renderer) {
    // One answer for the next completed render, then the handler goes: a handler left connected
    // would answer the next session before its own render.
    auto self = std::make_shared<boost::signals2::connection>();
    *self = renderer.RegisterRenderCompleteHandler([this, self] {
        self->disconnect();
        NotifyEndOfDataApplied();
    });
    arms_.push_back(*self);
}

void RenderSession::DisconnectArms() {
    for (boost::signals2::connection& arm : arms_)
        arm.disconnect();
    arms_.clear();
}

void RenderSession::ReleaseIfNothingCanRender() {
    for (auto arm = arms_.begin(); arm != arms_.end();)
        arm = arm->connected() ? std::next(arm) : arms_.erase(arm);
    if (arms_.empty() || Globals::CanRender())
        return;
    DisconnectArms();
    Logstream::Out() << "Nothing can be rendered, so the end of the session is answered now"
                     << std::endl;
    if (Globals::GetActiveCamera() == nullptr)
        ReleaseEndOfDataWait("Nothing can be rendered: the scene has no camera");
    else if (isCancelled_)
        ReleaseEndOfDataWait(CancelledReason);
    else
        ReleaseEndOfDataWait("Nothing can be rendered: the scene was not committed");
}

void RenderSession::NoteCancel() {
    isCancelled_ = true;
}

void RenderSession::ForgetCancel() {
    isCancelled_ = false;
}

void RenderSession::SaveNextUpdateToFile(const std::wstring& path, Element, bool exitAfter) {
    saveNextUpdate = true;
    nextUpdateFilename = path;
    exitAfterNextUpdate = exitAfter;
}

std::wstring RenderSession::TakePendingSave() {
    saveNextUpdate = false;
    return nextUpdateFilename;
}

void RenderSession::DropPendingSave(const std::string& why) {
    if (!saveNextUpdate)
        return;
    ForgetPendingSave();
    Logstream::Out() << why << std::endl;
    SettleImageSave(why);
}

void RenderSession::ForgetPendingSave() {
    saveNextUpdate = false;
    exitAfterNextUpdate = false;
}

void RenderSession::ClearEndOfData() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = false;
    applied_ = false;
    isSaveHeld_ = false;
    releaseReason_.clear();
    saveFailure_.clear();
    renderShortfall_.clear();
    sessionFailure_.clear();
}

void RenderSession::NotifyEndOfDataApplied() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        applied_ = true;
    }
    condition_.notify_all();
}

void RenderSession::ReleaseEndOfDataWait(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        if (releaseReason_.empty())
            releaseReason_ = reason;
    }
    condition_.notify_all();
}

void RenderSession::HoldEndOfDataForSave() {
    std::lock_guard<std::mutex> lock(mutex_);
    isSaveHeld_ = true;
}

void RenderSession::SettleImageSave(const std::string& failure) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!isSaveHeld_)
            return;
        isSaveHeld_ = false;
        if (saveFailure_.empty())
            saveFailure_ = failure;
    }
    condition_.notify_all();
}

void RenderSession::SetRenderShortfall(const std::string& shortfall) {
    std::lock_guard<std::mutex> lock(mutex_);
    renderShortfall_ = shortfall;
}

void RenderSession::FailSession(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sessionFailure_.empty())
        sessionFailure_ = reason;
}

void RenderSession::FailRender(const std::string& reason) {
    DisconnectArms();
    // The save and its exit go with the render, or the next render would take them.
    if (saveNextUpdate) {
        ForgetPendingSave();
        SettleImageSave(reason);
    }
    ReleaseEndOfDataWait(reason);
}

void RenderSession::FailRenderThread(const std::string& failure) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threadFailure_ = failure;
    }
    condition_.notify_all();
}

// Under the lock.
bool RenderSession::IsAnsweredWell() const {
    return threadFailure_.empty() && applied_ && !isSaveHeld_ && saveFailure_.empty() &&
           renderShortfall_.empty() && sessionFailure_.empty();
}

bool RenderSession::WaitForEndOfData() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] {
        return !threadFailure_.empty() || released_ || (applied_ && !isSaveHeld_);
    });
    return IsAnsweredWell();
}

std::string RenderSession::GetEndOfDataFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IsAnsweredWell())
        return std::string();
    if (!threadFailure_.empty())
        return threadFailure_;
    if (!sessionFailure_.empty())
        return sessionFailure_;
    // What stopped the render explains a save that never came; a render that came explains
    // itself through its save.
    if (!applied_ && !releaseReason_.empty())
        return releaseReason_;
    if (!saveFailure_.empty())
        return saveFailure_;
    // Only the render that was waited for speaks for the session.
    if (applied_ && !renderShortfall_.empty())
        return renderShortfall_;
    if (!releaseReason_.empty())
        return releaseReason_;
    return "The render did not complete";
}

} // namespace Vorel
