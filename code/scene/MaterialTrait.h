#pragma once

namespace Vorel {

class MaterialTrait {
public:
    // Whether a surface of the material stops probe (shadow and occlusion) rays outright.
    virtual bool IsOpaqueToShadows() const { return false; }

protected:
    ~MaterialTrait() = default;
};

} // namespace Vorel
