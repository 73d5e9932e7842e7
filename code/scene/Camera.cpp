/*
 * Checks a camera item, derives its world-space axes and turns image positions into eye rays.
 * Construction refuses unusable values, normalises up and direction and calls
 * UpdateWorldSpaceInfo, which applies the node's world transform. GenerateRay reads that derived
 * state with the image-plane values, so a change to position, axes or transform must be followed
 * by UpdateWorldSpaceInfo before the next ray, as in ReplaceNodeWith and OnTransform. Globals
 * holds the active camera, and the picture is retraced for that one alone.
 */
#include "scene/Camera.h"

#include "scene/PixelSampleStatics.h"
#include "scene/RefusedSceneEdit.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <cfloat>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace Vorel {

namespace {

// The sum of squares in double and the root in single precision, so every camera normalises
// the same way on every machine.
Vector NormaliseCameraVector(const Vector& v) {
    const double sumSquares = double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
    // A zero vector makes this infinite, and zero times infinity is NaN, which CheckCameraValues
    // relies on to refuse it.
    const float inverseLength = 1.0f / std::sqrt(float(sumSquares));
    return Vector(v.x * inverseLength, v.y * inverseLength, v.z * inverseLength);
}

// Up and direction closer to parallel than about 1e-4 degrees give no usable right axis.
constexpr float MinRightAxisSquared = 1e-12f;

void CheckCameraValues(std::uint32_t id, const Interface::Camera& item) {
    std::ostringstream problem;
    if (!isfinite(item.position))
        problem << "position " << item.position;
    else if (!isfinite(NormaliseCameraVector(item.direction)))
        problem << "viewing direction " << item.direction;
    else if (!isfinite(NormaliseCameraVector(item.up)))
        problem << "up vector " << item.up;
    else {
        const float values[] = {item.focalLength,         item.planeWidth,
                                item.planeHeight,         item.planeDistance,
                                item.imageOffset.x,       item.imageOffset.y,
                                item.scale,               item.depthRange.nearDistance,
                                item.depthRange.farDistance};
        for (const float value : values)
            if (!std::isfinite(value)) {
                problem << "image-plane value " << value;
                break;
            }
    }
    // Values that are finite yet leave no picture: without a right axis, or with an image plane
    // of no extent, every pixel sees what the middle one sees.
    if (problem.str().empty()) {
        const Vector right =
            Cross(NormaliseCameraVector(item.direction), NormaliseCameraVector(item.up));
        // For unit vectors the cross product's length is the sine of their angle, so 1e-12 for its
        // square means a sine of 1e-6. The negated comparison also refuses a NaN.
        if (!(LengthSquared(right) > MinRightAxisSquared))
            problem << "up vector " << item.up << " is parallel to the viewing direction "
                    << item.direction;
        else if (item.planeWidth == 0.0f || item.planeHeight == 0.0f)
            problem << "image plane " << item.planeWidth << " x " << item.planeHeight
                    << " has no extent";
        else if (item.scale == 0.0f)
            problem << "scale 0 leaves the image plane no extent";
    }
    if (!problem.str().empty())
        throw std::invalid_argument("Camera " + std::to_string(id) + " refused: " +
                                    problem.str());
}

Interface::Camera ItemFromValues(const Point& position, const Vector& up, const Vector& direction,
                                 float leadingScalar, float width, float height, float distance,
                                 Interface::Camera::ProjectionMode mode) {
    Interface::Camera item;
    item.position = position;
    item.up = up;
    item.direction = direction;
    item.focalLength = leadingScalar;
    item.planeWidth = width;
    item.planeHeight = height;
    item.planeDistance = distance;
    item.projection = mode;
    return item;
}

// Swaps instead of copying, so that after ReplaceNodeWith the other camera holds the old values
// and a second replace can bring them back.
template <class T> bool ExchangeIfDifferent(T& mine, T& theirs) {
    if (!(mine != theirs))
        return false;
    std::swap(mine, theirs);
    return true;
}

} // namespace

Camera::Camera(const Interface::Camera& item, SceneNodeMap&) : Camera(item) {}

Camera::Camera(const Interface::Camera& item) : SceneNode(item.id) {
    CheckCameraValues(item.id, item);
    position_ = item.position;
    up_ = NormaliseCameraVector(item.up);
    // Unit length is what gets stored and compared: (0, 0, -2) has length 2 and becomes (0, 0,
    // -1), so replacing one by the other is no change.
    direction_ = NormaliseCameraVector(item.direction);
    leadingScalar_ = item.focalLength;
    imagePlaneWidth_ = item.planeWidth;
    imagePlaneHeight_ = item.planeHeight;
    imagePlaneDistance_ = item.planeDistance;
    offset_ = item.imageOffset;
    scale_ = item.scale;
    projectionMode_ = item.projection;
    nearDistance_ = item.depthRange.nearDistance;
    farDistance_ = item.depthRange.farDistance;
    // Under the identity world matrix until the node is placed, so a camera that is never
    // linked still hands the tracer real directions.
    UpdateWorldSpaceInfo();
}

