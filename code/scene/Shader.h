#pragma once

namespace Vorel {

// Empty base of materials, lights and the background.
class Shader {
public:
    class Sample;
    virtual ~Shader() = default;
};

class WorldSpaceSample;

} // namespace Vorel
