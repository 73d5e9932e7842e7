/*
 * A Transform that moves points and leaves vectors and normals unchanged.
 */
#pragma once

#include "core/Transform.h"

namespace Vorel {

class Translation : public Transform {
public:
    explicit Translation(const Vector& v);
    Translation(float x, float y, float z);
};

} // namespace Vorel
