/*
 * Bounds transformed boxes and measures distances axis by axis. Both in-place operators go through
 * CornerBounds, one with the matrix and the other with its inverse. Since each call bounds anew,
 * multiplying and then dividing by a rotation can enlarge the box.
 */
#include "core/PointBox.h"

#include "core/Transform.h"

#include <algorithm>
#include <cmath>

namespace Vorel {

namespace {

PointBox CornerBounds(const PointBox& box, const Matrix& m) {
    PointBox result(TransformDetail::ApplyToPoint(box.min, m));
    // Bits 0, 1 and 2 choose the maximum on x, y and z; corner 0 already seeded result.
    for (int corner = 1; corner < 8; ++corner) {
        const Point p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                      (corner & 4) ? box.max.z : box.min.z);
        result += TransformDetail::ApplyToPoint(p, m);
    }
    return result;
}

float MaxMinSpan(float min, float max, float otherMin, float otherMax) {
    if (min > otherMax)
        return max - otherMax;
    if (max < otherMin)
        return otherMin - min;
    // Overlapping intervals give the full width, a loose bound: [0, 10] against [4, 6] gives 10,
    // though the true farthest is 4.
    return max - min;
}

} // namespace

PointBox& PointBox::operator*=(const Transform& t) {
    return *this = CornerBounds(*this, t.GetMatrix());
}

PointBox& PointBox::operator/=(const Transform& t) {
    return *this = CornerBounds(*this, t.GetInverseMatrix());
}

float PointBox::GetDistance(const Point& p) const {
    // std::clamp is undefined when min exceeds max on an axis.
    const Point nearest(std::clamp(p.x, min.x, max.x), std::clamp(p.y, min.y, max.y),
                        std::clamp(p.z, min.z, max.z));
    return Distance(p, nearest);
}

float PointBox::GetMaxMinDistance(const PointBox& other) const {
    const float dx = MaxMinSpan(min.x, max.x, other.min.x, other.max.x);
    const float dy = MaxMinSpan(min.y, max.y, other.min.y, other.max.y);
    const float dz = MaxMinSpan(min.z, max.z, other.min.z, other.max.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace Vorel
