#pragma once

#include "core/AsyncURLFetcher.h"

#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Vorel {

class Mac_KorvaneAppDelegate;

// The splash and overlay pictures of the render view. Fetching is off unless the setting
// "MediaBaseURL" holds an https address: the pictures are outside input, so the address is
// https only (redirects too), a body is at most 8 MiB and a picture at most 4096 x 4096. Without
// a download the splash is the kept copy of the last one, else our own.
class MediaDownloads {
public:
    static constexpr std::size_t MaxBytes = std::size_t{8} << 20;
    static constexpr int MaxSide = 4096;

    explicit MediaDownloads(Mac_KorvaneAppDelegate& app);
    // Cancels what still runs; no callback comes afterwards.
    ~MediaDownloads();
    MediaDownloads(const MediaDownloads&) = delete;
    MediaDownloads& operator=(const MediaDownloads&) = delete;

    // "MediaBaseURL" when it is an https address with a host, ending in "/".
    static std::optional<std::string> MediaBaseURL();
    // The kept copy of the last downloaded splash, "splashsulocal.JPG" in the splash folder.
    static QString GetLocalSplashImagePath();
    // Decodes a picture only when its header announces a size within the bounds.
    static QImage DecodeBounded(const QByteArray& bytes);

    void loadSplashImage();
    void splashImageDownloaded(const std::vector<std::uint8_t>& data);
    void displayLocalSplashImage();
    void setSplashImage(const QImage& picture);
    // The first rendered frame makes a splash still on its way pointless.
    void cancelSplash();

    void loadOverlayImage();
    void overlayImageHeaders(const URLResponseHeaders& headers);
    void overlayImageDownloaded(const std::vector<std::uint8_t>& data);
    const QString& overlayLastModified() const { return overlayLastModified_; }

    bool hasSplashFetcher() const { return bool(m_splashImageDownload); }
    bool hasOverlayFetcher() const { return bool(m_overlayFetcher); }

private:
    template <class Action> void OnMainThread(Action action);

    Mac_KorvaneAppDelegate& app_;
    std::unique_ptr<AsyncURLFetcher> m_splashImageDownload;
    std::unique_ptr<AsyncURLFetcher> m_overlayFetcher;
    QString overlayLastModified_;
};

} // namespace Vorel
