#pragma once

#include "scene/Shader.h"

namespace Vorel {

// Stand-in for the maps subsystem's background shader, which the scene holds by value.
class Background : public Shader {};

} // namespace Vorel
