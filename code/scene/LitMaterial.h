#pragma once

#include "scene/MaterialTrait.h"

namespace Vorel {

// Materials whose surfaces receive light. The lights hand their samples to the sample part,
// which the light model's receiver names; so this trait, whose nested Sample it is, lives beside
// the light model, and the sample part with the materials (materials/LitMaterialSample.h).
class LitMaterial : public virtual MaterialTrait {
public:
    class Sample;

protected:
    ~LitMaterial() = default;
};

} // namespace Vorel
