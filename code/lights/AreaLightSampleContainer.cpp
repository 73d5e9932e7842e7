#include "lights/AreaLightSampleContainer.h"

#include "core/SobolTable.h"
#include "lights/DirectChannels.h"
#include "lights/PointLight.h"
#include "lights/ShadowSampleSlots.h"
#include "materials/CommonOriginsRayQuadBuilder.h"
#include "materials/MaterialSample.h"
#include "scene/Context.h"
#include "scene/Primitive.h"
#include "scene/ProbeRays.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <optional>

namespace Vorel {

namespace {

// What the positions' shadow rays start from: the lit point and its neighbours in world space.
struct ShadingPoint {
    Point point;
    Point pointX;
    Point pointY;
    Normal normal;
    Normal geometricNormal;
    const Primitive* primitive;
};

// Where the slots start in a block from Create.
constexpr std::size_t SlotsOffset =
    (sizeof(AreaLightSampleContainer) + alignof(WorldSpaceSample*) - 1) /
    alignof(WorldSpaceSample*) * alignof(WorldSpaceSample*);

ShadingPoint ShadingPointOf(const LitMaterial::Sample& lit) {
    const MaterialSample& m = *lit.GetMaterialSample();
    const Primitive& primitive = *m.GetPrimitive();
    const Transform& toWorld = m.TransformToWorldSpace();
    const Point2& st = m.GetHitST();
    ShadingPoint s;
    s.primitive = &primitive;
    s.point = m.GetWorldPosition();
    s.normal = m.GetNormal();
    if (lit.IsLitBackFace())
        s.normal = -s.normal;
    const Normal g = primitive.GetGeometricNormal() * toWorld;
    const double length = std::sqrt(double(g.x) * g.x + double(g.y) * g.y + double(g.z) * g.z);
    s.geometricNormal = Normal(float(g.x / length), float(g.y / length), float(g.z / length));
    const Point2& dx = m.GetDifferentialX();
    const Point2& dy = m.GetDifferentialY();
    s.pointX = primitive.GetPosition(Point2(st.x + dx.x, st.y + dx.y)) * toWorld;
    s.pointY = primitive.GetPosition(Point2(st.x + dy.x, st.y + dy.y)) * toWorld;
    return s;
}

// Hands visit each drawn position in turn. One sample is moved from position to position: a
// visitor sees it only during its call.
template <class Visit>
bool VisitPositions(const AreaLightSampleContainer& container, const Visit& visit) {
    if (container.samples == 0)
        return true;
    AreaLightSample sample(container);
    const PointLight& light = container.GetPointLight();
    const SobolTable& table = GetAreaSobolTable();
    for (std::uint16_t i = 0; i < container.samples; ++i) {
        const auto [a, b] = table.Get(container.sobolBase, i);
        sample.MoveTo(light.RectanglePoint(a, b), &container.shadowSamples[i],
                      &container.blockedFlags[i]);
        if (!visit(&sample, nullptr))
            return false;
    }
    return true;
}

// Where one position lies as seen from the shading point.
struct Aim {
    // Positions are aimed at a run at a time before their rays are made: the square root and
    // the division of each then overlap, where each held up its own ray before (CornellBench).
    static constexpr std::uint32_t Run = 16;

