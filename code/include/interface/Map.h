#pragma once

#include "interface/Subclassable.h"
#include "interface/ValueEncoding.h"

#include <cstdint>

namespace Vorel::Interface {

// How a map obtains and transforms its texture coordinates; every field is copied into the map
// node.
class CoordinateParams {
public:
    std::int32_t mappingValue1 = 0;
    std::int32_t mappingValue2 = 0;
    // Used when the lookup comes from a direction: 1 spherical, 2 cylindrical, 3 shrink-wrap,
    // 4 screen, 5 screen fitted to the texture's aspect.
    std::int32_t environmentMapping = 0;
    // 2 object position, 3 world position, 4 projective mapChannel, else mapChannel as given.
    std::int32_t uvwSource = 0;
    std::int32_t mapChannel = 0;
    bool checkRearProjection = false;
    bool rotateAboutOrigin = false;
    float offsetU = 0, offsetV = 0, offsetW = 0;
    float scaleU = 1, scaleV = 1, scaleW = 1;
    float rotationU = 0, rotationV = 0, rotationW = 0;
    bool mirrorU = false, mirrorV = false;
    bool tileU = false, tileV = false;
    float blur = 0;
    float blurOffset = 0;
    std::int32_t uvwPlane = 0;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, mappingValue1, mappingValue2, environmentMapping, uvwSource,
                     mapChannel, checkRearProjection, rotateAboutOrigin, offsetU, offsetV, offsetW,
                     scaleU, scaleV, scaleW, rotationU, rotationV, rotationW, mirrorU, mirrorV,
                     tileU, tileV, blur, blurOffset, uvwPlane);
    }
};

bool operator==(const CoordinateParams& a, const CoordinateParams& b);
bool operator!=(const CoordinateParams& a, const CoordinateParams& b);

// The base of every map kind: the item id, the coordinates and the UV-noise block travel first.
class Map : public Subclassable, public Addressable {
public:
    CoordinateParams coordinates;
    bool noiseEnabled = false;
    bool noiseAnimated = false;
    float noiseAmount = 0;
    float noiseLevels = 0;
    float noiseSize = 0;
    float noisePhase = 0;

    template <class Stream> void serialize(Stream& stream) {
        StreamFields(stream, id, coordinates, noiseEnabled, noiseAnimated, noiseAmount, noiseLevels,
                     noiseSize, noisePhase);
    }

protected:
    explicit Map(std::int32_t code) : Subclassable(code) {}
};

} // namespace Vorel::Interface
