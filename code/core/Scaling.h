#pragma once

#include "core/Transform.h"

namespace Vorel {

class Scaling : public Transform {
public:
    // A zero factor gives an infinite inverse; callers that can meet one check it themselves.
    Scaling(float sx, float sy, float sz);
};

} // namespace Vorel
