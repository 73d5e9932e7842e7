#pragma once

#include "core/Pixel.h"

#include <memory>

namespace Vorel::Canvas {

class CanvasBase;

// Turns window mouse events into canvas actions: hovering and pressing the overlay's buttons,
// clicking the overlay, clicking the image. The view calls Motion before each button event, so
// the hover flags describe where the pointer is now.
class MouseHandler {
public:
    struct MouseHandlerInternals {
        std::shared_ptr<CanvasBase> canvas;
        bool overlayPressed = false;
        bool closePressed = false;
        bool dontShowPressed = false;
        bool overOverlay = false;
        bool overCloseButton = false;
        bool overDontShowButton = false;
    };

    explicit MouseHandler(std::shared_ptr<CanvasBase> canvas);
    virtual ~MouseHandler();

    virtual void OverlayClicked() = 0;
    virtual void OverlayDontShowAgainClicked() = 0;
    virtual void MainImageClicked(const Pixel::Position& p) = 0;

    void Motion(const Pixel::Position& p);
    void ButtonDown(const Pixel::Position& p);
    void ButtonUp(const Pixel::Position& p);

    const MouseHandlerInternals& Internals() const { return *internals_; }

private:
    std::shared_ptr<MouseHandlerInternals> internals_;
};

} // namespace Vorel::Canvas
