// IES photometric text as a point light gets it: the profile parsed, its intensity function
// built and read in several directions, and photon directions drawn from its distribution.

#include "core/Vector.h"
#include "lights/IESProfile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Vorel;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::shared_ptr<const IESProfile::SphericalFunction> function =
        IESProfile(text, 7).CreateSphericalFunction();
    const Vector directions[] = {Vector(0, 0, -1), Vector(0, 0, 1),  Vector(1, 0, 0),
                                 Vector(0, -1, 0), Vector(1, 1, -1), Vector(-1, 0.5f, 0.25f)};
    volatile float sum = 0;
    for (const Vector& direction : directions)
        sum = sum + function->f(direction);
    if (function->GetDistribution().IsValid())
        for (int i = 0; i < 8; ++i) {
            float density = 0;
            const Vector d = function->GetDistribution().GetDirection(density);
            sum = sum + function->f(d) + density;
        }
    return 0;
}
