#include "core/Transform.h"

namespace Vorel {

// Constant-initialised, so it is ready before any other static needs it.
const Transform Transform::identity(Matrix(1.0f), Matrix(1.0f));

} // namespace Vorel
