/*
 * Shows a canvas in a Qt widget and turns input into changes to it. Mouse and wheel positions are
 * converted to device pixels and passed to the canvas or its mouse handler; draw() then has the
 * canvas render into windowPixels and schedules a repaint, and paintEvent wraps that buffer in a
 * QImage. The canvas must know the widget's size before it draws, and the buffer must match the
 * canvas's window size before it is painted. While the splash flag is set, the input handlers
 * leave the canvas alone. SnapshotView puts finished pixels into its canvas and reads them back
 * from there to save them.
 */
#include "app/ImageView.h"

#include "app/Mac_KorvaneAppDelegate.h"
#include "app/OwnPictures.h"
#include "core/ColourCorrectionManager.h"
#include "core/Globals.h"
#include "core/Image.h"
#include "core/Logstream.h"
#include "core/SaveImageToFile.h"
#include "render/FillPixelsFrom2DFunction.h"
#include "render/FrameBuffer.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTabWidget>
#include <QWheelEvent>

#include <cmath>
#include <exception>
#include <mutex>
#include <utility>

namespace Vorel {

namespace {

using CanvasLock = std::lock_guard<std::recursive_mutex>;

// Draws into the view's window pixels; the paint event shows them.
class DeviceContextQImage : public Canvas::DeviceContext {
public:
    // Holds references to both arguments, so it must not outlive them; draw() creates one on the
    // stack for a single Draw call.
    DeviceContextQImage(QWidget& view, std::vector<std::uint32_t>& pixels)
        : view_(view), pixels_(pixels) {}
    std::vector<std::uint32_t>& WindowPixels() override { return pixels_; }
    // Shows nothing by itself: update() queues a repaint, and paintEvent reads the pixels later,
    // from the event loop.
    void Render(std::uint32_t, std::uint32_t) override { view_.update(); }

private:
    QWidget& view_;
    std::vector<std::uint32_t>& pixels_;
};

// Rounds down, so 801 logical pixels at ratio 1.5 give 1201 and not a partly visible 1202nd. The
// lower bound of zero keeps a negative size from being converted to unsigned.
std::uint32_t DevicePixels(int logical, qreal ratio) {
    return std::uint32_t(std::max(0.0, std::floor(logical * ratio)));
}

// A notch of an ordinary wheel pans this many device pixels.
constexpr int PixelsPerNotch = 30;

} // namespace

void DontDisplayAgainOptions::Clicked() const {
    if (selector)
        selector();
}

ImageViewCanvasMouseHandler::ImageViewCanvasMouseHandler(std::shared_ptr<Canvas::CanvasBase> canvas,
                                                         Mac_KorvaneAppDelegate* delegate)
    : MouseHandler(std::move(canvas)), appDelegate(delegate) {}

void ImageViewCanvasMouseHandler::OverlayClicked() {
    if (appDelegate)
        appDelegate->openDefaultWebPage();
}

void ImageViewCanvasMouseHandler::OverlayDontShowAgainClicked() {
    // Empty until an overlay with options is set; then there is nothing to call.
    if (dontShowAgainCallback)
        dontShowAgainCallback();
}

void ImageViewCanvasMouseHandler::MainImageClicked(const Pixel::Position&) {}

// The handler is built from the canvas, so canvas has to stay declared before mouseHandler in the
// struct: members are initialised in declaration order.
ImageViewInternals::ImageViewInternals(const Colour& background, Mac_KorvaneAppDelegate* delegate)
    : canvas(std::make_shared<Canvas::SoftCanvas>(background)),
      mouseHandler(std::make_shared<ImageViewCanvasMouseHandler>(canvas, delegate)) {}

void ImageViewInternals::SetOverlay(std::shared_ptr<Image> overlay,
                                    DontDisplayAgainOptions options) {
    dontDisplayAgainOptions = std::move(options);
    overlayImages.overlay = std::move(overlay);
    overlayImages.inset = 10;
    overlayImages.closeButton = OwnButtonPicture("overlayCloseButton");
    overlayImages.closeButtonRollover = OwnButtonPicture("overlayCloseButtonRollover");
    overlayImages.closeButtonClicked = OwnButtonPicture("overlayCloseButtonClicked");
    if (dontDisplayAgainOptions.selector) {
        // The callback captures its own copy of the options, so it does not depend on this object
        // or on a later change to the stored options.
        const DontDisplayAgainOptions stored = dontDisplayAgainOptions;
        mouseHandler->dontShowAgainCallback = [stored] { stored.Clicked(); };
        overlayImages.dontShowButton = OwnButtonPicture("overlayDontShowMessageButton");
        overlayImages.dontShowButtonRollover =
            OwnButtonPicture("overlayDontShowMessageButtonRollover");
        overlayImages.dontShowButtonClicked =
            OwnButtonPicture("overlayDontShowMessageButtonClicked");
    }
    // The pictures are gathered without the lock and handed over under it, so code that holds the
    // canvas mutex sees the new overlay together with its current buttons, not a half-copied set.
    CanvasLock lock(canvas->Mutex());
    Canvas::CanvasBase::OverlayImages& target = canvas->overlayImages;
    target = overlayImages;
    // A new overlay starts with the buttons in their normal state, neither hovered nor pressed.
    target.currentCloseButton = target.closeButton;
    target.currentDontShowButton = target.dontShowButton;
}

ImageView::ImageView(QWidget* parent, Mac_KorvaneAppDelegate* app)
    : QWidget(parent), appptr(app),
      m_pImpl(std::make_shared<ImageViewInternals>(Colour(0.5f, 0.5f, 0.5f, 1.0f), app)) {
    // Qt no longer clears the background with this attribute, so each branch of paintEvent has to
    // cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The timer fires once, 200 ms after its latest start, and ends a wheel pan. Passing this as
    // the context drops the connection when the view is destroyed.
    wheelPanEnd_.setSingleShot(true);
    wheelPanEnd_.setInterval(200);
    QObject::connect(&wheelPanEnd_, &QTimer::timeout, this,
                     [this] { Guarded("Ending a pan", [this] { EndWheelPan(); }); });
}

ImageView::~ImageView() = default;

// Keeps a std::exception thrown by the action from escaping into Qt's event loop. The action is
// abandoned where it threw, so a draw() at its end does not happen.
void ImageView::Guarded(const char* what, const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        Logstream::Out() << what << " failed: " << error.what() << std::endl;
    }
}

