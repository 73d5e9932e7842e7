/*
 * Checks the canvas that fits, zooms, pans and draws a rendered image in a window, and the mouse
 * handling for the overlay on top of it. Most tests start from MakeCanvas, which sets the window
 * size and then an image, and read the canvas's public zoom and pan fields directly. Window points
 * are turned into image or overlay points by taking off the margins and allowing for the scale,
 * and the expected numbers follow from that. Drawing goes to a RecordingContext, so the pixels can
 * be inspected without a display. The last test updates and draws from two threads at once.
 */
#include "app/MouseHandler.h"
#include "app/SoftCanvas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace Vorel::Canvas {
namespace {

ViewData View(std::uint64_t width, std::uint64_t height, std::uint64_t mx = 0,
              std::uint64_t my = 0) {
    ViewData view;
    view.view = Pixel::Region(0, 0, width, height);
    view.mousePosition = Pixel::Position(mx, my);
    return view;
}

// The window size is set first because the first Update fits the image to it. The words have zero
// alpha and hold red in the lowest byte, here 0x33.
std::shared_ptr<SoftCanvas> MakeCanvas(std::uint32_t windowW, std::uint32_t windowH,
                                       std::uint32_t imageW, std::uint32_t imageH) {
    auto canvas = std::make_shared<SoftCanvas>(Colour(0, 0, 1, 1));
    canvas->UpdateWindowSize(View(windowW, windowH));
    canvas->Update(std::vector<std::uint32_t>(std::size_t(imageW) * imageH, 0x00112233u),
                   Pixel::Region(0, 0, imageW, imageH));
    return canvas;
}

std::shared_ptr<Image> Filled(std::uint32_t width, std::uint32_t height, const Colour& colour) {
    auto image = std::make_shared<Image>(width, height);
    for (Colour& pixel : image->GetPixels())
        pixel = colour;
    return image;
}

// Draw gets its pixel buffer from WindowPixels, sizes and fills it, then calls Render with the
// window's size. Keeping both lets a test check the frame and the size handed over.
class RecordingContext : public DeviceContext {
public:
    std::vector<std::uint32_t>& WindowPixels() override { return pixels; }
    void Render(std::uint32_t width, std::uint32_t height) override {
        renderedWidth = width;
        renderedHeight = height;
    }
    std::vector<std::uint32_t> pixels;
    std::uint32_t renderedWidth = 0, renderedHeight = 0;
};

// The fit, margins and pan limits of the image views users meet: a render smaller than the
// window, one wider than it, and one zoomed in at the window centre.
TEST(CanvasBaseTest, FitsMarginsAndPanLimits) {
    struct Case {
        const char* name;
        std::uint32_t windowW, windowH, imageW, imageH;
        int zoomInsAtCentre;
        std::size_t zoomIndex;
        float scale;
        std::uint32_t left, top;
        float panLimitX, panLimitY;
    };
    // A 720 x 405 image stays at scale 1, with margins (800 - 720) / 2 = 40 and 195 / 2 cut to 97.
    // A 2000 x 1000 image gets 800 / 2000 = 0.4, so it is 400 high with 100 above. Panning may go
    // 50 window pixels past the edge: (2000 - 750 / 0.4) / 2 = 62.5, and it is 0 on an axis where
    // the image fits. The third case fits at 0.5, and one zoom step makes it 0.55.
    const Case cases[] = {
        {"smaller than the window", 800, 600, 720, 405, 0, 23, 1.0f, 40, 97, 0, 0},
        {"wider than the window", 800, 600, 2000, 1000, 0, 11, 0.4f, 0, 100, 62.5f, 0},
        {"zoomed in at the centre", 500, 500, 1000, 1000, 1, 14, 0.55f, 0, 0,
         (1000 - 450 / 0.55f) * 0.5f, (1000 - 450 / 0.55f) * 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = MakeCanvas(c.windowW, c.windowH, c.imageW, c.imageH);
        const std::optional<Pixel::Position> centreBefore =
            canvas->GetPointInImage(Pixel::Position(c.windowW / 2, c.windowH / 2));
        for (int i = 0; i < c.zoomInsAtCentre; ++i)
            canvas->ZoomIn(View(c.windowW, c.windowH, c.windowW / 2, c.windowH / 2));
        EXPECT_EQ(canvas->zoomIndex, c.zoomIndex);
        EXPECT_FLOAT_EQ(canvas->scale, c.scale);
        EXPECT_EQ(canvas->GetLeftVisibleMargin(), c.left);
        EXPECT_EQ(canvas->GetTopVisibleMargin(), c.top);
        // The image point under the mouse stays there, to the pixel that the truncation of the
        // visible region's corner allows.
        const std::optional<Pixel::Position> centreAfter =
            canvas->GetPointInImage(Pixel::Position(c.windowW / 2, c.windowH / 2));
        ASSERT_TRUE(centreBefore && centreAfter);
        EXPECT_NEAR(double(centreAfter->x), double(centreBefore->x), 1.0);
        EXPECT_NEAR(double(centreAfter->y), double(centreBefore->y), 1.0);
        // Zooming with the mouse at the window centre needs no pan to hold the point under it.
        EXPECT_FLOAT_EQ(canvas->panX, 0.0f);
        EXPECT_FLOAT_EQ(canvas->panY, 0.0f);

        // A million is far beyond every limit, so what ClampPanZoom leaves is the limit itself.
        // The same is then done on the negative side, as the limits are symmetric.
        canvas->panX = canvas->panY = 1e6f;
        canvas->ClampPanZoom();
        EXPECT_NEAR(canvas->panX, c.panLimitX, 1e-3);
        EXPECT_NEAR(canvas->panY, c.panLimitY, 1e-3);
        canvas->panX = canvas->panY = -1e6f;
        canvas->ClampPanZoom();
        EXPECT_NEAR(canvas->panX, -c.panLimitX, 1e-3);
        EXPECT_NEAR(canvas->panY, -c.panLimitY, 1e-3);
    }
}

TEST(CanvasBaseTest, SmallImageShowsWholeAndMapsWindowPointsToPixels) {
    auto canvas = MakeCanvas(800, 600, 720, 405);
    EXPECT_EQ(canvas->GetVisibleRegion(), Pixel::Region(0, 0, 720, 405));
    // The margins are 40 and 97, so the image covers columns 40 to 759 and rows 97 to 501. Columns
    // 39 and 760 are the first ones outside and give no point.
    EXPECT_EQ(canvas->GetPointInImage(Pixel::Position(40, 97)), Pixel::Position(0, 0));
    EXPECT_EQ(canvas->GetPointInImage(Pixel::Position(759, 501)), Pixel::Position(719, 404));
    EXPECT_FALSE(canvas->GetPointInImage(Pixel::Position(39, 300)));
    EXPECT_FALSE(canvas->GetPointInImage(Pixel::Position(760, 300)));
}

TEST(CanvasBaseTest, ZoomTableEndsChangeNothingAndEmitNothing) {
    auto canvas = MakeCanvas(500, 500, 100, 100);
    int emitted = 0;
    // The handler is registered after the set-up, so it counts only what the zoom calls below
    // emit.
    canvas->RegisterVisibleRegionChangeHandler([&](const Pixel::Region&) { ++emitted; });
    const ViewData centre = View(500, 500, 250, 250);

    // The fields are set directly to reach each end of the table without stepping through it.
    // Index and scale are set as a pair, since a zoom step works from one and updates both.
    canvas->zoomIndex = 63;
    canvas->scale = 64.0f;
    canvas->ZoomIn(centre);
    EXPECT_EQ(canvas->zoomIndex, 63u);
    EXPECT_FLOAT_EQ(canvas->scale, 64.0f);

    canvas->zoomIndex = 0;
    canvas->scale = 0.01f;
    canvas->ZoomOut(centre);
    EXPECT_EQ(canvas->zoomIndex, 0u);
    EXPECT_FLOAT_EQ(canvas->scale, 0.01f);
    EXPECT_EQ(emitted, 0);

    // A step from the middle of the table shows that the handler does get called, so the zero
    // above means something.
    canvas->zoomIndex = 23;
    canvas->scale = 1.0f;
    canvas->ZoomOut(centre);
    EXPECT_EQ(canvas->zoomIndex, 22u);
    EXPECT_FLOAT_EQ(canvas->scale, 0.95f);
    EXPECT_EQ(emitted, 1);
}

TEST(CanvasBaseTest, MouseOffsetIsSignedEitherSideOfTheCentre) {
    auto canvas = MakeCanvas(800, 600, 720, 405);
    // The offset is the window centre minus the mouse: 400 - 700 = -300 and 300 - 500 = -200. The
    // inputs are unsigned, so the subtraction has to be done on signed or floating values.
    const auto right = canvas->GetMouseOffset(View(800, 600, 700, 500));
    EXPECT_FLOAT_EQ(right.first, -300.0f);
    EXPECT_FLOAT_EQ(right.second, -200.0f);
    const auto left = canvas->GetMouseOffset(View(800, 600, 100, 100));
    EXPECT_FLOAT_EQ(left.first, 300.0f);
    EXPECT_FLOAT_EQ(left.second, 200.0f);
}

TEST(CanvasBaseTest, EmptyImageFitsWithoutDividingByZero) {
    auto canvas = std::make_shared<SoftCanvas>(Colour(0, 0, 0, 1));
    canvas->UpdateWindowSize(View(0, 0));
    // Both the window and the image width are zero, so a plain window / image ratio would be 0 /
    // 0. The scale must stay finite, since later mapping builds on it.
    canvas->SetDimensions(0, 5);
    canvas->ZoomToFitWindow();
    EXPECT_TRUE(std::isfinite(canvas->scale));
    EXPECT_EQ(canvas->GetVisibleRegion(), Pixel::Region());
}

TEST(CanvasBaseTest, MousePanMovesByImagePixelsAndReportsTheEnd) {
    auto canvas = MakeCanvas(800, 600, 2000, 1000);
    std::vector<Pixel::Region> emitted;
    canvas->RegisterVisibleRegionChangeHandler(
        [&](const Pixel::Region& r) { emitted.push_back(r); });
    // The first call with the button down only records where the drag starts. At scale 0.4 the
    // next 10 window pixels are 10 / 0.4 = 25 image pixels. The move of 390 after that would add
    // 975 and is stopped at 62.5.
    EXPECT_TRUE(canvas->MousePan(true, Vector2(100, 100)));
    EXPECT_FLOAT_EQ(canvas->panX, 0.0f);
    EXPECT_TRUE(canvas->MousePan(true, Vector2(110, 100)));
    EXPECT_FLOAT_EQ(canvas->panX, 25.0f);
    EXPECT_TRUE(emitted.empty());
    EXPECT_TRUE(canvas->MousePan(true, Vector2(500, 100)));
    EXPECT_FLOAT_EQ(canvas->panX, 62.5f) << "the pan stops at its limit";
    // Letting go ends the pan: the call returns false and reports the visible region once, while
    // the moves before it reported nothing.
    EXPECT_FALSE(canvas->MousePan(false, Vector2(500, 100)));
    EXPECT_EQ(emitted.size(), 1u);
}

TEST(SoftCanvasTest, UpdateRefitsOnlyWhenTheSizeChanges) {
    auto canvas = MakeCanvas(800, 600, 2000, 1000);
    canvas->ZoomIn(View(800, 600, 400, 300));
    canvas->panX = 10;
    // The same size again must leave the user's view alone: zoom index 12, one step above the fit
    // at 11, and the pan of 10. The new size below fits afresh at index 23 and clears the pan.
    canvas->Update(std::vector<std::uint32_t>(2000 * 1000, 1u), Pixel::Region(0, 0, 2000, 1000));
    EXPECT_EQ(canvas->zoomIndex, 12u);
    EXPECT_FLOAT_EQ(canvas->panX, 10.0f);
    canvas->Update(std::vector<std::uint32_t>(720 * 405, 1u), Pixel::Region(0, 0, 720, 405));
    EXPECT_EQ(canvas->zoomIndex, 23u);
    EXPECT_FLOAT_EQ(canvas->panX, 0.0f);
}

// Each update's words, whole and nothing else, whichever size came before.
TEST(SoftCanvasTest, UpdateHoldsExactlyTheNewWords) {
    SoftCanvas canvas(Colour(0, 0, 0, 1));
    struct Case {
        const char* name;
        std::uint32_t width, height, word;
    };
    const Case cases[] = {{"first", 300, 200, 7u},
                          {"smaller", 20, 10, 8u},
                          {"larger than the first", 400, 300, 9u},
                          {"empty", 0, 0, 10u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> words(std::size_t(c.width) * c.height, c.word);
        // The last word differs from the rest, so a copy that stops short or keeps old words at
        // the end is noticed. The empty case is skipped because back() on an empty vector is
        // undefined.
        if (!words.empty())
            words.back() = c.word + 100;
        canvas.Update(words, Pixel::Region(0, 0, c.width, c.height));
        EXPECT_EQ(canvas.image, words);
    }
}

TEST(SoftCanvasTest, UpdateRegionCopiesRowsIntoPlace) {
    SoftCanvas canvas(Colour(0, 0, 0, 1));
    const std::vector<std::uint32_t> part = {1, 2, 3, 4, 5, 6};  // 3 wide, 2 high
    // A region's right and bottom are exclusive, so (1, 2) to (4, 4) is 3 wide and 2 high. The
    // last argument is the whole image and sets its size of 25 words. Pixel (x, y) is at y * 5 +
    // x, so the second row's 4 lands at 3 * 5 + 1, and words outside the part stay zero.
    canvas.UpdateRegion(part, Pixel::Region(1, 2, 4, 4), Pixel::Region(0, 0, 5, 5));
    ASSERT_EQ(canvas.image.size(), 25u);
    EXPECT_EQ(canvas.image[2 * 5 + 1], 1u);
    EXPECT_EQ(canvas.image[2 * 5 + 3], 3u);
    EXPECT_EQ(canvas.image[3 * 5 + 1], 4u);
    EXPECT_EQ(canvas.image[3 * 5 + 3], 6u);
    EXPECT_EQ(canvas.image[0], 0u);
    EXPECT_EQ(canvas.image[3 * 5 + 4], 0u);
    canvas.UpdateRegion({}, Pixel::Region(0, 0, 0, 0), Pixel::Region(0, 0, 5, 5));
    EXPECT_EQ(canvas.image[2 * 5 + 1], 1u) << "an empty part copies nothing";
}

TEST(SoftCanvasTest, DrawFillsAroundTheImageWithTheBackground) {
    SoftCanvas canvas(Colour(0, 0, 1, 1));
    canvas.UpdateWindowSize(View(8, 4));
    // The 4 x 1 image is not enlarged in the 8 x 4 window, so it covers columns 2 to 5 of row 1.
    // Its words have zero alpha, which shows that Draw sets the alpha itself.
    canvas.Update({0x000000AAu, 0x000000BBu, 0x000000CCu, 0x000000DDu}, Pixel::Region(0, 0, 4, 1));
    RecordingContext context;
    canvas.Draw(context);
    ASSERT_EQ(context.pixels.size(), 32u);
    EXPECT_EQ(context.renderedWidth, 8u);
    EXPECT_EQ(context.renderedHeight, 4u);
    const std::uint32_t background = 0xFFFF0000u;  // blue 1.0 packs to 255, alpha too
    const std::uint32_t row = 1;                    // (4 - 1) / 2
    EXPECT_EQ(context.pixels[row * 8 + 1], background);
    EXPECT_EQ(context.pixels[row * 8 + 2], 0xFF0000AAu) << "alpha forced opaque at the margin";
    EXPECT_EQ(context.pixels[row * 8 + 5], 0xFF0000DDu);
    EXPECT_EQ(context.pixels[row * 8 + 6], background);
    EXPECT_EQ(context.pixels[0], background);
}

// An overlay 100 x 40 at the bottom of a 200 x 100 window, with a 10 x 10 close button at its
// top-right and a 20 x 10 don't-show-again button at its bottom-left.
class OverlayFixture : public ::testing::Test {
protected:
    // The overrides only count or record, so a test can tell which one of the three a click
    // reached.
    class Handler : public MouseHandler {
    public:
        using MouseHandler::MouseHandler;
        void OverlayClicked() override { ++overlayClicks; }
        void OverlayDontShowAgainClicked() override { ++dontShowClicks; }
        void MainImageClicked(const Pixel::Position& p) override { imageClicks.push_back(p); }
        int overlayClicks = 0;
        int dontShowClicks = 0;
        std::vector<Pixel::Position> imageClicks;
    };

    void SetUp() override {
        // Window and image have the same size, so the scale is 1, there are no margins, and a
        // window point equals its image point.
        canvas = MakeCanvas(200, 100, 200, 100);
        auto& images = canvas->overlayImages;
        images.overlay = Filled(100, 40, Colour(1, 0, 0, 0.5f));
        // The three states of a button look the same but are separate objects. Tests compare the
        // pointers, so the current state can still be told apart.
        images.closeButton = Filled(10, 10, Colour(0, 1, 0, 1));
        images.closeButtonRollover = Filled(10, 10, Colour(0, 1, 0, 1));
        images.closeButtonClicked = Filled(10, 10, Colour(0, 1, 0, 1));
        images.dontShowButton = Filled(20, 10, Colour(1, 1, 1, 1));
        images.dontShowButtonRollover = Filled(20, 10, Colour(1, 1, 1, 1));
        images.dontShowButtonClicked = Filled(20, 10, Colour(1, 1, 1, 1));
        // The current pointers name the state shown now. The handler switches them between the
        // normal, rollover and clicked images, so they need a starting value.
        images.currentCloseButton = images.closeButton;
        images.currentDontShowButton = images.dontShowButton;
        handler = std::make_unique<Handler>(canvas);
    }

    // The pointer is moved before each button event, so the handler's hover state matches the
    // place where the press or release happens. Different points for down and up make a drag.
    void Click(Pixel::Position down, Pixel::Position up) {
        handler->Motion(down);
        handler->ButtonDown(down);
        handler->Motion(up);
        handler->ButtonUp(up);
    }

    std::shared_ptr<SoftCanvas> canvas;
    std::unique_ptr<Handler> handler;
    // The first two points are the centre of the close button and a spot inside the other button.
    // Both also lie inside the overlay, so the buttons have to be tested before it.
    const Pixel::Position onClose{145, 65};
    const Pixel::Position onDontShow{55, 95};
    const Pixel::Position onOverlay{100, 80};
    const Pixel::Position onImage{10, 10};
};

TEST_F(OverlayFixture, GeometrySitsCentredAtTheBottom) {
    // Centred, the overlay starts at (200 - 100) / 2 = 50 and at 100 - 40 = 60. Points inside it
    // are relative to its corner: (100, 80) becomes (50, 20).
    EXPECT_EQ(canvas->GetOverlayRegion(), Pixel::Region(50, 60, 150, 100));
    EXPECT_EQ(canvas->GetOverlayCloseButtonRegion(), Pixel::Region(140, 60, 150, 70));
    EXPECT_EQ(canvas->GetOverlayOverlayDontShowButtonRegion(), Pixel::Region(50, 90, 70, 100));
    EXPECT_EQ(canvas->GetPointInOverlay(onOverlay), Pixel::Position(50, 20));
    EXPECT_EQ(canvas->GetPointInOverlayCloseButton(onClose), Pixel::Position(5, 5));
    EXPECT_FALSE(canvas->GetPointInOverlay(onImage));
}

TEST_F(OverlayFixture, CloseClickRemovesTheOverlayWithoutAnOverlayClick) {
    Click(onClose, onClose);
    EXPECT_FALSE(canvas->overlayImages.overlay);
    EXPECT_EQ(handler->overlayClicks, 0);
}

TEST_F(OverlayFixture, CloseReleasedElsewhereRemovesNothing) {
    handler->Motion(onClose);
    handler->ButtonDown(onClose);
    // Pressing shows the clicked image, and moving off the button puts the normal one back. The
    // release then lands on the overlay, but it is no overlay click because the press began on the
    // button.
    EXPECT_EQ(canvas->overlayImages.currentCloseButton, canvas->overlayImages.closeButtonClicked);
    handler->Motion(onOverlay);
    EXPECT_EQ(canvas->overlayImages.currentCloseButton, canvas->overlayImages.closeButton);
    handler->ButtonUp(onOverlay);
    EXPECT_TRUE(canvas->overlayImages.overlay);
    EXPECT_EQ(handler->overlayClicks, 0);
}

TEST_F(OverlayFixture, ClicksReachTheirHandlers) {
    Click(onOverlay, onOverlay);
    EXPECT_EQ(handler->overlayClicks, 1);
    Click(onImage, onImage);
    ASSERT_EQ(handler->imageClicks.size(), 1u);
    EXPECT_EQ(handler->imageClicks[0], Pixel::Position(10, 10));
    // This click comes last because it removes the overlay, and an overlay click after it would
    // have nothing to hit.
    Click(onDontShow, onDontShow);
    EXPECT_EQ(handler->dontShowClicks, 1);
    EXPECT_FALSE(canvas->overlayImages.overlay);
}

TEST_F(OverlayFixture, DrawBlendsTheOverlayOverTheImage) {
    RecordingContext context;
    canvas->Draw(context);
    const std::uint32_t underOverlay = context.pixels[80 * 200 + 100];
    // Image 0x33 red blended half with full red: 0.2 * 0.5 + 0.5 = 0.6 → 153.
    EXPECT_EQ(underOverlay & 0xFF, 153u);
    // The mask picks out green, the second byte. The button is opaque, so full green shows that it
    // was drawn after the overlay.
    EXPECT_EQ(context.pixels[65 * 200 + 145] & 0xFF00, 0xFF00u) << "the close button on top";
    EXPECT_EQ(context.pixels[10 * 200 + 10], 0xFF112233u) << "outside the overlay: the image";
}

// The render thread replaces the image while the main thread draws: each drawn frame must be one
// image or the other, never a mix, and neither side may touch freed memory (run under TSan).
TEST(SoftCanvasTest, UpdateDuringDrawNeverTears) {
    auto canvas = MakeCanvas(64, 64, 64, 64);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        for (std::uint32_t frame = 0; frame < 200; ++frame) {
            const std::uint32_t size = frame % 2 ? 64 : 32;
            // Each image is filled with one word, its frame number, and the size alternates
            // between 32 and 64. A frame mixed from two updates would therefore hold two values.
            canvas->Update(std::vector<std::uint32_t>(size * size, frame & 0xFF),
                           Pixel::Region(0, 0, size, size));
        }
        done = true;
    });
    RecordingContext context;
    int draws = 0;
    // Checking draws as well gives at least one drawn frame, even if the other thread finishes
    // before this loop starts.
    while (!done || draws == 0) {
        canvas->Draw(context);
        ++draws;
        // The 32-pixel image is centred at columns and rows 16 to 47 and the other one fills the
        // window, so pixel (32, 32) belongs to the image at either size and can stand for the
        // whole row.
        const std::uint32_t left = context.pixels[32 * 64 + 32] & 0xFFFFFF;
        for (std::uint32_t x = 0; x < 64; ++x) {
            const std::uint32_t word = context.pixels[32 * 64 + x];
            // Background words at the sides of the smaller image are skipped. No image word can
            // equal one, since the images leave the blue byte well below 0xFF.
            if (word != 0xFFFF0000u) {
                ASSERT_EQ(word & 0xFFFFFF, left) << "a drawn row mixes two images";
            }
        }
    }
    renderer.join();
}

} // namespace
} // namespace Vorel::Canvas