Camera::Camera(const Point& position, const Vector& up, const Vector& direction,
               float leadingScalar, float imagePlaneWidth, float imagePlaneHeight,
               float imagePlaneDistance, ProjectionMode projectionMode)
    : Camera(ItemFromValues(position, up, direction, leadingScalar, imagePlaneWidth,
                            imagePlaneHeight, imagePlaneDistance, projectionMode)) {}

Camera::~Camera() = default;

SceneChangeInvalidation Camera::RemoveFromScene(SceneNodeMap& map) {
    SceneChangeInvalidation result;
    if (IsActive()) {
        Camera* successor = nullptr;
        // Stops at the first camera other than this one: with cameras 3, 7 and 9, removing an
        // active 9 picks 7.
        for (auto entry = map.rbegin(); entry != map.rend() && !successor; ++entry) {
            auto* camera = dynamic_cast<Camera*>(entry->second.get());
            if (camera && camera != this)
                successor = camera;
        }
        // The role moves on before the base class may delete this camera, so Globals is not left
        // pointing at a destroyed node.
        if (successor)
            Globals::SetActiveCamera(successor);
        else
            Globals::ClearActiveCamera();
        result += FullRetrace;
    }
    // May delete this camera: nothing of it is used afterwards.
    result += SceneNode::RemoveFromScene(map);
    return result;
}

SceneChangeInvalidation Camera::ReplaceNodeWith(SceneNode* newNode) {
    if (newNode == this)
        return NoChanges;
    // Null for a null newNode as well, which is then refused too; the throw comes before anything
    // is exchanged.
    auto* other = dynamic_cast<Camera*>(newNode);
    if (!other) {
        std::ostringstream text;
        text << "Refused to replace camera " << GetID() << " by a node that is not a camera";
        throw RefusedSceneEdit(text.str());
    }
    SceneChangeInvalidation result = SceneNode::ReplaceNodeWith(newNode);
    if (ExchangeIfDifferent(position_, other->position_))
        result += FullRetrace;
    if (ExchangeIfDifferent(up_, other->up_))
        result += FullRetrace;
    if (ExchangeIfDifferent(direction_, other->direction_))
        result += FullRetrace;
    // No invalidation: no ray or depth calculation reads this value.
    ExchangeIfDifferent(leadingScalar_, other->leadingScalar_);
    // So far result covers the base class and the values the world axes are derived from. The
    // image-plane values below are read afresh for each ray and need no such update.
    if (!result.HasNoChanges()) {
        // Goes first, because camera-aligned nodes turn towards the frame this call rebuilds.
        UpdateWorldSpaceInfo();
        // Camera-aligned nodes turn towards the moved camera.
        Globals::GetScene()->UpdateWorldTransform(false);
    }
    if (ExchangeIfDifferent(imagePlaneWidth_, other->imagePlaneWidth_))
        result += FullRetrace;
    if (ExchangeIfDifferent(imagePlaneHeight_, other->imagePlaneHeight_))
        result += FullRetrace;
    if (ExchangeIfDifferent(imagePlaneDistance_, other->imagePlaneDistance_))
        result += FullRetrace;
    if (ExchangeIfDifferent(offset_, other->offset_))
        result += FullRetrace;
    if (ExchangeIfDifferent(scale_, other->scale_))
        result += FullRetrace;
    if (ExchangeIfDifferent(projectionMode_, other->projectionMode_))
        result += FullRetrace;
    if (ExchangeIfDifferent(nearDistance_, other->nearDistance_))
        result += FullRetrace;
    if (ExchangeIfDifferent(farDistance_, other->farDistance_))
        result += FullRetrace;
    // The values are exchanged either way; an inactive camera merely reports nothing, as it does
    // not make the picture.
    return IsActive() ? result : SceneChangeInvalidation(NoChanges);
}

SceneChangeInvalidation Camera::OnTransform() {
    SceneChangeInvalidation result = SceneNode::OnTransform();
    UpdateWorldSpaceInfo();
    if (IsActive()) {
        result += FullRetrace;
        Globals::GetScene()->InvalidateAccelerationStructure();
    }
    return result;
}

float Camera::GetWorldXDelta(float d) const {
    return d * imagePlaneWidth_;
}

Vector Camera::ImagePlaneOffset(float u, float v) const {
    return worldRight_ * (u * imagePlaneWidth_ * scale_) +
           worldUp_ * (v * imagePlaneHeight_ * scale_);
}

