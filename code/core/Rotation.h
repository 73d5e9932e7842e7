#pragma once

#include "core/Transform.h"

namespace Vorel {

class Rotation : public Transform {
public:
    // Rows a, b, c: the local x, y and z axes go to a, b and c. The inverse is the transpose,
    // which is right only for an orthonormal a, b, c; they are taken as given.
    Rotation(const Vector& a, const Vector& b, const Vector& c);

    // Right-handed for row vectors: (1, 0, 0) turned +90 degrees about (0, 0, 1) gives (0, 1, 0).
    // The axis is taken as given; callers pass a unit axis.
    Rotation(const Vector& axis, float angleRadians);
};

} // namespace Vorel
