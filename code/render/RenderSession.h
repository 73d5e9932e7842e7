#pragma once

#include "core/ElementColours.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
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
    // How the session of a connection ended.
    enum class End {
        Answered,
        // The client vanished, or the read was cancelled, before EndOfData: nothing is answered.
        ClientGone,
        // The transport failed under the session; the caller says so where someone reads it.
        TransportFailed,
        // Otherwise without an answer: a cancel cut it off, or it failed (a desynchronised
        // stream, an error), which is logged here.
        Dropped,
    };

    RenderSession() = default;
    // Disconnects the answers still armed.
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    // On the server thread, once per connection: reads the session, hands its batches to edits
    // (app's adaptor, which posts them to the render thread), answers it and disconnects the
    // client. Nothing is thrown: the top of the server thread's loop is here.
    End Serve(NamedPipeIO& transport, LocalInterfaceClient& edits);

    // The quit order, before the transport's cancel: the session's wait is released, and a
    // session whose answer is under way is let finish it (at most the limit), since the cancel
    // would close its connection under the answer.
    void ReleaseForQuit(std::chrono::seconds limit);
    // Before an exit after a save: waits until the session that asked for it has been answered
    // and closed (at most the limit).
    void WaitUntilClosed(std::chrono::seconds limit);

    // Applying EndOfData, on the render thread: the next render that completes answers, once.
    void ArmAnswer(RendererInterface& renderer);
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

    // The save request, on the render thread only. The element is accepted for the command's
    // sake; the whole image is saved.
    void SaveNextUpdateToFile(const std::wstring& path, Element element, bool exitAfter);
    // While a save is pending, ordinary changes wait for the render it saves.
    bool IsSavePending() const { return saveNextUpdate; }
    // Whether the application ends once the render that takes the save completes.
    bool IsExitAfterSave() const { return exitAfterNextUpdate; }
    // The completed render takes the pending save: its path, for the caller to write and then
    // settle (SettleImageSave).
    std::wstring TakePendingSave();
    // A pending save dropped before its render completed: its exit goes with it, or the next
    // render would quit. The session that asked learns why. Nothing when no save is pending.
    void DropPendingSave(const std::string& why);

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
    class OpenSession;

    bool ServeAndAnswer(NamedPipeIO& transport, LocalInterfaceClient& edits);
    // On the server thread, when the session's EndOfData arrives.
    void BeginAnswer();
    void DisconnectArms();
    void ForgetPendingSave();
    bool IsAnsweredWell() const;

    // Render thread only: answers armed and not yet run, whether rendering is off because of a
    // cancel, and the save request.
    std::vector<boost::signals2::connection> arms_;
    bool isCancelled_ = false;
    bool saveNextUpdate = false;
    std::wstring nextUpdateFilename;
    bool exitAfterNextUpdate = false;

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
    // From a connection until its session has ended, and from its EndOfData until then: an
    // exit after a save waits for the first, the quit order's cancel for the second.
    std::condition_variable closed_;
    bool isOpen_ = false;
    bool isAnswering_ = false;
};

} // namespace Vorel
