#pragma once

#include <QImage>

#include <memory>
#include <string>

class Image;

namespace Vorel {

// The window's own pictures, drawn in code: the overlay's buttons by their resource names
// ("overlayCloseButton", "overlayCloseButtonRollover", "overlayCloseButtonClicked" and the three
// "overlayDontShowMessageButton" ones) and the default splash. An unknown name gives an empty,
// invalid picture.
std::shared_ptr<Image> OwnButtonPicture(const std::string& name);
QImage DefaultSplashPicture();

// Straight (not premultiplied) RGBA, one Colour per pixel.
std::shared_ptr<Image> ImageFromQImage(const QImage& picture);

} // namespace Vorel
