#include "core/ImageErrorLogger.h"

#include "core/Image.h"
#include "core/SaveImageToFile.h"

#include "ImageTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace ImageTestSupport;
using ::Image;

class ImageErrorLogger : public ImageFolderTest {
protected:
    // What the process writes on its stderr while the action runs.
    std::string StderrDuring(const std::function<void()>& action) const {
        const fs::path capturePath = Path("stderr.txt");
        std::fflush(stderr);
        const int saved = ::dup(2);
        const int capture = ::open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(saved, 0);
        EXPECT_GE(capture, 0);
        ::dup2(capture, 2);
        ::close(capture);
        action();
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        const std::string text = ReadBytes(capturePath);
        fs::remove(capturePath);
        return text;
    }
};

// The TIFF codec reports through its own handler, which prints on stderr unless it is routed:
// the autosave's TIFF printed dozens of lines at every start of the window.
TEST_F(ImageErrorLogger, TiffMessagesReachTheLogAndNeverStderr) {
    Image picture(8, 4);
    for (std::size_t i = 0; i < 32; ++i)
        picture.GetPixels()[i] = Vorel::Colour(float(i) / 32, 0.5f, 0.25f, 1);
    picture.GetMetaData().SetProperty("Kept", 1);
    ASSERT_TRUE(Vorel::SaveImageToFile(Path("autosave.tif").string(), picture));
    WriteBytes(Path("broken.tif"), std::string("II*\0 cut short", 14));

    const std::string printed = StderrDuring([this] {
        Image saved;
        EXPECT_TRUE(saved.Load(Path("autosave.tif").wstring(), nullptr));
        EXPECT_EQ(saved.GetWidth(), 8u);
        EXPECT_TRUE(saved.GetMetaData().HasProperty("Kept"));
        Image broken;
        EXPECT_FALSE(broken.Load(Path("broken.tif").wstring(), nullptr));
    });
    EXPECT_EQ(printed, "");
    const std::string log = Log();
    EXPECT_EQ(log.find("unknown tag"), std::string::npos) << log;
    EXPECT_NE(log.find("Can not read TIFF directory count"), std::string::npos) << log;
}

} // namespace
