#pragma once

#include "core/Vector.h"
#include "scene/ShaderSample.h"

namespace Vorel {

class EyeRay;

// Stand-in for the maps subsystem's background shader, which the scene holds by value.
class Background : public Shader {
public:
    class Sample;
};

// The sample of an eye ray that misses the scene; the frame buffer evaluates it later.
class Background::Sample : public WorldSpaceSample {
public:
    Sample(const Background* shader, const EyeRay& ray);

    const Background* background;
    Vector direction;
    Vector xDirection;
    Vector yDirection;
};

} // namespace Vorel
