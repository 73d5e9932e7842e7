/*
 * Grows, transforms and clips axis-aligned boxes, where a transform grows an empty box by each
 * moved corner and so gives the axis-aligned box around all eight.
 */
#include "scene/BoundingBox.h"

#include "core/Transform.h"

namespace Vorel {

// Strict comparisons: an empty box and NaN coordinates leave this box alone.
BoundingBox& BoundingBox::operator+=(const BoundingBox& b) {
    for (int axis = 0; axis < 3; ++axis) {
        if (b.min[axis] < min[axis])
            min[axis] = b.min[axis];
        if (b.max[axis] > max[axis])
            max[axis] = b.max[axis];
    }
    return *this;
}

BoundingBox& BoundingBox::operator+=(const Point& p) {
    for (int axis = 0; axis < 3; ++axis) {
        if (p[axis] < min[axis])
            min[axis] = p[axis];
        if (p[axis] > max[axis])
            max[axis] = p[axis];
    }
    return *this;
}

BoundingBox BoundingBox::operator*(const Transform& t) const {
    // The corners of an empty box mix +FLT_MAX and -FLT_MAX, and growing by them would give a huge
    // valid box.
    if (!IsValid())
        return *this;
    BoundingBox result;
    for (int corner = 0; corner < 8; ++corner) {
        const Point p((corner & 4) ? max.x : min.x, (corner & 2) ? max.y : min.y,
                      (corner & 1) ? max.z : min.z);
        result += p * t;
    }
    return result;
}

BoundingBox BoundingBox::Clip(const BoundingBox& b) const {
    // Boxes that don't overlap give an invalid result: 0..1 clipped to 2..3 has min 2 and max 1.
    BoundingBox result;
    for (int axis = 0; axis < 3; ++axis) {
        result.min[axis] = min[axis] > b.min[axis] ? min[axis] : b.min[axis];
        result.max[axis] = max[axis] < b.max[axis] ? max[axis] : b.max[axis];
    }
    return result;
}

} // namespace Vorel
