#pragma once

#include "core/Colour.h"

#include <cstdint>
#include <memory>

namespace Vorel {

enum class ToneMapperType : std::uint32_t { Identity = 0, Simple = 1, Better = 2 };

// Maps one linear sample colour to the displayed range. Installed mappers are immutable: the
// exposure replaces the whole mapper when a value changes, so workers never see half an update.
class ToneMapper {
public:
    virtual ~ToneMapper() = default;
    virtual Colour operator()(const Colour& c) const = 0;
    virtual ToneMapperType GetType() const = 0;
};

class IdentityToneMapper : public ToneMapper {
public:
    Colour operator()(const Colour& c) const override { return c; }
    ToneMapperType GetType() const override { return ToneMapperType::Identity; }
};

// Divides by the exposure scale k = e^(exposure + offset); alpha passes through.
class SimpleToneMapper : public ToneMapper {
public:
    explicit SimpleToneMapper(float scale) : exposureScale(scale) {}
    Colour operator()(const Colour& c) const override;
    ToneMapperType GetType() const override { return ToneMapperType::Simple; }

    const float exposureScale;
};

// Compresses the HSV value with V / (k + V), keeping hue and saturation. The way back from HSV
// makes every non-black result opaque.
class BetterToneMapper : public SimpleToneMapper {
public:
    using SimpleToneMapper::SimpleToneMapper;
    Colour operator()(const Colour& c) const override;
    ToneMapperType GetType() const override { return ToneMapperType::Better; }
};

// The exposure and its offset, both in natural-log units, and the mapper built from them. Only
// the render thread changes it, between passes; workers read the installed mapper.
class Exposure {
public:
    Exposure();

    // Any type other than 0, 1 and 2 keeps the installed mapper.
    void SetToneMapper(ToneMapperType type);
    ToneMapperType GetToneMapperType() const { return toneMapper->GetType(); }
    // The same value again keeps the installed mapper object.
    void SetExposure(float e);
    // Always rebuilds a scaling mapper, even for the value already held.
    void SetExposureOffset(float offset);

    std::shared_ptr<const ToneMapper> toneMapper;
    float exposure = 0;
    float exposureOffset = 0;

private:
    void RebuildScalingMapper();
};

} // namespace Vorel
