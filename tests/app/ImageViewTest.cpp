// The render view's mouse, wheel, overlay and splash behaviour, offscreen, through real events.

#include "app/ImageView.h"

#include "app/AppInternals.h"
#include "app/Mac_KorvaneAppDelegate.h"
#include "app/MediaDownloads.h"
#include "render/RenderThread.h"

#include "WindowTestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QMouseEvent>
#include <QSettings>
#include <QTabWidget>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace Vorel {
namespace {

using Testing::WindowTest;

// Encodes a picture of one colour in memory, in the format named, so that the tests need no
// picture files.
std::vector<std::uint8_t> Encoded(int width, int height, const char* format,
                                  QColor colour = QColor(200, 40, 40)) {
    QImage picture(width, height, QImage::Format_RGB32);
    // QImage leaves the pixels of a new picture uninitialised, so they are filled before encoding.
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Gives each test a real window with its engine off. The view starts out in its splash state, and
// tests of the overlay proper call renderingStarted() first to leave it.
class RenderViewTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Removed before the window is built, so that a splash picture left on disk by another run
        // cannot affect the test.
        QFile::remove(MediaDownloads::GetLocalSplashImagePath());
        auto internals = std::make_shared<AppInternals>();
        internals->renderThread = std::make_shared<RenderThread>();
        Mac_KorvaneAppDelegate::Options options;
        options.startEngine = false;
        window = std::make_unique<Mac_KorvaneAppDelegate>(internals, options);
        // Pages are recorded instead of opened in a browser, which lets a test count them.
        window->openUrl = [this](const QUrl& page) { opened.push_back(page); };
        window->resize(900, 700);
        window->show();
        // Delivers the events that show() and resize() left pending, so that the view has its
        // layout before a test works out click positions.
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // The window goes first, while the members its openUrl handler refers to still exist and
        // before the base class cleans up.
        window.reset();
        QFile::remove(MediaDownloads::GetLocalSplashImagePath());
        WindowTest::TearDown();
    }

    ImageView& View() { return *window->mainImageView(); }
    Canvas::SoftCanvas& Canvas() { return *View().internals()->canvas; }
    // Returns a copy taken under the canvas lock, so a test must call it again after each action
    // to see the change.
    Canvas::CanvasBase::OverlayImages Overlay() {
        std::lock_guard<std::recursive_mutex> lock(Canvas().Mutex());
        return Canvas().overlayImages;
    }

