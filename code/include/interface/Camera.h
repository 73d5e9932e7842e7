#pragma once

#include "interface/ValueEncoding.h"
#include "interface/commands/Subclass.h"

#include <cfloat>
#include <cstdint>

namespace Vorel::Interface {

// The camera. It takes effect for rendering only once a SetActiveCamera names its id.
class Camera : public AddressableSubclass<Camera> {
public:
    // Any value other than Perspective renders orthographically.
    enum class ProjectionMode : std::int32_t { Perspective = 0, Orthographic = 1 };

    class Range {
    public:
        float nearDistance = 0;
        float farDistance = FLT_MAX;
    };

    Point position{0, 0, 0};
    Vector direction{0, 0, 1};
    Vector up{0, 1, 0};
    float focalLength = 1;
    float planeWidth = 4.0f / 3.0f;
    float planeHeight = 1;
    float planeDistance = 1;
    Vector2 imageOffset{0, 0};
    float scale = 1;
    ProjectionMode projection = ProjectionMode::Perspective;
    // Maps distance to the depth element: 1 at the near end, 0 at the far end.
    Range depthRange;
    // Carried for the plug-in; the renderer ignores it.
    Range secondRange;

    Camera() = default;
    Camera(const Addressable& address, const Point& eye, const Vector& viewDirection,
           const Vector& upDirection, float focal, float width, float height, float distance,
           const Vector2& offset, float imageScale, ProjectionMode mode);

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, position, direction, up, focalLength, planeWidth, planeHeight,
                     planeDistance, imageOffset, scale, projection, depthRange, secondRange);
    }
};

} // namespace Vorel::Interface

namespace Vorel {

template <> struct IsPlainWire<Interface::Camera::Range> : std::true_type {};
static_assert(std::is_trivially_copyable_v<Interface::Camera::Range> &&
              sizeof(Interface::Camera::Range) == 8);

} // namespace Vorel
