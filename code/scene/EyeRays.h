#pragma once

#include "scene/DifferentialRays.h"
#include "scene/Ray.h"

namespace Vorel {

class FrameBufferSampleBase;

// A ray whose hits are shaded, carrying ray differentials.
class EyeRay : public Ray {
public:
    using Ray::Ray;
    bool IsProbeRay() const override { return false; }
    using Ray::Evaluate;
    // The hit material's sample, or the background's on a miss.
    WorldSpaceSample* Evaluate(Context& context) override;
    Point2 GetDiffXBaryDelta() const override;
    Point2 GetDiffYBaryDelta() const override;

    // World-space change of the hit point, and of the shading normal, for one pixel step. Asked
    // only of a ray that holds a hit.
    Vector GetdPdX() const;
    Vector GetdPdY() const;
    void GetdNdXdY(Normal& dNdX, Normal& dNdY) const;

    DifferentialRays differentials;
};

class PrimaryEyeRay : public EyeRay {
public:
    using EyeRay::EyeRay;
    bool IsPrimaryEyeRay() const override { return true; }

    FrameBufferSampleBase* frameBufferSample = nullptr;
};

// The mirror ray at the parent's hit. The long form takes the shading normals where the parent's
// offset rays land; the short form the parent's normal derivatives.
class ReflectionRay : public EyeRay {
public:
    ReflectionRay(const EyeRay& parent, Normal shadingNormal, Normal shadingNormalAtX,
                  Normal shadingNormalAtY, Normal geometricNormal,
                  WorldSpaceSample** backgroundSampleSlot);
    ReflectionRay(const EyeRay& parent, Normal shadingNormal, Normal geometricNormal,
                  WorldSpaceSample** backgroundSampleSlot);

    using Ray::Evaluate;
    // A hit without material shows the background; a shaded hit also fills backgroundSlot.
    WorldSpaceSample* Evaluate(Context& context) override;

    WorldSpaceSample** backgroundSlot;
};

// The refracted ray at the parent's hit for the relative index eta (incoming side over far
// side). Callers make none beyond the critical angle.
class TransmissionRay : public EyeRay {
public:
    TransmissionRay(const EyeRay& parent, Normal shadingNormal, Normal shadingNormalAtX,
                    Normal shadingNormalAtY, Normal geometricNormal, float eta);
    TransmissionRay(const EyeRay& parent, Normal shadingNormal, Normal geometricNormal, float eta);

    bool IsTransmissionRay() const override { return true; }
};

class FinalGatherRay : public EyeRay {
public:
    using EyeRay::EyeRay;
};

} // namespace Vorel
