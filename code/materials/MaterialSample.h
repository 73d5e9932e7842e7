#pragma once

#include "core/Transform.h"
#include "core/Vector.h"
#include "core/Vector2.h"
#include "maps/MaterialShadingContext.h"
#include "scene/SampleContext.h"
#include "scene/ShaderSample.h"

namespace Vorel {

class Context;
class Material;
class Primitive;

// The base of the samples materials make at a hit: it records the hit and offers what every
// material sample needs of it (world position, normals, the shading context, the context its
// children receive). Everything is in world space unless a name says otherwise.
class MaterialSample : public WorldSpaceSample {
public:
    // From a context whose current ray is the ray that hit.
    explicit MaterialSample(const Context& context);

    // The innermost of the material samples whose rays are being evaluated, or null.
    static const MaterialSample* NearestMaterialSample(const Context& context);

    bool IsMaterialSample() const override { return true; }
    void UpdateSampleCount(SampleCounts& counts) const override;
    const Shader* GetShader() const override { return nullptr; }
    // The material of the context PushSampleContext builds from ctx.
    const Shader* GetShader(const SampleContext* ctx) const override;
    float GetDistanceToPoint(const Point& point) const override;
    void OutputType(SampleTreeOutputter& out) const override;
    void OutputDetails(SampleTreeOutputter& out) const override;

    // The shading normal, not turned towards the ray.
    virtual Normal GetNormal() const;
    // Whether this is what a shadow ray met (a ShadowMaterial::Sample): asked per shadow hit,
    // where a failing dynamic_cast through the virtual base cost 0.6 % of the point-lit
    // CornellBench.
    virtual bool IsShadowSample() const { return false; }

    const Transform& TransformToWorldSpace() const { return *toWorld_; }
    Point GetWorldPosition() const;
    // Both turned to the side the ray came from.
    Normal GetFacingNormal() const;
    Normal GetFacingGeometricNormal() const;
    Vector GetBitangent(unsigned axis) const;
    MaterialShadingContext CreateShadingContext() const;

    struct SavedMaterials {
        const Material* material;
        const Material* pendingMaterial;
    };
    // Makes this sample's material the context's current one (the pending override first) for
    // the child rays about to be traced; PopContext puts both back.
    SavedMaterials PushContext(Context& context) const;
    static void PopContext(Context& context, const SavedMaterials& saved);
    // The context this sample's children receive, built from ctx (null: a root context).
    SampleContext PushSampleContext(const SampleContext* ctx) const;

    const Primitive* GetPrimitive() const { return primitive_; }
    const Point2& GetHitST() const { return hitST_; }
    // The change of the hit coordinates for one pixel step in image x, respectively y.
    const Point2& GetDifferentialX() const { return differentialX_; }
    const Point2& GetDifferentialY() const { return differentialY_; }
    bool IsBackFace() const { return backFace_; }
    void SetBackFace(bool backFace) { backFace_ = backFace; }
    bool AreChildrenGenerated() const { return childrenGenerated_; }
    void SetChildrenGenerated() { childrenGenerated_ = true; }

    // The ray came from inside a solid: this hit leaves the material.
    bool exiting = false;
    // The surface bounds a volume; kinds set it.
    bool solidSurface = false;

private:
    Point2 hitST_;
    const Primitive* primitive_;
    // The hit object's, asked for about six times per hit, each time through two virtual calls
    // (CornellBench).
    const Transform* toWorld_;
    // The unit geometric normal in world space, worked out for backFace_ anyway: the facing one
    // is asked for per light, and each time cost two virtual calls and a transform.
    Normal geometricNormal_;
    // The shading normal, worked out at the first GetNormal: shading asks for it several times
    // per hit (CornellBench).
    mutable Normal normal_;
    mutable bool isNormalKnown_ = false;
    // The world position, worked out at its first use: the receiver, the sample contexts and the
    // lights ask for it several times per hit (CornellBench).
    mutable Point worldPosition_;
    mutable bool isWorldPositionKnown_ = false;
    bool childrenGenerated_ = false;
    bool backFace_ = false;
    Point2 differentialX_;
    Point2 differentialY_;
};

} // namespace Vorel
