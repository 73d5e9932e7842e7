#pragma once

#include "app/MouseHandler.h"
#include "app/SoftCanvas.h"

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTabWidget;

namespace Vorel {

class FrameBuffer;
class Mac_KorvaneAppDelegate;

// What a click on an overlay's don't-show-again button calls; empty does nothing.
struct DontDisplayAgainOptions {
    std::function<void()> selector;

    void Clicked() const;
};

class ImageViewCanvasMouseHandler : public Canvas::MouseHandler {
public:
    ImageViewCanvasMouseHandler(std::shared_ptr<Canvas::CanvasBase> canvas,
                                Mac_KorvaneAppDelegate* appDelegate);

    void OverlayClicked() override;
    void OverlayDontShowAgainClicked() override;
    void MainImageClicked(const Pixel::Position& p) override;

    std::function<void()> dontShowAgainCallback;
    Mac_KorvaneAppDelegate* appDelegate;
};

struct ImageViewInternals {
    ImageViewInternals(const Colour& background, Mac_KorvaneAppDelegate* appDelegate);

    // Takes the overlay and the button pictures over into the canvas; the don't-show-again
    // button appears only when the options call something.
    void SetOverlay(std::shared_ptr<Image> overlay, DontDisplayAgainOptions options);

    std::shared_ptr<Canvas::SoftCanvas> canvas;
    std::shared_ptr<ImageViewCanvasMouseHandler> mouseHandler;
    // The window pixel buffer; the painted QImage wraps it without a copy.
    std::vector<std::uint32_t> windowPixels;
    DontDisplayAgainOptions dontDisplayAgainOptions;
    Canvas::CanvasBase::OverlayImages overlayImages;
};

// Shows a canvas: sizes it to the widget in device pixels (100 % is one image pixel per screen
// pixel), turns mouse and wheel events into pan, zoom and overlay actions, and paints the
// window pixels after each change. Until rendering starts it shows the splash picture instead,
// and a click there opens the web page.
class ImageView : public QWidget {
public:
    ImageView(QWidget* parent, Mac_KorvaneAppDelegate* app);
    ~ImageView() override;

    // The render view's canvas, published for the frame buffer's display images.
    void resetCanvas();
    void updateCanvasSize();
    void draw();
    void resetImage();
    std::uint32_t getWinWidth() const;
    std::uint32_t getWinHeight() const;

    void displaySplashImage(const QImage& picture);
    void renderingStarted();
    bool isDisplayingSplashScreen() const { return m_displayingSplashScreen; }
    const QImage& splashPicture() const { return splash_; }

    bool imageSaved() const { return m_imageSaved; }
    void setImageSaved(bool saved) { m_imageSaved = saved; }
    const QString& filename() const { return m_filename; }
    void setFilename(const QString& name) { m_filename = name; }
    const QString& initialTitle() const { return m_viewInitialTitle; }
    void setInitialTitle(const QString& title);
    void setTabViewPtr(QTabWidget* tabView) { m_tabViewPtr = tabView; }

    virtual void updateViewTitle();
    // Saves the picture to path; false with the reason logged when it cannot.
    virtual bool saveImageTo(const QString& path);

    // Encoded picture bytes; an undecodable picture is ignored.
    void setOverlay(const std::vector<std::uint8_t>& data);
    void setOverlay(const std::vector<std::uint8_t>& data, std::function<void()> dontDisplay);

    const std::shared_ptr<ImageViewInternals>& internals() const { return m_pImpl; }
    // The zoom as the tab labels show it, "%.0f" of the scale in per cent.
    QString zoomPercentText() const;
    // Fits the image to the view's present size and relabels the tab.
    void fitToWindow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    Mac_KorvaneAppDelegate* appptr;
    std::shared_ptr<ImageViewInternals> m_pImpl;
    QTabWidget* m_tabViewPtr = nullptr;

private:
    void setOverlayInternal(const std::vector<std::uint8_t>& data,
                            std::function<void()> dontDisplay);
    Pixel::Position getMousePosition(const QPointF& position) const;
    Canvas::ViewData ZoomView(const Pixel::Position& mouse) const;
    void EndWheelPan();
    void Guarded(const char* what, const std::function<void()>& action);

    QString m_filename;
    QString m_viewInitialTitle;
    bool m_displayingSplashScreen = false;
    bool m_imageSaved = false;
    QImage splash_;
    // The wheel pan in progress: its position, and the quiet time that ends it.
    std::optional<Vector2> wheelPanPosition_;
    QTimer wheelPanEnd_;
};

class SnapshotView : public ImageView {
public:
    SnapshotView(QTabWidget* tabView, Mac_KorvaneAppDelegate* app);

    void setSnapshotFromPixels(std::vector<std::uint32_t>& pixels, std::uint32_t width,
                               std::uint32_t height);
    void setSnapshotFromFrameBuffer(FrameBuffer& frameBuffer);
    // A file that cannot be loaded leaves the snapshot empty.
    void setSnapshotFromFile(const std::wstring& path);

    void updateViewTitle() override;
    bool saveImageTo(const QString& path) override;
};

} // namespace Vorel
