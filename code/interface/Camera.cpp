/*
 * Builds a camera item from its address and view settings, storing each value as given: direction
 * and up are not normalised, nor are the plane's sizes checked.
 */
#include "interface/Camera.h"

namespace Vorel::Interface {

Camera::Camera(const Addressable& address, const Point& eye, const Vector& viewDirection,
               const Vector& upDirection, float focal, float width, float height, float distance,
               const Vector2& offset, float imageScale, ProjectionMode mode)
    : AddressableSubclass(address), position(eye), direction(viewDirection), up(upDirection),
      focalLength(focal), planeWidth(width), planeHeight(height), planeDistance(distance),
      imageOffset(offset), scale(imageScale), projection(mode) {}

} // namespace Vorel::Interface
