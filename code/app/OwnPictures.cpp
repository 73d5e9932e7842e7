/*
 * Paints the overlay's button pictures and the splash with QPainter, so none of them is loaded
 * from a file. OwnButtonPicture looks a name up in a table, has CloseButton or DontShowButton
 * paint that shape in the state's Face colour, and converts the result with ImageFromQImage.
 * Nothing is cached, so each call paints afresh. Two of the pictures contain text, and Qt needs a
 * QGuiApplication before it can draw that.
 */
#include "app/OwnPictures.h"

#include "core/Image.h"

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>

namespace Vorel {

namespace {

enum class ButtonState { Normal, Rollover, Clicked };

// The alphas stay below 255, so a little of whatever the button is blended over shows through.
// Rollover is lighter than Normal and Clicked is darker.
QColor Face(ButtonState state) {
    switch (state) {
    case ButtonState::Rollover:
        return QColor(110, 110, 110, 235);
    case ButtonState::Clicked:
        return QColor(30, 30, 30, 245);
    default:
        return QColor(70, 70, 70, 220);
    }
}

QImage CloseButton(ButtonState state) {
    QImage picture(20, 20, QImage::Format_RGBA8888);
    // A new QImage has uninitialised pixels, and the circle leaves the corners untouched, so they
    // must be cleared first.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Face(state));
    // The circle stops one pixel short of each edge, which leaves its antialiased rim room inside
    // the 20 x 20 picture. The cross below shares its centre, (10, 10).
    painter.drawEllipse(QRectF(1, 1, 18, 18));
    painter.setPen(QPen(Qt::white, 2));
    painter.drawLine(QPointF(6.5, 6.5), QPointF(13.5, 13.5));
    painter.drawLine(QPointF(13.5, 6.5), QPointF(6.5, 13.5));
    return picture;
}

QImage DontShowButton(ButtonState state) {
    QImage picture(140, 20, QImage::Format_RGBA8888);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Face(state));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 139, 19), 6, 6);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 140, 20), Qt::AlignCenter, QStringLiteral("Don't show again"));
    return picture;
}

} // namespace

std::shared_ptr<Image> ImageFromQImage(const QImage& source) {
    if (source.isNull())
        return std::make_shared<Image>();
    // This format fixes the byte order as R, G, B, A on any machine, with alpha not premultiplied,
    // so the loop can read four bytes per pixel whatever format came in.
    const QImage picture = source.convertToFormat(QImage::Format_RGBA8888);
    auto image =
        std::make_shared<Image>(std::uint32_t(picture.width()), std::uint32_t(picture.height()));
    for (int y = 0; y < picture.height(); ++y) {
        const uchar* row = picture.constScanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            // A byte of 255 becomes 1.0 and 51 becomes 0.2.
            const uchar* p = row + 4 * x;
            (*image)(std::uint32_t(x), std::uint32_t(y)) =
                Colour(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
        }
    }
    return image;
}

std::shared_ptr<Image> OwnButtonPicture(const std::string& name) {
    const struct {
        const char* name;
        bool isClose;
        ButtonState state;
    } pictures[] = {
        {"overlayCloseButton", true, ButtonState::Normal},
        {"overlayCloseButtonRollover", true, ButtonState::Rollover},
        {"overlayCloseButtonClicked", true, ButtonState::Clicked},
        {"overlayDontShowMessageButton", false, ButtonState::Normal},
        {"overlayDontShowMessageButtonRollover", false, ButtonState::Rollover},
        {"overlayDontShowMessageButtonClicked", false, ButtonState::Clicked},
    };
    // The match is exact and case-sensitive. The result is never a null pointer, as an unmatched
    // name falls through to an empty Image.
    for (const auto& picture : pictures)
        if (name == picture.name)
            return ImageFromQImage(picture.isClose ? CloseButton(picture.state)
                                                   : DontShowButton(picture.state));
    return std::make_shared<Image>();
}

QImage DefaultSplashPicture() {
    QImage picture(640, 360, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, 360);
    gradient.setColorAt(0, QColor(28, 36, 52));
    gradient.setColorAt(1, QColor(8, 10, 16));
    // The gradient covers the whole picture, so no separate fill is needed before painting.
    painter.fillRect(picture.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(235, 238, 245));
    QFont font = painter.font();
    font.setPixelSize(56);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(0, 110, 640, 80), Qt::AlignCenter, QStringLiteral("Korvane"));
    font.setPixelSize(16);
    font.setBold(false);
    // The painter keeps its own copy of the font, so the changed size and weight take effect only
    // once it is set again.
    painter.setFont(font);
    painter.setPen(QColor(150, 160, 180));
    painter.drawText(QRectF(0, 200, 640, 30), Qt::AlignCenter,
                     QStringLiteral("Progressive physically based rendering"));
    return picture;
}

} // namespace Vorel
