#pragma once

// The Qt side of the progress sheet. Only SketchUpModalDialog and the tests call it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace KorvaneRubyExtension {

struct SheetState;

enum class SheetHost {
    // No usable window system: the line on standard error.
    Presenter,
    // A QApplication runs on another thread (the host's, or the plug-in's own window thread).
    OtherThread,
    // The calling thread runs the QApplication: the modal loop must run its events.
    CallingThread,
};

// Decides where a sheet shows, starting the plug-in's own window thread when the process has no
// QApplication but a display setting. A bare QCoreApplication, a child of fork, a window system
// that could not start or only the offscreen fallback give the presenter.
SheetHost ChooseSheetHost();

// Window calls, queued to the QApplication's thread (run there at once for the calling thread).
void ShowSheet(const std::shared_ptr<SheetState>& state, SheetHost host);
void CloseSheet(const std::shared_ptr<SheetState>& state, SheetHost host);
void RefreshSheetProgress(const std::shared_ptr<SheetState>& state);
// The calling-thread host: runs its events for at most this long.
void ProcessSheetEvents(std::chrono::milliseconds slice);

// What a test sees of the one sheet on screen.
struct ShownSheet {
    std::string title;
    std::string text;
    bool hasProgressBar = false;
    int barValue = 0;
    int barWidth = 0;
    int barHeight = 0;
    bool isApplicationModal = false;
};
// Asks the window thread (waits for it; never call from it): the sheet on screen, if any, and
// how many are.
std::optional<ShownSheet> FindShownSheet(int* count = nullptr);
// Presses the shown sheet's Cancel button on the window thread; false when none is shown.
bool ClickCancelOnShownSheet();
// Waits (never on the window thread) until `condition` holds, checking it again each time the
// window thread shows or closes a sheet or moves a bar. A test waits for the change itself.
void WaitUntilSheets(const std::function<bool()>& condition);

} // namespace KorvaneRubyExtension