void ImageView::resetCanvas() {
    // Replaces the internals as a whole: the mouse handler, window pixels and overlay go along
    // with the old canvas, and a caller that kept an earlier internals() pointer still refers to
    // the old set.
    m_pImpl = std::make_shared<ImageViewInternals>(Colour(0.0f, 0.0f, 0.0f, 0.1f), appptr);
    Globals::SetCanvas(m_pImpl->canvas);
    // The new canvas has not been told the window size yet, so this has to come before the next
    // draw.
    updateCanvasSize();
}

void ImageView::updateCanvasSize() {
    const qreal ratio = devicePixelRatioF();
    Canvas::ViewData view;
    // A widget of 800 by 600 at ratio 2 becomes a window of 1600 by 1200 device pixels.
    view.view = Pixel::Region(0, 0, DevicePixels(width(), ratio), DevicePixels(height(), ratio));
    view.mousePosition = Pixel::Position(0, 0);
    m_pImpl->canvas->UpdateWindowSize(view);
}

std::uint32_t ImageView::getWinWidth() const {
    CanvasLock lock(m_pImpl->canvas->Mutex());
    return m_pImpl->canvas->windowWidth;
}

std::uint32_t ImageView::getWinHeight() const {
    CanvasLock lock(m_pImpl->canvas->Mutex());
    return m_pImpl->canvas->windowHeight;
}

void ImageView::resetImage() {
    const std::size_t words = std::size_t(getWinWidth()) * getWinHeight();
    // The buffer is reallocated and zeroed when the word count changes; otherwise the previous
    // frame's words stay in place for the next draw.
    if (m_pImpl->windowPixels.size() != words)
        m_pImpl->windowPixels.assign(words, 0u);
}

