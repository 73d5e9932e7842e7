/*
 * Fetches the splash and overlay pictures and hands them to the main image view. The fetcher
 * callbacks leave the view alone and go through OnMainThread, which looks this object up again
 * when the call runs. A splash that cannot be fetched or decoded falls back to the kept local copy
 * and then to the built-in picture, while a failed overlay is just not shown. A dismissed overlay
 * is recognised only if its headers were handled before its body, since they fill
 * overlayLastModified_.
 */
#include "app/MediaDownloads.h"

#include "app/ImageView.h"
#include "app/Mac_KorvaneAppDelegate.h"
#include "app/OwnPictures.h"
#include "core/AppPaths.h"
#include "core/Logstream.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>
#include <QUrl>

#include <exception>
#include <utility>

namespace Vorel {

namespace {

const char* const ContentPath = "media/images/content/";
const char* const SplashFileName = "korvane_splash.jpg";
const char* const OverlayFileName = "korvane_overlay.png";

URLFetchLimits PictureLimits() {
    URLFetchLimits limits;
    limits.maxBodyBytes = MediaDownloads::MaxBytes;
    limits.httpsOnly = true;
    return limits;
}

QByteArray Bytes(const std::vector<std::uint8_t>& data) {
    // Makes a deep copy, so the result does not depend on the vector's lifetime.
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}

} // namespace

MediaDownloads::MediaDownloads(Mac_KorvaneAppDelegate& app) : app_(app) {}

MediaDownloads::~MediaDownloads() = default;

std::optional<std::string> MediaDownloads::MediaBaseURL() {
    QString text = QSettings().value(QStringLiteral("MediaBaseURL")).toString();
    const QUrl url(text, QUrl::StrictMode);
    // Strict mode makes a malformed address invalid instead of repairing it; an unset setting
    // gives an empty host and ends here too.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    // The path pieces are appended as plain text, so without the slash the base would run into
    // ContentPath.
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return text.toStdString();
}

QString MediaDownloads::GetLocalSplashImagePath() {
    return QDir(QString::fromStdWString(AppPaths::GetSplashImagesPath()))
        .filePath(QStringLiteral("splashsulocal.JPG"));
}

QImage MediaDownloads::DecodeBounded(const QByteArray& bytes) {
    if (bytes.isEmpty() || std::size_t(bytes.size()) > MaxBytes)
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the picture's header, before memory for the pixels is needed. A format
    // that cannot tell its size gives an invalid one and is refused; 4096 x 4096 passes, 4097 x 1
    // does not.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaxSide || size.height() > MaxSide)
        return QImage();
    return reader.read();
}

template <class Action> void MediaDownloads::OnMainThread(Action action) {
    // The downloads may be gone when the call runs; the window is asked for them then.
    QPointer<Mac_KorvaneAppDelegate> app = &app_;
    app_.PostToMainThread([app, action] {
        if (!app || !app->mediaDownloads())
            return;
        try {
            // An exception must not escape into the event loop that runs this call, so it ends in
            // the log.
            action(*app->mediaDownloads());
        } catch (const std::exception& error) {
            Logstream::Out() << "Showing a downloaded picture failed: " << error.what()
                             << std::endl;
        }
    });
}

void MediaDownloads::loadSplashImage() {
    const std::optional<std::string> base = MediaBaseURL();
    if (!base) {
        displayLocalSplashImage();
        return;
    }
    // The assignment destroys the fetcher of an earlier load, if there was one.
    m_splashImageDownload = AsyncURLFetcher::initWithURL(
        *base + ContentPath + SplashFileName,
        [this](std::vector<std::uint8_t> data) {
            OnMainThread([data = std::move(data)](MediaDownloads& self) {
                self.splashImageDownloaded(data);
            });
        },
        [this] { OnMainThread([](MediaDownloads& self) { self.displayLocalSplashImage(); }); },
        PictureLimits());
}

void MediaDownloads::splashImageDownloaded(const std::vector<std::uint8_t>& data) {
    const QByteArray bytes = Bytes(data);
    const QImage picture = DecodeBounded(bytes);
    // A body that arrived but is no picture within the bounds counts as a failed download, and the
    // kept copy stays as it was.
    if (picture.isNull()) {
        displayLocalSplashImage();
        return;
    }
    setSplashImage(picture);
    // Written beside and renamed into place: a failed write keeps the previous copy whole.
    QSaveFile copy(GetLocalSplashImagePath());
    // The downloaded bytes are kept as they came, not encoded again, so displayLocalSplashImage
    // can put the file through the same DecodeBounded check. A failure here costs only the copy:
    // the picture is already on its way to the view.
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit())
        Logstream::Out() << "Could not keep the splash picture: "
                         << copy.errorString().toStdString() << std::endl;
    // The fetcher can go here because this runs as a later main-thread call, not inside the
    // fetcher's own callback.
    m_splashImageDownload.reset();
}

void MediaDownloads::displayLocalSplashImage() {
    QFile local(GetLocalSplashImagePath());
    QImage picture;
    // The size is checked before reading, so an oversized file is never loaded into memory. A
    // missing, oversized or undecodable file leaves the picture null, which selects the built-in
    // one below.
    if (local.open(QIODevice::ReadOnly) && local.size() <= qint64(MaxBytes))
        picture = DecodeBounded(local.readAll());
    if (picture.isNull())
        picture = DefaultSplashPicture();
    setSplashImage(picture);
    m_splashImageDownload.reset();
}

void MediaDownloads::setSplashImage(const QImage& picture) {
    // A download may finish after rendering has begun; its splash is then dropped so that it does
    // not replace the render.
    if (!app_.isRenderingStarted())
        app_.mainImageView()->displaySplashImage(picture);
}

void MediaDownloads::cancelSplash() {
    if (m_splashImageDownload)
        m_splashImageDownload->cancelConnection();
    m_splashImageDownload.reset();
}

void MediaDownloads::loadOverlayImage() {
    const std::optional<std::string> base = MediaBaseURL();
    if (!base)
        return;
    m_overlayFetcher = AsyncURLFetcher::initWithURL(
        *base + ContentPath + OverlayFileName,
        [this](std::vector<std::uint8_t> data) {
            OnMainThread([data = std::move(data)](MediaDownloads& self) {
                self.overlayImageDownloaded(data);
            });
        },
        [this](const URLResponseHeaders& headers) {
            OnMainThread([headers](MediaDownloads& self) { self.overlayImageHeaders(headers); });
        },
        PictureLimits());
}

void MediaDownloads::overlayImageHeaders(const URLResponseHeaders& headers) {
    const auto found = headers.find("Last-Modified");
    if (found != headers.end())
        overlayLastModified_ = QString::fromStdString(found->second);
}

void MediaDownloads::overlayImageDownloaded(const std::vector<std::uint8_t>& data) {
    const QString dismissed = QSettings().value(QStringLiteral("overlayTime")).toString();
    // A dismissal holds for one version of the picture: once the server reports another
    // Last-Modified text, the two differ and the overlay shows again. With either text empty there
    // is nothing to compare, and the overlay is shown.
    if (!dismissed.isEmpty() && !overlayLastModified_.isEmpty() &&
        dismissed == overlayLastModified_)
        return;
    // The view decodes it again in full; this only refuses a picture past the bounds.
    if (DecodeBounded(Bytes(data)).isNull())
        return;
    Mac_KorvaneAppDelegate* app = &app_;
    // The callback holds a plain pointer to the window, so the view must not call it once the
    // window is gone.
    app_.mainImageView()->setOverlay(data, [app] { app->overlayDontDisplayAgain(); });
}

} // namespace Vorel
