#include "app/SavePanelController.h"

#include <gtest/gtest.h>

namespace Vorel {
namespace {

TEST(SavePanelController, ANameLackingTheFormatsExtensionsGetsItsFirst) {
    struct Case {
        int format;
        const char* chosen;
        const char* saved;
    };
    const Case cases[] = {
        {3, "/tmp/a.jpg", "/tmp/a.jpg"},
        {3, "/tmp/a.jpeg", "/tmp/a.jpeg"},
        {3, "/tmp/a.JPEG", "/tmp/a.JPEG"},
        {3, "/tmp/a.png", "/tmp/a.png.jpg"},
        {3, "/tmp/a", "/tmp/a.jpg"},
        {6, "/tmp/b.tiff", "/tmp/b.tiff"},
        {6, "/tmp/b.tif", "/tmp/b.tif"},
        {6, "/tmp/b.jpg", "/tmp/b.jpg.tif"},
        {0, "/tmp/c", "/tmp/c.bmp"},
        {1, "/tmp/c.hdr", "/tmp/c.hdr.exr"},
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