void ImageView::draw() {
    // Sizes the buffer to the canvas window first, because the canvas renders into it through the
    // context.
    resetImage();
    DeviceContextQImage context(*this, m_pImpl->windowPixels);
    m_pImpl->canvas->Draw(context);
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_displayingSplashScreen) {
        painter.fillRect(rect(), QColor(20, 20, 20));
        if (!splash_.isNull()) {
            const QSizeF size = splash_.deviceIndependentSize();
            painter.drawImage(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                              splash_);
        }
        return;
    }
    const std::uint32_t w = getWinWidth(), h = getWinHeight();
    std::vector<std::uint32_t>& pixels = m_pImpl->windowPixels;
    // The canvas window can change without a draw, as when fitToWindow runs behind the splash
    // picture. Wrapping a buffer that is too small would make QImage read past its end, so grey is
    // shown until the next draw.
    if (w == 0 || h == 0 || pixels.size() != std::size_t(w) * h) {
        painter.fillRect(rect(), QColor(128, 128, 128));
        return;
    }
    // Each word R | G<<8 | B<<16 | A<<24 is the bytes R, G, B, A in memory on this
    // little-endian target, which is what RGBA8888 reads: the image wraps the buffer as it is.
    QImage picture(reinterpret_cast<const uchar*>(pixels.data()), int(w), int(h), int(w) * 4,
                   QImage::Format_RGBA8888);
    // Makes one buffer pixel cover one screen pixel: at ratio 2 a picture 1600 wide takes up 800
    // logical units.
    picture.setDevicePixelRatio(devicePixelRatioF());
    // Covers the strip at the right or bottom edge that rounding down in DevicePixels can leave.
    painter.fillRect(rect(), Qt::black);
    painter.drawImage(QPointF(0, 0), picture);
}

void ImageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Guarded("Resizing the view", [this] {
        // Done behind the splash picture too, so the canvas has the right size when rendering
        // starts.
        updateCanvasSize();
        if (!m_displayingSplashScreen)
            draw();
    });
}

void ImageView::displaySplashImage(const QImage& picture) {
    splash_ = picture;
    m_displayingSplashScreen = true;
    update();
}

void ImageView::renderingStarted() {
    m_displayingSplashScreen = false;
    update();
}

void ImageView::setInitialTitle(const QString& title) {
    m_viewInitialTitle = title;
    updateViewTitle();
}

// A scale of 0.5 gives "50"; the per cent sign is left to the code that builds the label.
QString ImageView::zoomPercentText() const {
    return QString::asprintf("%.0f", double(m_pImpl->canvas->GetScale()) * 100.0);
}

void ImageView::fitToWindow() {
    updateCanvasSize();
    // Needs the size set just before, and the title is updated afterwards because it shows the new
    // scale.
    m_pImpl->canvas->ZoomToFitWindow();
    updateViewTitle();
    if (!m_displayingSplashScreen)
        draw();
}

void ImageView::updateViewTitle() {
    if (appptr)
        appptr->updateMainViewTitle(zoomPercentText());
}

bool ImageView::saveImageTo(const QString& path) {
    return appptr && appptr->saveRenderImage(path);
}

void ImageView::setOverlay(const std::vector<std::uint8_t>& data) {
    setOverlayInternal(data, {});
}

void ImageView::setOverlay(const std::vector<std::uint8_t>& data,
                           std::function<void()> dontDisplay) {
    setOverlayInternal(data, std::move(dontDisplay));
}

void ImageView::setOverlayInternal(const std::vector<std::uint8_t>& data,
                                   std::function<void()> dontDisplay) {
    auto picture = std::make_shared<Image>();
    const std::vector<unsigned char> bytes(data.begin(), data.end());
    // On a failed decode the function returns before touching the canvas, so an earlier overlay
    // stays.
    if (!picture->Load(bytes, nullptr) || !picture->IsValid())
        return;
    DontDisplayAgainOptions options;
    options.selector = std::move(dontDisplay);
    m_pImpl->SetOverlay(std::move(picture), std::move(options));
    // Behind the splash picture the overlay is merely stored; it reaches the window with the first
    // draw after rendering starts.
    if (!m_displayingSplashScreen)
        draw();
}

