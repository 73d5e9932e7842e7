#pragma once

#include "scene/ShaderSample.h"

namespace Vorel {

class Context;
class EyeRay;

// What the scene knows of its background, which the maps library builds: every eye or reflection
// ray that leaves the scene asks it for the sample it sees. The scene owns one, installed by
// whoever makes the scene; until then a ray that leaves the scene sees nothing.
class SceneBackground : public Shader {
public:
    // Placed in the context's sample memory.
    virtual WorldSpaceSample* NewMissSample(const EyeRay& ray, Context& context) const = 0;
};

} // namespace Vorel