    // A press and a release at the centre of a region given in device pixels.
    void ClickAt(const Pixel::Region& region) {
        // Qt's mouse events use logical coordinates, so the centre is divided by the device pixel
        // ratio: a region from 100 to 120 at ratio 2 is clicked at 110 / 2 = 55.
        const qreal ratio = View().devicePixelRatioF();
        const QPointF at((region.min.x + region.max.x) / 2.0 / ratio,
                         (region.min.y + region.max.y) / 2.0 / ratio);
        QMouseEvent press(QEvent::MouseButtonPress, at, View().mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        // sendEvent returns once the event is handled, so the effect of a click can be checked
        // straight after.
        QCoreApplication::sendEvent(&View(), &press);
        // The buttons of a release are those still held after it, hence NoButton here.
        QMouseEvent release(QEvent::MouseButtonRelease, at, View().mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&View(), &release);
    }

    std::unique_ptr<Mac_KorvaneAppDelegate> window;
    std::vector<QUrl> opened;
};

TEST_F(RenderViewTest, AnOverlayWithoutOptionsHasOnlyTheCloseButtonWhichRemovesIt) {
    View().renderingStarted();
    View().setOverlay(Encoded(300, 120, "PNG"));
    ASSERT_TRUE(Overlay().overlay);
    EXPECT_TRUE(Overlay().currentCloseButton);
    EXPECT_FALSE(Overlay().currentDontShowButton);
    // With nothing to call, the button's handler does nothing rather than throw.
    EXPECT_NO_THROW(View().internals()->mouseHandler->OverlayDontShowAgainClicked());

    ClickAt(Canvas().GetOverlayCloseButtonRegion());
    EXPECT_FALSE(Overlay().overlay);
    EXPECT_TRUE(opened.empty()) << "the close button is not a click on the overlay";
}

TEST_F(RenderViewTest, APictureThatDoesNotDecodeIsIgnored) {
    View().renderingStarted();
    View().setOverlay(std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm'});
    EXPECT_FALSE(Overlay().overlay);
}

// Follows the date of a picture from its headers to the stored setting and back. The headers must
// be passed before the picture they describe, since the date that arrives with them decides
// whether that picture is shown.
TEST_F(RenderViewTest, TheDismissedOverlayStaysAwayUntilANewOneComes) {
    View().renderingStarted();
    MediaDownloads& downloads = *window->mediaDownloads();
    downloads.overlayImageHeaders({{"last-modified", "Mon, 14 Dec 2026 08:00:00 GMT"}});
    downloads.overlayImageDownloaded(Encoded(300, 120, "PNG"));
    ASSERT_TRUE(Overlay().overlay);
    EXPECT_TRUE(Overlay().currentCloseButton);
    ASSERT_TRUE(Overlay().currentDontShowButton);

    ClickAt(Canvas().GetOverlayOverlayDontShowButtonRegion());
    EXPECT_FALSE(Overlay().overlay);
    // The date is stored as the header's own text, so the later comparison needs no date parsing
    // here.
    EXPECT_EQ(QSettings().value("overlayTime").toString(),
              QStringLiteral("Mon, 14 Dec 2026 08:00:00 GMT"));

    struct Case {
        const char* name;
        const char* lastModified;
        bool isShown;
    };
    // The order matters: the repeated picture comes while no overlay is up, so a shown one could
    // only be its own. The new picture would leave an overlay behind and spoil that check.
    const Case cases[] = {{"the same picture", "Mon, 14 Dec 2026 08:00:00 GMT", false},
                          {"a new picture", "Tue, 15 Dec 2026 08:00:00 GMT", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The header's name is capitalised here and in lower case above; both must be recognised.
        downloads.overlayImageHeaders({{"Last-Modified", c.lastModified}});
        downloads.overlayImageDownloaded(Encoded(300, 120, "PNG"));
        EXPECT_EQ(bool(Overlay().overlay), c.isShown);
        if (c.isShown) {
            EXPECT_TRUE(Overlay().currentDontShowButton);
        }
    }
}

// An overlay set before renderingStarted() is the splash. The clicks land on the close button's
// region on purpose: had the canvas received one, the overlay would be gone.
TEST_F(RenderViewTest, AClickOnTheSplashOpensTheWebPageAndNeverReachesTheCanvas) {
    View().setOverlay(Encoded(300, 120, "PNG"));
    ASSERT_TRUE(View().isDisplayingSplashScreen());
    ClickAt(Canvas().GetOverlayCloseButtonRegion());
    EXPECT_TRUE(Overlay().overlay) << "the canvas saw the click";
    EXPECT_TRUE(opened.empty()) << "no page is set";

    // The page is set after the window was built and after a first click, so the view has to read
    // the setting at the time of each click.
    QSettings().setValue("WebPageURL", "https://korvane.example/");
    ClickAt(Canvas().GetOverlayCloseButtonRegion());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QUrl("https://korvane.example/"));
    EXPECT_TRUE(Overlay().overlay);
}

TEST_F(RenderViewTest, TheWheelPansUntilTheScrollEnds) {
    View().renderingStarted();
    // The picture, 3000 by 2000, is far larger than the 900 by 700 window, which leaves room to
    // pan. It takes one 32-bit word for each pixel.
    std::vector<std::uint32_t> words(3000 * 2000, 0xFF808080u);
    Canvas().Update(words, Pixel::Region(0, 0, 3000, 2000));
    const auto wheel = [&](QPoint pixels, Qt::ScrollPhase phase) {
        const QPointF at(200, 200);
        QWheelEvent event(at, View().mapToGlobal(at), pixels, pixels, Qt::NoButton, Qt::NoModifier,
                          phase, false);
        QCoreApplication::sendEvent(&View(), &event);
    };
    const float panXBefore = Canvas().panX;
    // The begin and end events carry no movement, so the change of panX comes from the two updates
    // between them. Panning must still be on after the last update and go off at ScrollEnd.
    wheel(QPoint(0, 0), Qt::ScrollBegin);
    wheel(QPoint(-40, 0), Qt::ScrollUpdate);
    wheel(QPoint(-40, 0), Qt::ScrollUpdate);
    EXPECT_TRUE(Canvas().panning);
    EXPECT_NE(Canvas().panX, panXBefore);
    wheel(QPoint(0, 0), Qt::ScrollEnd);
    EXPECT_FALSE(Canvas().panning);
}

} // namespace
} // namespace Vorel
