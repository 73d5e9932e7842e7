/*
 * Answers for the light behind a photon sample; Light.h supplies the Light-to-Shader pointer
 * conversion.
 */
#include "scene/LightPhotonSample.h"

#include "scene/Light.h"
#include "scene/SampleTreeOutputter.h"

namespace Vorel {

const Shader* LightPhotonSample::GetShader() const {
    return light_;
}

void LightPhotonSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("LightPhotonSample");
}

} // namespace Vorel
