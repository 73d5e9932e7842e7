#pragma once

#include <string>

namespace Vorel {

// What the server and render threads ask of the window. Every call comes from a worker thread,
// so an implementation hands its work to the main thread without waiting. Without a window there
// is no delegate at all.
class AppDelegate {
public:
    virtual ~AppDelegate() = default;
    virtual void ChangeStatusText(const std::wstring& text) = 0;
    // The frame buffer has new pixels; at most one redraw request is outstanding at a time.
    virtual void SetNeedsUpdate() = 0;
    // The render thread asks the application to quit (exit after saving).
    virtual void Terminate() = 0;
    // Called on the render thread when a render has completed.
    virtual void AutoSave() = 0;
};

} // namespace Vorel
