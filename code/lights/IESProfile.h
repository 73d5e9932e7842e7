#pragma once

#include "core/SphericalDistribution.h"
#include "core/Vector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vorel {

// Photometric data in the IES LM-63 text format, as point lights carry it. Loading completes
// and mirrors the angle grid and converts to radians (vertical from +Z, horizontal about Z from
// +X towards +Y, both ascending) and to scaled intensities. Text that cannot be read, or of a
// photometric type other than C, gives a uniform profile of pi in every direction and one log
// line naming the light and the reason.
class IESProfile {
public:
    class SphericalFunction;

    IESProfile() = default;
    IESProfile(const std::string& text, std::uint32_t lightId);

    void LoadFromData(const std::string& text, std::uint32_t lightId);
    // Empty when the text was read completely and is sound, else why not.
    std::string ParseData(const std::string& text);
    void CreateUniformDistributionProfile();
    void CompleteMissingData();
    void TransformAngles();
    void TransformValues();
    void SortData();
    std::shared_ptr<const SphericalFunction> CreateSphericalFunction() const;

    std::uint32_t GetLampsCount() const { return lampsCount; }
    float GetLumensPerLamp() const { return lumensPerLamp; }
    float GetCandelaMultiplier() const { return candelaMultiplier; }
    std::uint64_t GetVerticalAnglesCount() const { return verticalAnglesCount; }
    std::uint64_t GetHorizontalAnglesCount() const { return horizontalAnglesCount; }
    std::uint16_t GetPhotometricType() const { return photometricType; }
    std::uint16_t GetUnitsType() const { return unitsType; }
    float GetWidth() const { return width; }
    float GetLength() const { return length; }
    float GetHeight() const { return height; }
    float GetBallastFactor() const { return ballastFactor; }
    float GetInputWatts() const { return inputWatts; }
    const std::vector<float>& GetVerticalAngles() const { return verticalAngles; }
    const std::vector<float>& GetHorizontalAngles() const { return horizontalAngles; }
    const std::vector<std::vector<float>>& GetCandelaValues() const { return candelaValues; }

private:
    std::uint32_t lampsCount = 0;
    float lumensPerLamp = 0;
    float candelaMultiplier = 0;
    std::uint64_t verticalAnglesCount = 0;
    std::uint64_t horizontalAnglesCount = 0;
    std::uint16_t photometricType = 0;
    std::uint16_t unitsType = 0;
    float width = 0, length = 0, height = 0;
    float ballastFactor = 0;
    float inputWatts = 0;
    std::vector<float> verticalAngles;
    std::vector<float> horizontalAngles;
    // One list per horizontal angle, one value per vertical angle.
    std::vector<std::vector<float>> candelaValues;
};

// Bilinear intensity over a loaded profile's grid; directions outside the measured grid read its
// nearest edge.
class IESProfile::SphericalFunction {
public:
    SphericalFunction(std::vector<float> vertical, std::vector<float> horizontal,
                      std::vector<std::vector<float>> values);

    float f(float theta, float phi) const;
    float f(const Vector& direction) const;
    const SphericalDistribution& GetDistribution() const { return distribution_; }

private:
    std::vector<float> vertical_;
    std::vector<float> horizontal_;
    std::vector<std::vector<float>> values_;
    SphericalDistribution distribution_;
};

} // namespace Vorel
