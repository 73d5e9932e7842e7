/*
 * Turns pointer moves and button events into the overlay's button pictures and into clicks. Motion
 * records what lies under the pointer, and the button methods rely on those flags for the overlay
 * instead of testing the position again, so a Motion for the current position has to come first.
 * An overlay button acts only when it was both pressed and released under the pointer. The canvas
 * mutex guards the pictures, and the click calls are made after these methods have released it.
 */
#include "app/MouseHandler.h"

#include "core/CanvasBase.h"

#include <mutex>

namespace Vorel::Canvas {

MouseHandler::MouseHandler(std::shared_ptr<CanvasBase> canvas)
    : internals_(std::make_shared<MouseHandlerInternals>()) {
    internals_->canvas = std::move(canvas);
}

MouseHandler::~MouseHandler() = default;

void MouseHandler::Motion(const Pixel::Position& p) {
    MouseHandlerInternals& in = *internals_;
    CanvasBase& canvas = *in.canvas;
    std::lock_guard<std::recursive_mutex> lock(canvas.Mutex());
    auto& images = canvas.overlayImages;
    // Everything goes back to the plain state first, so leaving the overlay or a button needs no
    // code of its own.
    in.overOverlay = in.overCloseButton = in.overDontShowButton = false;
    images.currentCloseButton = images.closeButton;
    images.currentDontShowButton = images.dontShowButton;
    if (canvas.GetPointInOverlay(p)) {
        in.overOverlay = true;
        if (canvas.GetPointInOverlayCloseButton(p)) {
            in.overCloseButton = true;
            images.currentCloseButton = images.closeButtonRollover;
        } else if (canvas.GetPointInOverlayDontShowButton(p)) {
            in.overDontShowButton = true;
            images.currentDontShowButton = images.dontShowButtonRollover;
        }
    }
    // A held button overrides the rollover picture: it looks clicked only while the pointer is
    // over it, and dragging off shows the plain picture, matching a release that would do nothing
    // there.
    if (in.closePressed)
        images.currentCloseButton =
            in.overCloseButton ? images.closeButtonClicked : images.closeButton;
    else if (in.dontShowPressed)
        images.currentDontShowButton =
            in.overDontShowButton ? images.dontShowButtonClicked : images.dontShowButton;
}

void MouseHandler::ButtonDown(const Pixel::Position& p) {
    MouseHandlerInternals& in = *internals_;
    CanvasBase& canvas = *in.canvas;
    std::unique_lock<std::recursive_mutex> lock(canvas.Mutex());
    auto& images = canvas.overlayImages;
    // The buttons come before the overlay and the overlay before the image, so a press on the
    // overlay does not reach the image beneath it.
    if (in.overCloseButton) {
        in.closePressed = true;
        images.currentCloseButton = images.closeButtonClicked;
    } else if (in.overDontShowButton) {
        in.dontShowPressed = true;
        images.currentDontShowButton = images.dontShowButtonClicked;
    } else if (in.overOverlay) {
        in.overlayPressed = true;
    } else if (const auto inImage = canvas.GetPointInImage(p)) {
        lock.unlock();  // the handler may take its time, and the render thread must not wait
        // An image click fires on the press; ButtonUp has no part in it.
        MainImageClicked(*inImage);
    }
}

void MouseHandler::ButtonUp(const Pixel::Position&) {
    MouseHandlerInternals& in = *internals_;
    CanvasBase& canvas = *in.canvas;
    auto& images = canvas.overlayImages;
    if (in.overCloseButton && in.closePressed) {
        std::lock_guard<std::recursive_mutex> lock(canvas.Mutex());
        images.overlay.reset();
    } else if (in.overDontShowButton && in.dontShowPressed) {
        {
            std::lock_guard<std::recursive_mutex> lock(canvas.Mutex());
            images.currentDontShowButton = images.dontShowButton;
        }
        // Called between two separate locks so that the handler does not hold up other users of
        // the canvas; the overlay is removed only after it has returned.
        OverlayDontShowAgainClicked();
        std::lock_guard<std::recursive_mutex> lock(canvas.Mutex());
        images.overlay.reset();
    } else if (in.overlayPressed) {
        // Unlike the buttons, a press on the overlay's body counts as a click wherever the pointer
        // is at the release.
        OverlayClicked();
    }
    // Each release forgets the press, even one that did nothing, so it cannot combine with a later
    // release.
    in.overlayPressed = in.closePressed = in.dontShowPressed = false;
}

} // namespace Vorel::Canvas
