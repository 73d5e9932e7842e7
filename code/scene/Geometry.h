#pragma once

namespace Vorel {

class Material;

// Anything that carries a material: geometry nodes and the primitives rays hit.
class Geometry {
public:
    // The material to shade with: the held one, or the process-wide override when one is set
    // and the held material is missing or may be overridden.
    virtual Material* GetMaterial() const;
    virtual Material* PrivateGetMaterial() const = 0;

protected:
    ~Geometry() = default;
};

} // namespace Vorel
