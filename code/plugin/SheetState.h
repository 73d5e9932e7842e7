#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

namespace KorvaneRubyExtension {

// What the progress sheet's three parties share: the thread that waits in the modal loop, the
// task thread that reports progress and the end, and the window's thread. Each posted window
// call holds the state by a shared pointer, so one still queued when the sheet is gone acts on
// a live object.
struct SheetState {
    SheetState(std::string sheetTitle, std::string sheetText, bool withProgressBar)
        : title(std::move(sheetTitle)), text(std::move(sheetText)),
          hasProgressBar(withProgressBar) {}

    const std::string title;
    const std::string text;
    const bool hasProgressBar;

    std::mutex mutex;
    std::condition_variable changed;
    int progress = 0;
    // A window update is queued and will read the latest progress: one is enough.
    bool isRefreshPosted = false;
    // The window side is in use: updates and the end go to it.
    bool isOnWindow = false;
    bool isShowRequested = false;
    bool isEnded = false;
    bool isCancelled = false;
    // The waiting thread was interrupted (its interpreter's Ctrl-C).
    bool isWaitInterrupted = false;
};

} // namespace KorvaneRubyExtension