// Converts logical to device pixels, the unit of the canvas window. During a drag the pointer can
// leave the widget, so negative values are clamped before the unsigned conversion: (-3, 10.5) at
// ratio 2 becomes (0, 21).
Pixel::Position ImageView::getMousePosition(const QPointF& position) const {
    const qreal ratio = devicePixelRatioF();
    return Pixel::Position(std::uint64_t(std::max(0.0, position.x() * ratio)),
                           std::uint64_t(std::max(0.0, position.y() * ratio)));
}

Canvas::ViewData ImageView::ZoomView(const Pixel::Position& mouse) const {
    Canvas::ViewData view;
    view.view = Pixel::Region(0, 0, getWinWidth(), getWinHeight());
    view.mousePosition = mouse;
    return view;
}

// Reached from the quiet timer, from a scroll-end event and from an event without movement.
// Stopping the timer keeps an old deadline from cutting off a later pan, and a call with no pan in
// progress changes nothing else.
void ImageView::EndWheelPan() {
    wheelPanEnd_.stop();
    if (!wheelPanPosition_)
        return;
    m_pImpl->canvas->MousePan(false, *wheelPanPosition_);
    wheelPanPosition_.reset();
    updateCanvasSize();
    draw();
}

void ImageView::wheelEvent(QWheelEvent* event) {
    // Accepted even behind the splash picture, so the event does not travel on to the parent
    // widget.
    event->accept();
    if (m_displayingSplashScreen)
        return;
    Guarded("Scrolling", [this, event] {
        const Pixel::Position mouse = getMousePosition(event->position());
        Canvas::CanvasBase& canvas = *m_pImpl->canvas;
        if (event->modifiers() & Qt::ControlModifier) {
            // The sign alone matters: one event is one zoom step, however large its delta.
            const int delta = event->angleDelta().y();
            if (delta > 0)
                canvas.ZoomIn(ZoomView(mouse));
            else if (delta < 0)
                canvas.ZoomOut(ZoomView(mouse));
            updateViewTitle();
        } else if (event->phase() == Qt::ScrollEnd) {
            EndWheelPan();
            return;
        } else {
            // Pixel deltas are used as they come. Otherwise the angle is converted, at 120 units
            // to a notch: 60 units give 60 * 30 / 120 = 15 pixels.
            QPointF delta = event->pixelDelta();
            if (delta.isNull())
                delta = QPointF(event->angleDelta()) * (PixelsPerNotch / 120.0);
            if (delta.isNull()) {
                EndWheelPan();
                return;
            }
            // A wheel pan is played to the canvas as a drag. It starts at the real pointer
            // position and then moves a virtual one, so successive events add up although the
            // mouse stands still.
            if (!wheelPanPosition_)
                wheelPanPosition_ = Vector2(float(mouse.x), float(mouse.y));
            const float scale = canvas.GetScale();
            // The step grows with the zoom: at scale 2, a delta of 30 moves the virtual position
            // by 60.
            wheelPanPosition_->x += float(delta.x()) * scale;
            wheelPanPosition_->y += float(delta.y()) * scale;
            canvas.MousePan(true, *wheelPanPosition_);
            // Wheels without phases never say when they stop: a quiet spell ends the pan.
            wheelPanEnd_.start();
        }
        updateCanvasSize();
        draw();
    });
}

void ImageView::mousePressEvent(QMouseEvent* event) {
    if (m_displayingSplashScreen)
        return;
    Guarded("A click", [this, event] {
        const Pixel::Position p = getMousePosition(event->position());
        // The handler gets the position before the button, for whichever button was pressed; the
        // press itself is passed on for the left one alone.
        m_pImpl->mouseHandler->Motion(p);
        if (event->button() == Qt::LeftButton)
            m_pImpl->mouseHandler->ButtonDown(p);
        draw();
    });
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
    if (m_displayingSplashScreen)
        return;
    Guarded("A drag", [this, event] {
        const Pixel::Position p = getMousePosition(event->position());
        // A move without the left button is reported as well, with false, so the canvas does not
        // treat it as a drag.
        m_pImpl->canvas->MousePan(bool(event->buttons() & Qt::LeftButton),
                                  Vector2(float(p.x), float(p.y)));
        draw();
    });
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_displayingSplashScreen) {
        if (appptr)
            Guarded("Opening the web page", [this] { appptr->openDefaultWebPage(); });
        return;
    }
    Guarded("A click", [this, event] {
        const Pixel::Position p = getMousePosition(event->position());
        // A release is never a drag: it ends any pan.
        m_pImpl->canvas->MousePan(false, Vector2(float(p.x), float(p.y)));
        // Follows the end of the pan and precedes ButtonUp, so the handler has the release
        // position when the button comes up.
        m_pImpl->mouseHandler->Motion(p);
        if (event->button() == Qt::LeftButton)
            m_pImpl->mouseHandler->ButtonUp(p);
        draw();
    });
}

