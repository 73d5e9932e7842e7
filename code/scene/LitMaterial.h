#pragma once

#include "scene/MaterialTrait.h"

namespace Vorel {

// Materials whose surfaces receive light. The lights hand their samples to the sample part
// (LitMaterialSample.h), which is why both live beside the light model.
class LitMaterial : public virtual MaterialTrait {
public:
    class Sample;

protected:
    ~LitMaterial() = default;
};

} // namespace Vorel
