#pragma once

#include "core/Vector.h"
#include "core/Vector2.h"
#include "interface/Camera.h"
#include "scene/ActiveCameraFrame.h"
#include "scene/EyeRays.h"
#include "scene/SceneNode.h"

namespace Vorel {

// Where Camera::Project puts a world point: image-plane x and y (0 to 1 across the image plane
// when in view) and the depth between the near and far distances.
struct CameraProjection {
    float x;
    float y;
    float depth;
};

// The scene node that turns a normalised image position into a primary eye ray. Its own-space
// frame comes from the protocol item; the world frame follows the node's world transform. Workers
// call GenerateRay and the queries during passes; the render thread changes the camera between
// them.
class Camera : public SceneNode {
public:
    using ProjectionMode = Interface::Camera::ProjectionMode;

    // Throws std::invalid_argument, naming the item, for a non-finite value or a zero up or
    // viewing direction: either would send NaN rays. The map is not consulted.
    Camera(const Interface::Camera& item, SceneNodeMap& map);
    // Offset (0, 0), scale 1, near 0 and far the largest float.
    Camera(const Point& position, const Vector& up, const Vector& direction, float leadingScalar,
           float imagePlaneWidth, float imagePlaneHeight, float imagePlaneDistance,
           ProjectionMode projectionMode);
    ~Camera() override;

    // Hands the active role to the camera with the highest id left in the map, if any.
    SceneChangeInvalidation RemoveFromScene(SceneNodeMap& map) override;
    // Takes the values of newNode, which keeps the old ones; a retrace only when this camera is
    // active. Throws RefusedSceneEdit for a node that is not a camera.
    SceneChangeInvalidation ReplaceNodeWith(SceneNode* newNode) override;
    SceneChangeInvalidation OnTransform() override;
    // The world width of d image widths (d = 1 / image width gives one pixel).
    virtual float GetWorldXDelta(float d) const;

    // x runs 0 to 1 from the left edge to the right, y 0 to 1 from the bottom to the top.
    PrimaryEyeRay GenerateRay(float x, float y) const;
    // True when every eye ray leaves the camera position.
    bool HasCommonOrigin() const;
    // 1 at the near distance falling to 0 at the far distance, clamped to [0, 1].
    float CalculateZDepth(float distance) const;
    float CalculateZDepth(const Point& pWorld) const;
    // Through the node's transform alone, not the item's position or directions.
    CameraProjection Project(const Point& pWorld) const;
    // Floats compare exactly: a NaN anywhere makes cameras differ.
    bool operator==(const Camera& other) const;

    void UpdateWorldSpaceInfo();

    // How an eye ray at image height y (0 bottom, 1 top) rises: its upward part, per unit along
    // the view, is (y - 0.5 + GetVerticalOffset()) * GetImagePlaneHeightFactor() * GetScale();
    // for parallel projection the same in world units of the origin's rise.
    float GetImagePlaneHeightFactor() const;
    float GetScale() const { return scale_; }
    float GetVerticalOffset() const { return offset_.y; }

    const Point& GetWorldPosition() const { return worldPosition_; }
    const Vector& GetWorldDirection() const { return worldDirection_; }
    const Vector& GetWorldUp() const { return worldUp_; }
    const Vector& GetWorldRight() const { return worldRight_; }
    // What camera-aligned nodes turn towards while this camera is active.
    const CameraFrame& GetCameraFrame() const { return frame_; }

private:
    explicit Camera(const Interface::Camera& item);
    Vector ImagePlaneOffset(float u, float v) const;
    bool IsActive() const;

    Point position_;
    Vector up_;
    Vector direction_;
    // Carried, compared and exchanged only.
    float leadingScalar_;
    float imagePlaneWidth_;
    float imagePlaneHeight_;
    float imagePlaneDistance_;
    Vector2 offset_;
    float scale_;
    ProjectionMode projectionMode_;
    float nearDistance_;
    float farDistance_;
    Point worldPosition_;
    // Not renormalised: up and direction that are not perpendicular give a shorter right axis.
    Vector worldRight_;
    Vector worldUp_;
    Vector worldDirection_;
    CameraFrame frame_;
};

} // namespace Vorel