PrimaryEyeRay Camera::GenerateRay(float x, float y) const {
    // Measured from the image centre. The offsets act with opposite signs: x and y of 0.75 with
    // both offsets 0.1 give u = 0.15 and v = 0.35.
    const float u = x - 0.5f - offset_.x;
    const float v = y - 0.5f + offset_.y;
    // One pixel to the right and one pixel down.
    const float uRight = u + PixelSampleStatics::width;
    // Subtracted because v grows upwards.
    const float vDown = v - PixelSampleStatics::height;

    // One named ray filled in place, so it is built once and returned without a copy.
    PrimaryEyeRay ray(worldPosition_, worldDirection_, nullptr);
    ray.nearDistance = nearDistance_;
    ray.farDistance = farDistance_;
    BasicRay& xRay = ray.differentials.xRay;
    BasicRay& yRay = ray.differentials.yRay;
    if (projectionMode_ == ProjectionMode::Perspective) {
        // Added to the plane offset, this reaches the image-plane point seen. On a plane 2 wide at
        // distance 1 and scale 1, the right edge gives a 45 degree ray.
        const Vector towardsPlane = worldDirection_ * imagePlaneDistance_;
        ray.direction = NormaliseCameraVector(ImagePlaneOffset(u, v) + towardsPlane);
        // Near and far become planes across the view axis rather than spheres.
        const float c = float(double(ray.direction.x) * worldDirection_.x +
                              double(ray.direction.y) * worldDirection_.y +
                              double(ray.direction.z) * worldDirection_.z);
        // c is the cosine of the angle to the view axis. At 60 degrees it is 0.5, so a near
        // distance of 1 lies 2 along the ray.
        ray.nearDistance = nearDistance_ / c;
        ray.farDistance = farDistance_ / c;
        xRay.origin = worldPosition_;
        xRay.direction = NormaliseCameraVector(ImagePlaneOffset(uRight, v) + towardsPlane);
        yRay.origin = worldPosition_;
        yRay.direction = NormaliseCameraVector(ImagePlaneOffset(u, vDown) + towardsPlane);
        return ray;
    }
    // Every mode other than perspective renders orthographically.
    ray.origin = worldPosition_ + ImagePlaneOffset(u, v);
    xRay.origin = worldPosition_ + ImagePlaneOffset(uRight, v);
    xRay.direction = worldDirection_;
    yRay.origin = worldPosition_ + ImagePlaneOffset(u, vDown);
    yRay.direction = worldDirection_;
    return ray;
}

float Camera::GetImagePlaneHeightFactor() const {
    // A perspective plane 2 high at distance 4 gives 0.5, so at scale 1 without offset the top
    // edge rises 0.25 per unit.
    return HasCommonOrigin() ? imagePlaneHeight_ / imagePlaneDistance_ : imagePlaneHeight_;
}

bool Camera::HasCommonOrigin() const {
    return projectionMode_ == ProjectionMode::Perspective;
}

float Camera::CalculateZDepth(float distance) const {
    // With near 10 and far 110, distance 35 gives 1 - 25 / 100 = 0.75; distance 5 gives 1.05 and
    // is clamped to 1.
    const float depth = 1.0f - (distance - nearDistance_) / (farDistance_ - nearDistance_);
    if (depth < 0.0f)
        return 0.0f;
    if (depth > 1.0f)
        return 1.0f;
    return depth;
}

float Camera::CalculateZDepth(const Point& pWorld) const {
    // Straight-line distance, not depth along the view axis: a point 3 ahead and 4 aside counts as
    // 5 away.
    return CalculateZDepth(Length(pWorld - worldPosition_));
}

CameraProjection Camera::Project(const Point& pWorld) const {
    const Point pCamera = pWorld / GetWorldTransform();
    // Own space looks down negative z, so points ahead get a positive t. With plane distance 1 and
    // width 2, x = 1 and z = -2 give t = 0.5 and land at 0.75.
    const float t = imagePlaneDistance_ / -pCamera.z;
    return {pCamera.x * t / imagePlaneWidth_ + 0.5f, pCamera.y * t / imagePlaneHeight_ + 0.5f,
            (pCamera.z - nearDistance_) / (farDistance_ - nearDistance_)};
}

bool Camera::operator==(const Camera& other) const {
    // Own-space values only: the id, the node transform and the derived world values play no part,
    // so equal cameras may stand in different places.
    return position_ == other.position_ && up_ == other.up_ && direction_ == other.direction_ &&
           leadingScalar_ == other.leadingScalar_ && imagePlaneWidth_ == other.imagePlaneWidth_ &&
           imagePlaneHeight_ == other.imagePlaneHeight_ &&
           imagePlaneDistance_ == other.imagePlaneDistance_ && offset_.x == other.offset_.x &&
           offset_.y == other.offset_.y && scale_ == other.scale_ &&
           projectionMode_ == other.projectionMode_ && nearDistance_ == other.nearDistance_ &&
           farDistance_ == other.farDistance_;
}

void Camera::UpdateWorldSpaceInfo() {
    const Transform& world = GetWorldTransform();
    worldPosition_ = position_ * world;
    // Normalised again because the world transform may scale.
    worldUp_ = NormaliseCameraVector(up_ * world);
    worldDirection_ = NormaliseCameraVector(direction_ * world);
    // The order sets the handedness: direction (0, 0, -1) and up (0, 1, 0) give right (1, 0, 0),
    // and swapping them would mirror the image left to right.
    worldRight_ = Cross(worldDirection_, worldUp_);
    frame_ = CameraFrame{worldDirection_, worldRight_};
}

bool Camera::IsActive() const {
    // Compares addresses, so another camera with equal values is not active.
    return Globals::GetActiveCamera() == this;
}

} // namespace Vorel
