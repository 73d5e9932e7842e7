#pragma once

#include "core/ElementColours.h"

#include <boost/signals2/connection.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Vorel {

class LocalInterfaceClient;
class NamedPipeIO;
class RendererInterface;

// A client's session, from its connection to its answer. The server thread serves it (Serve):
// it reads the client's objects, hands each batch to the render thread and, once EndOfData has
// been read, waits for the answer and writes it. The render thread tells the session what
// became of its render: EndOfData arms an answer for the next completed render, a save request
// holds the answer until the save was tried, and what stops the render (a cancel, a scene that
// cannot render, a failed render thread, the application's quit) releases the wait instead.
//
// The answer is 0 when the render completed, every save it asked for was written and nothing it
// asked for is missing; otherwise 1 and the reason (GetEndOfDataFailure). An exit after a save
// ends the application only once that save was tried, and the session is answered first.
class RenderSession {
public:
    RenderSession() = default;
    // Disconnects the answers still armed.
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    // On the server thread, once per connection: reads the session, hands its batches to edits
    // (app's adaptor, which posts them to the render thread), answers it, and returns
    // true; false when the client vanished or the read was cancelled before EndOfData, and then
    // nothing is answered. onEndOfData runs when EndOfData is read, before its batch can reach
    // the render thread. Transport errors propagate.
    bool Serve(NamedPipeIO& transport, LocalInterfaceClient& edits,
               const std::function<void()>& onEndOfData);

    // Applying EndOfData, on the render thread: the next render that completes answers, once.
    boost::signals2::connection ArmAnswer(RendererInterface& renderer);
    // After a batch is applied: an armed answer whose render cannot come (no camera, no commit,
    // a cancel) is released now rather than left hanging.
    void ReleaseIfNothingCanRender();
    // Applying CancelRender, on the render thread: until a commit or a cleared scene, a render
    // that cannot come is one that was cancelled.
    void NoteCancel();
    // Applying Commit or ClearScene, on the render thread.
    void ForgetCancel();
    // The answer of a session whose render a cancel stopped.
    static constexpr const char* CancelledReason = "The render was cancelled";

    // The save request, read and written on the render thread only. The element is accepted
    // for the command's sake; the whole image is saved.
    void SaveNextUpdateToFile(const std::wstring& path, Element element, bool exitAfter);
    // A save dropped before its render completed: its exit goes with it, or the next render
    // would quit. The session that asked learns why.
    void DropPendingSave(const std::string& why);
    bool saveNextUpdate = false;
    std::wstring nextUpdateFilename;
    bool exitAfterNextUpdate = false;

    // The end-of-data handshake. The state belongs to one session: ClearEndOfData forgets it
    // all, except a failed render thread, which no later session outlives.
    void ClearEndOfData();
    void NotifyEndOfDataApplied();
    // A reason given to a release names what stopped the render; the first one is kept.
    void ReleaseEndOfDataWait(const std::string& reason = std::string());
    void HoldEndOfDataForSave();
    // failure is empty when the image was written; the session keeps its first failure.
    void SettleImageSave(const std::string& failure);
    // Before each completed render says it is complete: what it could not deliver although it
    // was asked for (its global illumination failed), or nothing. The last render's word
    // counts, and a shortfall fails the answer even though the image is saved.
    void SetRenderShortfall(const std::string& shortfall);
    // What this session asked for was refused: its answer is a failure with the first reason,
    // whatever its render does.
    void FailSession(const std::string& reason);
    // On the render thread: the render this session waits for failed and will not come (it
    // could not get its memory). The armed answers and a pending save go; the session is
    // answered now with the reason, and the next session is served as usual.
    void FailRender(const std::string& reason);
    // No render will come again: this and every later session is answered at once with failure.
    void FailRenderThread(const std::string& failure);
    // Returns once the render completed and its saves were tried, or the wait was released;
    // true when the answer is a success.
    bool WaitForEndOfData();
    std::string GetEndOfDataFailure();

private:
    bool IsAnsweredWell() const;

    // Render thread only: answers armed and not yet run, and whether rendering is off because
    // of a cancel.
    std::vector<boost::signals2::connection> arms_;
    bool isCancelled_ = false;

    std::mutex mutex_;
    std::condition_variable condition_;
    bool released_ = false;
    bool applied_ = false;
    bool isSaveHeld_ = false;
    std::string releaseReason_;
    std::string saveFailure_;
    std::string renderShortfall_;
    std::string sessionFailure_;
    std::string threadFailure_;
};

} // namespace Vorel