    Point onLight; // light space
    Point q;       // world space
    Vector direction;
    float distance;
    // Behind the shading normal: blocked without a ray.
    bool isBelow;
};

Aim AimAt(const Point& onLight, const Matrix& lightToWorld, const ShadingPoint& from) {
    Aim aim;
    aim.onLight = onLight;
    // GetWorldPosition's transform, with the matrix read once per point: the call returned the
    // point split over two registers, and reading it back stalled (CornellBench).
    aim.q = TransformDetail::ApplyToPoint(onLight, lightToWorld);
    const Vector d = aim.q - from.point;
    aim.isBelow = Dot(from.normal, d) < 0.0f;
    // The length Normalize divides by.
    aim.distance = Length(d);
    aim.direction = d / aim.distance;
    return aim;
}

} // namespace

AreaLightSampleContainer::AreaLightSampleContainer(std::uint16_t capacity,
                                                   const PointLight& light)
    : maxSamples(capacity), sobolBase(SobolTable::NewBaseIndex()) {
    Set(light, nullptr);
    GetAreaSobolTable().Prefetch(sobolBase, capacity);
}

AreaLightSampleContainer* AreaLightSampleContainer::Create(Context& context,
                                                           std::uint16_t capacity,
                                                           const PointLight& light) {
    const std::size_t slotBytes = std::size_t(capacity) * (sizeof(WorldSpaceSample*) + 1);
    char* const block = static_cast<char*>(context.AllocateSampleMemory(SlotsOffset + slotBytes));
    // The class's own operator new takes an allocator; the block is already taken.
    auto* container = ::new (block) AreaLightSampleContainer(capacity, light);
    container->slotsInBlock_ = true;
    if (capacity > 0) {
        container->shadowSamples = reinterpret_cast<WorldSpaceSample**>(block + SlotsOffset);
        container->blockedFlags = reinterpret_cast<std::uint8_t*>(
            block + SlotsOffset + std::size_t(capacity) * sizeof(WorldSpaceSample*));
        std::fill_n(container->shadowSamples, capacity, nullptr);
        std::fill_n(container->blockedFlags, capacity, std::uint8_t(0));
    }
    return container;
}

const PointLight& AreaLightSampleContainer::GetPointLight() const {
    return static_cast<const PointLight&>(*GetLight());
}

std::pair<float, float> AreaLightSampleContainer::GetSample(std::uint16_t index) const {
    return GetAreaSobolTable().Get(sobolBase, index);
}

bool AreaLightSampleContainer::GenerateNewSamples(Context& context, std::uint16_t count,
                                                  LitMaterial::Sample& lit) {
    return GenerateNewSamples(context, count, static_cast<const LitMaterial::Sample&>(lit));
}

bool AreaLightSampleContainer::GenerateNewSamples(Context& context, std::uint16_t count,
                                                  const LitMaterial::Sample& lit) {
    // The arrays hold the capacity fixed at construction; a caller asking for more would have
    // the positions written past them.
    count = static_cast<std::uint16_t>(std::min<int>(count, maxSamples - samples));
    if (count == 0)
        return false;
    const ShadingPoint from = ShadingPointOf(lit);
    if (!shadowSamples) {
        shadowSamples = static_cast<WorldSpaceSample**>(
            context.AllocateSampleMemory(maxSamples * sizeof(WorldSpaceSample*)));
        blockedFlags = static_cast<std::uint8_t*>(context.AllocateSampleMemory(maxSamples));
        for (std::uint16_t i = 0; i < maxSamples; ++i) {
            shadowSamples[i] = nullptr;
            blockedFlags[i] = 0;
        }
    }
    const PointLight& light = GetPointLight();
    const Matrix& lightToWorld = light.GetWorldTransform().GetMatrix();
    const SobolTable& table = GetAreaSobolTable();
    const ShadowRay started = light.StartShadowRay(from.point, from.geometricNormal,
                                                   from.primitive);
    // A ray names its position's sample as parent until it is traced, and at most four rays wait
    // in the builder: four samples, each moved on once its ray is traced, stand for every
    // position still needed.
    std::optional<AreaLightSample> pending[4];
    CommonOriginsRayQuadBuilder<ShadowRay> builder(context);
    bool traced = false;
    const std::uint32_t end = std::uint32_t(samples) + count;
    for (std::uint32_t first = samples; first < end; first += Aim::Run) {
        Aim aims[Aim::Run];
        const std::uint32_t run = std::min<std::uint32_t>(Aim::Run, end - first);
        for (std::uint32_t k = 0; k < run; ++k) {
            const auto [a, b] = table.Get(sobolBase, static_cast<std::uint16_t>(first + k));
            aims[k] = AimAt(light.RectanglePoint(a, b), lightToWorld, from);
        }
        for (std::uint32_t k = 0; k < run; ++k) {
            const Aim& aim = aims[k];
            const auto index = static_cast<std::uint16_t>(first + k);
            if (aim.isBelow) {
                blockedFlags[index] = 1;
                continue;
            }
            std::optional<AreaLightSample>& sample = pending[builder.Queued()];
            if (!sample)
                sample.emplace(*this);
            sample->MoveTo(aim.onLight, &shadowSamples[index], &blockedFlags[index]);
            builder.AddMade([&] {
                ShadowRay ray = started;
                PointLight::AimShadowRay(ray, aim.direction, aim.distance, from.geometricNormal);
                ray.differentials = DifferentialRays(BasicRay(from.pointX, aim.q - from.pointX),
                                                     BasicRay(from.pointY, aim.q - from.pointY));
                ray.parentSample = &*sample;
                ray.resultSlot = &shadowSamples[index];
                return ray;
            });
            traced = true;
        }
    }
    builder.Flush();
    samples = static_cast<std::uint16_t>(end);
    return traced;
}

bool AreaLightSampleContainer::ApplyToSamples(
    const LitMaterial::Sample::LightSampleVisitor& visit) {
    return VisitPositions(*this, visit);
}

bool AreaLightSampleContainer::ApplyToSamples(
    const LitMaterial::Sample::ConstLightSampleVisitor& visit) const {
    return VisitPositions(*this, visit);
}

void AreaLightSampleContainer::ApplyToDirectLight(const SampleContext& ctx,
                                                  DirectLightVisitor& visit) const {
    const Point* lit = LitWorldPoint(&ctx);
    if (!lit) {
        LightTrait::ApplyToEachSample(*this, ctx, visit);
        return;
    }
    if (samples == 0)
        return;
    const PointLight& light = GetPointLight();
    const Transform& lightToWorld = light.GetWorldTransform();
    // What GetLightSpaceDirection and EvaluateLightChannels work out per sample.
    const Point litLight = TransformDetail::ApplyToPoint(*lit, lightToWorld.GetInverseMatrix());
    const float weight = 1.0f / static_cast<float>(samples);
    const SobolTable& table = GetAreaSobolTable();
    AreaLightSample sample(*this);
    for (std::uint16_t i = 0; i < samples; ++i) {
        const auto [a, b] = table.Get(sobolBase, i);
        sample.MoveTo(light.RectanglePoint(a, b), &shadowSamples[i], &blockedFlags[i]);
        const Point q = TransformDetail::ApplyToPoint(sample.position, lightToWorld.GetMatrix());
        const Vector direction = Normalize(q - *lit);
        const bool isBlocked = blockedFlags[i] != 0;
        const LightChannels channels =
            light.EvaluateChannels(-(sample.position - litLight), &ctx, isBlocked,
                                   isBlocked ? nullptr : shadowSamples[i], weight);
        visit.Visit(sample, direction, channels);
    }
}

bool AreaLightSampleContainer::ApplyToChildren(const Visitor& visit, const SampleContext* ctx) {
    return VisitShadowSampleSlots(visit, shadowSamples, samples, ctx);
}

bool AreaLightSampleContainer::ApplyToChildren(const ConstVisitor& visit,
                                               const SampleContext* ctx) const {
    return VisitShadowSampleSlots(visit, shadowSamples, samples, ctx);
}

void AreaLightSampleContainer::Delete(SampleAllocator& allocator) {
    if (shadowSamples && !slotsInBlock_) {
        allocator.Delete(shadowSamples);
        allocator.Delete(blockedFlags);
    }
    Shader::Sample::Delete(allocator);
}

bool AreaLightSampleContainer::HasArea() const {
    return GetPointLight().HasSize();
}

LightChannels AreaLightSampleContainer::EvaluateLightChannels(const SampleContext*) const {
    const Colour black(0, 0, 0, 1);
    return LightChannels{black, black, black, black};
}

Colour AreaLightSampleContainer::EvaluateColour(const SampleContext* ctx) const {
    Colour sum(0, 0, 0, 1);
    VisitPositions(*this, [&sum, ctx](const Light::SampleBase* sample, const SampleContext*) {
        sum += sample->GetColour(ctx);
        return true;
    });
    return sum;
}

void AreaLightSampleContainer::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("AreaLightSampleContainer");
}

void AreaLightSampleContainer::OutputDetails(SampleTreeOutputter& out) const {
    out.StreamLine() << "Samples: " << samples << "MaxSamples: " << maxSamples;
}

} // namespace Vorel
