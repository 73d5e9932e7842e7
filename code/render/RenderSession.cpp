#include "render/RenderSession.h"

#include "core/Logstream.h"
#include "interface/LocalInterface.h"
#include "interface/NamedPipeIO.h"
#include "interface/ProtocolObjects.h"
#include "interface/Serialize.h"
#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"
#include "interface/VorelServer.h"
#include "render/RendererInterface.h"
#include "scene/SceneGlobals.h"

#include <cstdint>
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

RenderSession::~RenderSession() {
    for (boost::signals2::connection& arm : arms_)
        arm.disconnect();
}

bool RenderSession::Serve(NamedPipeIO& transport, LocalInterfaceClient& edits,
                          const std::function<void()>& onEndOfData) {
    ClearEndOfData();
    LocalInterface batches(&edits);
    EndOfDataSink sink(batches, onEndOfData);
    VorelServer server(transport, transport.Input(), sink);
    if (!server.ReadAndExecuteCommands())
        return false;
    const bool isRendered = WaitForEndOfData();
    Answer(transport, isRendered ? std::string() : GetEndOfDataFailure());
    return true;
}

boost::signals2::connection RenderSession::ArmAnswer(RendererInterface& renderer) {
    // One answer for the next completed render, then the handler goes: a handler left connected
    // would answer the next session before its own render.
    auto self = std::make_shared<boost::signals2::connection>();
    *self = renderer.RegisterRenderCompleteHandler([this, self] {
        self->disconnect();
        NotifyEndOfDataApplied();
    });
    arms_.push_back(*self);
    return *self;
}

void RenderSession::ReleaseIfNothingCanRender() {
    for (auto arm = arms_.begin(); arm != arms_.end();)
        arm = arm->connected() ? std::next(arm) : arms_.erase(arm);
    if (arms_.empty() || Globals::CanRender())
        return;
    for (boost::signals2::connection& arm : arms_)
        arm.disconnect();
    arms_.clear();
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

void RenderSession::DropPendingSave(const std::string& why) {
    saveNextUpdate = false;
    exitAfterNextUpdate = false;
    Logstream::Out() << why << std::endl;
    SettleImageSave(why);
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
    for (boost::signals2::connection& arm : arms_)
        arm.disconnect();
    arms_.clear();
    // The save and its exit go with the render, or the next render would take them.
    if (saveNextUpdate) {
        saveNextUpdate = false;
        exitAfterNextUpdate = false;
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