SnapshotView::SnapshotView(QTabWidget* tabView, Mac_KorvaneAppDelegate* app)
    : ImageView(tabView, app) {
    // The frame of the tab pages, so that the first fit sees the size it will be shown at.
    if (QWidget* page = tabView->currentWidget())
        resize(page->size());
    setTabViewPtr(tabView);
}

void SnapshotView::setSnapshotFromPixels(std::vector<std::uint32_t>& pixels, std::uint32_t width,
                                         std::uint32_t height) {
    // The order matters: fitting needs both the image size set here and the window size set next,
    // and draw() then uses the resulting zoom. The splash flag is cleared last, once there is a
    // frame to paint.
    m_pImpl->canvas->Update(pixels, Pixel::Region(0, 0, width, height));
    updateCanvasSize();
    m_pImpl->canvas->ZoomToFitWindow();
    draw();
    renderingStarted();
}

void SnapshotView::setSnapshotFromFrameBuffer(FrameBuffer& frameBuffer) {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels = frameBuffer.MakeSnapshotImage(width, height);
    setSnapshotFromPixels(pixels, std::uint32_t(width), std::uint32_t(height));
}

void SnapshotView::setSnapshotFromFile(const std::wstring& path) {
    Image image;
    {
        // The colour manager is used under its lock, which the getter takes as an argument. The
        // scope ends before the pixel conversion, so the lock is held for the load alone.
        const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
        image.Load(path, &Globals::GetColourManager(lock));
    }
    std::vector<std::uint32_t> pixels;
    // An image that failed to load counts as 0 by 0.
    const std::uint32_t width = image.IsValid() ? image.GetWidth() : 0;
    const std::uint32_t height = image.IsValid() ? image.GetHeight() : 0;
    FillPixelsFrom2DFunction(pixels, width, height, [&image](std::uint64_t x, std::uint64_t y) {
        return image(std::uint32_t(x), std::uint32_t(y));
    });
    setSnapshotFromPixels(pixels, width, height);
}

void SnapshotView::updateViewTitle() {
    if (!m_tabViewPtr)
        return;
    // indexOf gives -1 while the view is not yet a tab page, and the title is then left alone. No
    // space is inserted: the initial title "A" at scale 0.5 becomes "A(50%)".
    const int index = m_tabViewPtr->indexOf(this);
    if (index >= 0)
        m_tabViewPtr->setTabText(index, initialTitle() + QStringLiteral("(") + zoomPercentText() +
                                            QStringLiteral("%)"));
}

// Saves the canvas's image at its full size, not the zoomed window. The lock covers the copy and
// is released before the file is written.
bool SnapshotView::saveImageTo(const QString& path) {
    Image image;
    {
        const Canvas::SoftCanvas& canvas = *m_pImpl->canvas;
        CanvasLock lock(canvas.Mutex());
        image = Image(canvas.imageWidth, canvas.imageHeight);
        const std::size_t count = std::size_t(canvas.imageWidth) * canvas.imageHeight;
        for (std::size_t i = 0; i < count && i < canvas.image.size(); ++i) {
            // Red sits in the lowest byte: 0xFF0080FF gives red 1.0, green 128 / 255, about 0.502,
            // and blue 0. The stored alpha is dropped and the saved picture is opaque.
            const std::uint32_t word = canvas.image[i];
            image.GetPixels()[i] = Colour((word & 0xFF) / 255.0f, (word >> 8 & 0xFF) / 255.0f,
                                          (word >> 16 & 0xFF) / 255.0f, 1.0f);
        }
    }
    return SaveImageToFile(path.toStdWString(), image);
}

} // namespace Vorel
