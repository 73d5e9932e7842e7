/*
 * Puts the factors on the matrix diagonal and their reciprocals in the inverse.
 */
#include "core/Scaling.h"

namespace Vorel {

Scaling::Scaling(float sx, float sy, float sz)
    : Transform(Matrix(sx, 0, 0, 0, sy, 0, 0, 0, sz, 0, 0, 0),
                Matrix(1.0f / sx, 0, 0, 0, 1.0f / sy, 0, 0, 0, 1.0f / sz, 0, 0, 0)) {}

} // namespace Vorel
