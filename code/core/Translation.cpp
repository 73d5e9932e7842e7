/*
 * Builds a translation's matrix and its inverse directly, the inverse by negating the offsets, so
 * nothing is inverted numerically.
 */
#include "core/Translation.h"

namespace Vorel {

Translation::Translation(const Vector& v) : Translation(v.x, v.y, v.z) {}

Translation::Translation(float x, float y, float z)
    : Transform(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z),
                Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, -x, -y, -z)) {}

} // namespace Vorel
