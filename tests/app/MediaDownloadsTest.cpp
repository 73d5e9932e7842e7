// The splash and overlay handlers fed bytes directly: nothing here touches the network.

#include "app/MediaDownloads.h"

#include "app/AppInternals.h"
#include "app/ImageView.h"
#include "app/Mac_KorvaneAppDelegate.h"
#include "app/OwnPictures.h"
#include "render/RenderThread.h"

#include "WindowTestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vorel {
namespace {

using Testing::WindowTest;

// Encoding goes through a QBuffer that writes straight into bytes, so the tests get real image
// data of a chosen size with no fixture files. One flat colour is enough because the tests tell
// pictures apart by size.
QByteArray EncodedBytes(int width, int height, const char* format) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(20, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

std::vector<std::uint8_t> Vector(const QByteArray& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A file that cannot be opened reads as empty, so a missing copy shows up as a failed comparison
// with the expected bytes.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(MediaDownloads, OnlyAnHttpsBaseAddressTurnsFetchingOn) {
    struct Case {
        const char* setting;
        std::optional<std::string> base;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"http://media.korvane.example/", std::nullopt},
        {"ftp://media.korvane.example/", std::nullopt},
        {"https:///no-host", std::nullopt},
        {"file:///etc/", std::nullopt},
        {"https://media.korvane.example", std::string("https://media.korvane.example/")},
        {"https://media.korvane.example/a/", std::string("https://media.korvane.example/a/")},
    };
    // A plain TEST has no fixture to do this. The application must exist first, as it sets the
    // private config folder and the names that QSettings uses to find its store.
    Testing::OffscreenApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        QSettings settings;
        if (c.setting)
            settings.setValue("MediaBaseURL", c.setting);
        else
            settings.remove("MediaBaseURL");
        EXPECT_EQ(MediaDownloads::MediaBaseURL(), c.base);
    }
    // No TearDown clears the settings here, so the last case's address is removed by hand and
    // cannot turn fetching on for a later test.
    QSettings().remove("MediaBaseURL");
}

class SplashTest : public WindowTest {
protected:
    // The base class goes first: it creates the application that redirects the home and data
    // folders, and the splash path must not be asked for before that.
    void SetUp() override {
        WindowTest::SetUp();
        QFile::remove(MediaDownloads::GetLocalSplashImagePath());
    }
    // The window goes before its file and before the base class clears the settings and runs the
    // events still queued.
    void TearDown() override {
        window.reset();
        QFile::remove(MediaDownloads::GetLocalSplashImagePath());
        WindowTest::TearDown();
    }
    // Assigning to window destroys an earlier one only after the new one is built, so tests that
    // open twice call window.reset() in between.
    Mac_KorvaneAppDelegate& Open() {
        auto internals = std::make_shared<AppInternals>();
        internals->renderThread = std::make_shared<RenderThread>();
        Mac_KorvaneAppDelegate::Options options;
        options.startEngine = false;
        window = std::make_unique<Mac_KorvaneAppDelegate>(internals, options);
        return *window;
    }
    QSize SplashSize() const { return window->mainImageView()->splashPicture().size(); }

    std::unique_ptr<Mac_KorvaneAppDelegate> window;
};

TEST_F(SplashTest, WithoutADownloadTheKeptCopyOrOurOwnIsShown) {
    Open();
    EXPECT_FALSE(window->mediaDownloads()->hasSplashFetcher());
    EXPECT_FALSE(window->mediaDownloads()->hasOverlayFetcher());
    EXPECT_EQ(SplashSize(), DefaultSplashPicture().size());
    window.reset();

    // 30 x 20 is a size used for the kept copy alone, so the size shown tells which picture was
    // picked. The file is written while no window is open and closed before the next one opens, so
    // that the window finds it complete.
    const QByteArray kept = EncodedBytes(30, 20, "JPG");
    QFile copy(MediaDownloads::GetLocalSplashImagePath());
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(kept);
    copy.close();
    Open();
    EXPECT_EQ(SplashSize(), QSize(30, 20));
}

TEST_F(SplashTest, ADownloadedSplashIsShownAndKeptOnlyWhenItIsAPictureWithinBounds) {
    struct Case {
        const char* name;
        QByteArray downloaded;
        bool hasKeptCopy;
        QSize shown;
        bool replacesCopy;
    };
    const QByteArray kept = EncodedBytes(30, 20, "JPG");
    // The 4097 x 8 picture has few pixels and is refused for its width alone. The oversized case
    // is one byte past MaxBytes. The last case has no kept copy, so the built-in picture must
    // stay.
    const Case cases[] = {
        {"a picture", EncodedBytes(64, 48, "JPG"), true, QSize(64, 48), true},
        {"not a picture", QByteArray("<html>gone</html>"), true, QSize(30, 20), false},
        {"too wide", EncodedBytes(4097, 8, "PNG"), true, QSize(30, 20), false},
        {"too many bytes", QByteArray(int(MediaDownloads::MaxBytes) + 1, '\xff'), true,
         QSize(30, 20), false},
        {"nothing usable at all", QByteArray("junk"), false, DefaultSplashPicture().size(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = MediaDownloads::GetLocalSplashImagePath();
        QFile::remove(path);
        // The inner scope closes the file, and so flushes it, before the window opens.
        if (c.hasKeptCopy) {
            QFile copy(path);
            ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
            copy.write(kept);
        }
        Open();
        window->mediaDownloads()->splashImageDownloaded(Vector(c.downloaded));
        EXPECT_EQ(SplashSize(), c.shown);
        // The file is compared with the downloaded bytes themselves, so the copy must be stored as
        // received and not encoded again.
        if (c.replacesCopy)
            EXPECT_EQ(ReadAll(path), c.downloaded);
        else if (c.hasKeptCopy)
            EXPECT_EQ(ReadAll(path), kept) << "a bad download never touches the kept copy";
        else
            EXPECT_FALSE(QFile::exists(path));
        window.reset();
    }
}

TEST_F(SplashTest, ASplashArrivingAfterTheFirstFrameIsNotShown) {
    Open();
    window->SetNeedsUpdate();
    QCoreApplication::processEvents();
    // Without this check the last expectation would prove nothing about a splash that arrives
    // late.
    ASSERT_TRUE(window->isRenderingStarted());
    window->mediaDownloads()->splashImageDownloaded(Vector(EncodedBytes(64, 48, "JPG")));
    EXPECT_FALSE(window->mainImageView()->isDisplayingSplashScreen());
}

} // namespace
} // namespace Vorel
