/*
 * Cuts a box in two; a position outside its range leaves one part with min above max.
 */
#include "scene/Intersectable.h"

namespace Vorel {

std::pair<BoundingBox, BoundingBox> Intersectable::Clip(const BoundingBox& box, char axis,
                                                        float position) const {
    BoundingBox below = box;
    BoundingBox above = box;
    below.max[axis] = position;
    above.min[axis] = position;
    return {below, above};
}

} // namespace Vorel
