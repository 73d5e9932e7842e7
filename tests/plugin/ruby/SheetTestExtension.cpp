// A test-only extension for the download tests: a download as SaveFileFromURL does it, with a
// user who presses the progress sheet's Cancel button once it shows, and a download whose thread
// is held until it is cancelled. Neither is something a script can do itself.

#include "core/URLFetchTestHooks.h"
#include "plugin/FileDownload.h"
#include "plugin/PluginExit.h"
#include "plugin/QtSheetHost.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubySaveFileFromURL.h"
#include "plugin/RubyValues.h"

#include <ruby.h>
#include <ruby/thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace KorvaneRubyExtension;

namespace {

// The user waits for the sheet and presses Cancel.
void PressCancelWhenShown() {
    WaitUntilSheets([] { return FindShownSheet().has_value(); });
    ClickCancelOnShownSheet();
}

VALUE SaveWithCancelClick(VALUE, VALUE destination, VALUE url) {
    return RunModuleFunction("save_with_cancel_click", [destination, url] {
        const std::string path = PathFromRuby(destination);
        const std::string address = StringFromRuby(url);
        std::thread user(PressCancelWhenShown);
        try {
            SaveFileFromURL(path, address);
        } catch (const RubyJump&) {
            user.join();
            throw;
        } catch (...) {
            user.join();
            throw DownloadFailure(std::current_exception());
        }
        user.join();
        return Qnil;
    });
}

// The next download thread to reach its wait is held there until its download is cancelled, so
// the bytes that arrive meanwhile are still unread when it closes its connection: what a loaded
// machine does when the cancel comes before the download thread has run again. The bounds only
// end a broken test.
constexpr auto HoldLimit = std::chrono::seconds(120);

struct DownloadHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool isArmed = false;
    bool isHeld = false;
    bool isWaitInterrupted = false;
};

DownloadHold& Hold() {
    static DownloadHold hold;
    return hold;
}

// The cancel sets the download's flag before this runs, so a waiter that checks the flag under
// the hold's lock cannot miss it.
void WakeTheHold() {
    { std::lock_guard<std::mutex> lock(Hold().mutex); }
    Hold().changed.notify_all();
}

void HoldUntilCancelled(const std::atomic<bool>& isCancelled) {
    DownloadHold& hold = Hold();
    std::unique_lock<std::mutex> lock(hold.mutex);
    if (!hold.isArmed)
        return;
    hold.isArmed = false;
    hold.isHeld = true;
    hold.changed.notify_all();
    hold.changed.wait_for(lock, HoldLimit, [&] { return isCancelled.load(); });
}

// These two stay outside the plug-in lock, which the held download's own call holds.
VALUE HoldDownloadUntilCancelled(VALUE) {
    {
        std::lock_guard<std::mutex> lock(Hold().mutex);
        Hold().isArmed = true;
        Hold().isHeld = false;
        Hold().isWaitInterrupted = false;
    }
    Vorel::URLFetchTestHooks::afterCancel.store(&WakeTheHold);
    Vorel::URLFetchTestHooks::beforeDownloadWaits.store(&HoldUntilCancelled);
    return Qnil;
}

void* WaitForTheHold(void*) {
    DownloadHold& hold = Hold();
    std::unique_lock<std::mutex> lock(hold.mutex);
    hold.changed.wait_for(lock, HoldLimit, [&] { return hold.isHeld || hold.isWaitInterrupted; });
    return nullptr;
}

void InterruptTheWait(void*) {
    {
        std::lock_guard<std::mutex> lock(Hold().mutex);
        Hold().isWaitInterrupted = true;
    }
    Hold().changed.notify_all();
}

VALUE WaitUntilDownloadHeld(VALUE) {
    rb_thread_call_without_gvl(&WaitForTheHold, nullptr, &InterruptTheWait, nullptr);
    bool isHeld = false;
    {
        std::lock_guard<std::mutex> lock(Hold().mutex);
        isHeld = Hold().isHeld;
    }
    return isHeld ? Qtrue : Qfalse;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void Init_KorvaneSheetTest() {
    const VALUE module = rb_define_module("KorvaneSheetTest");
    rb_define_singleton_method(module, "save_with_cancel_click", SaveWithCancelClick, 2);
    // The module function itself: each extension links its own hidden copy of the download
    // code, and only this copy's download thread can be held.
    DO4RE::InitialiseSaveFileFromURL(module);
    rb_define_singleton_method(module, "hold_download_until_cancelled", HoldDownloadUntilCancelled,
                               0);
    rb_define_singleton_method(module, "wait_until_download_held", WaitUntilDownloadHeld, 0);
    // What the real module's end procedure does; a test runner that runs its tests in at_exit
    // runs them after the end procedures, so the test calls it itself.
    rb_define_singleton_method(
        module, "run_exit_steps",
        [](VALUE) {
            RunExitSteps();
            return Qnil;
        },
        0);
}
