/*
 * Checks how the save panel completes a typed file name for the selected format, and how it words
 * the filter for one format.
 */
#include "app/SavePanelController.h"

#include <gtest/gtest.h>

namespace Vorel {
namespace {

// A typed extension of any format picks that format; any other name gets the selected format's
// first extension.
TEST(SavePanelController, ATypedFormatExtensionWinsElseTheSelectedFormatsFirstIsAdded) {
    struct Case {
        int format;
        const char* chosen;
        const char* saved;
    };
    // The selected format decides only when the typed extension belongs to no format. "g.webp" is
    // unknown and gains ".png", and "h.exr." ends in a dot, so its extension is empty and it gains
    // one as well. A known extension is kept as typed, capitals included, even if another format
    // is selected.
    const Case cases[] = {
        {3, "/tmp/a.jpg", "/tmp/a.jpg"},
        {3, "/tmp/a.jpeg", "/tmp/a.jpeg"},
        {3, "/tmp/a.JPEG", "/tmp/a.JPEG"},
        {3, "/tmp/a.png", "/tmp/a.png"},
        {3, "/tmp/a", "/tmp/a.jpg"},
        {6, "/tmp/b.tiff", "/tmp/b.tiff"},
        {6, "/tmp/b.tif", "/tmp/b.tif"},
        {6, "/tmp/b.jpg", "/tmp/b.jpg"},
        {0, "/tmp/c", "/tmp/c.bmp"},
        {1, "/tmp/c.hdr", "/tmp/c.hdr"},
        {4, "/tmp/win_save.exr", "/tmp/win_save.exr"},
        {4, "/tmp/f.TIFF", "/tmp/f.TIFF"},
        {4, "/tmp/g.webp", "/tmp/g.webp.png"},
        {4, "/tmp/h.exr.", "/tmp/h.exr..png"},
        {2, "/tmp/untitled 2", "/tmp/untitled 2.hdr"},
        {4, "/tmp/d.png", "/tmp/d.png"},
        {5, "/tmp/e.tga", "/tmp/e.tga"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SavePanelController::WithFormatExtension(c.chosen, c.format).toStdString(),
                  c.saved)
            << "format " << c.format << ", " << c.chosen;
    EXPECT_EQ(SavePanelController::NameFilter(3).toStdString(), "JPEG image (*.jpg *.jpeg)");
}

} // namespace
} // namespace Vorel
