#include "lights/AreaLightSampleContainer.h"

#include "core/Float4.h"
#include "core/SobolTable.h"
#include "lights/DirectChannels.h"
#include "lights/PointLight.h"
#include "lights/ShadowSampleSlots.h"
#include "materials/MaterialSample.h"
#include "scene/Context.h"
#include "scene/Primitive.h"
#include "scene/ProbeRays.h"
#include "scene/RayQuad.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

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

// The same point to the bit: a record worked out from one point stands for no other, not even
// for its zero of the other sign.
bool SameBits(const Point& a, const Point& b) {
    return std::memcmp(&a, &b, sizeof(Point)) == 0;
}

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

// A run of a container's positions as seen from one point: where each lies on the light and
// in the world, and the unit direction and distance to it. Worked out four positions at a time
// before any ray is made or any position visited: one at a time, each position's square root
// and divisions held up the work after it (CornellBench). Packed SSE square roots and divisions
// round as the scalar ones do, and the sums keep the scalar order, so every value is the one
// ApplyToPoint, Length and Normalize give.
struct PositionRun {
    static constexpr std::uint32_t Size = 16;

    // Positions first to first + count - 1 (count at most Size) from the point from; bit k of
    // the answer is set when position k lies behind normal.
    unsigned Fill(const AreaLightSampleContainer& container, std::uint32_t first,
                  std::uint32_t count, const Matrix& lightToWorld, const Point& from,
                  const Normal& normal);

    // EvaluateChannels's light-space vector v from each of the first count positions to the
    // lit point (litLight, in light space), its length and EmissionFactor's answer for it;
    // after Fill.
    void FillEmission(const PointLight& light, const Point& litLight, std::uint32_t count);

    Point OnLight(std::uint32_t k) const { return Point(x[k], y[k], 0.0f); }
    Point World(std::uint32_t k) const { return Point(qx[k], qy[k], qz[k]); }
    Vector Direction(std::uint32_t k) const { return Vector(dx[k], dy[k], dz[k]); }

    alignas(16) float x[Size], y[Size]; // on the rectangle, in light space
    alignas(16) float qx[Size], qy[Size], qz[Size];
    alignas(16) float dx[Size], dy[Size], dz[Size];
    alignas(16) float distance[Size];
    alignas(16) float vx[Size], vy[Size], vz[Size];
    alignas(16) float vLength[Size];
    float factor[Size];
};

unsigned PositionRun::Fill(const AreaLightSampleContainer& container, std::uint32_t first,
                           std::uint32_t count, const Matrix& m, const Point& from,
                           const Normal& normal) {
    const SobolTable& table = GetAreaSobolTable();
    for (std::uint32_t k = 0; k < count; ++k) {
        const auto [a, b] = table.Get(container.sobolBase, static_cast<std::uint16_t>(first + k));
        x[k] = a;
        y[k] = b;
    }
    // The lanes past the last position are worked out and never read.
    for (std::uint32_t k = count; k % 4 != 0; ++k)
        x[k] = y[k] = 0.0f;
    const PointLight& light = container.GetPointLight();
    const Float4 width(light.width), height(light.height), z(0.0f);
    unsigned below = 0;
    for (std::uint32_t k = 0; k < count; k += 4) {
        // RectanglePoint, then ApplyToPoint with the rectangle's z of 0 in its sums.
        const Float4 px = Float4::Load(&x[k]) * width, py = Float4::Load(&y[k]) * height;
        const Float4 qX = px * Float4(m[0]) + py * Float4(m[3]) + z * Float4(m[6]) + Float4(m[9]);
        const Float4 qY = px * Float4(m[1]) + py * Float4(m[4]) + z * Float4(m[7]) + Float4(m[10]);
        const Float4 qZ = px * Float4(m[2]) + py * Float4(m[5]) + z * Float4(m[8]) + Float4(m[11]);
        const Float4 dX = qX - Float4(from.x), dY = qY - Float4(from.y), dZ = qZ - Float4(from.z);
        const Float4 dot = Float4(normal.x) * dX + Float4(normal.y) * dY + Float4(normal.z) * dZ;
        below |= unsigned(SignMask(dot < Float4(0.0f))) << k;
        const Float4 length = Sqrt(dX * dX + dY * dY + dZ * dZ);
        px.Store(&x[k]);
        py.Store(&y[k]);
        qX.Store(&qx[k]);
        qY.Store(&qy[k]);
        qZ.Store(&qz[k]);
        (dX / length).Store(&dx[k]);
        (dY / length).Store(&dy[k]);
        (dZ / length).Store(&dz[k]);
        length.Store(&distance[k]);
    }
    return below;
}

void PositionRun::FillEmission(const PointLight& light, const Point& litLight,
                               std::uint32_t count) {
    const Float4 sign(-0.0f);
    for (std::uint32_t k = 0; k < count; k += 4) {
        const Float4 vX = sign ^ (Float4::Load(&x[k]) - Float4(litLight.x));
        const Float4 vY = sign ^ (Float4::Load(&y[k]) - Float4(litLight.y));
        const Float4 vZ = sign ^ (Float4(0.0f) - Float4(litLight.z));
        vX.Store(&vx[k]);
        vY.Store(&vy[k]);
        vZ.Store(&vz[k]);
        Sqrt(vX * vX + vY * vY + vZ * vZ).Store(&vLength[k]);
    }
    light.EmissionFactors(vx, vy, vz, vLength, factor, count);
}

// A container's positions' shadow rays from one shading point, four at a time as one
// common-origin packet made straight from the positions, without making four shadow rays to
// write, read back lane by lane and evaluate one by one. Its lanes are those the rays would give
// (RayQuad::SetShadowLane). A lane that met nothing needs nothing, and one an opaque surface
// stopped in front of the light only its blocked flag; any other hit is handed to its ray's
// evaluation, as tracing the rays would. Fewer than four left at the end are traced one by one,
// as a ray builder flushes them.
class ShadowPacket {
public:
    ShadowPacket(AreaLightSampleContainer& container, Context& context, const ShadowRay& started,
                 const ShadingPoint& from)
        : container_(container), context_(context), started_(started), from_(from),
          sample_(container) {}
    ShadowPacket(const ShadowPacket&) = delete;
    ShadowPacket& operator=(const ShadowPacket&) = delete;

    void Add(std::uint16_t index, const Point& onLight, const Vector& direction, float distance,
             const Point& world) {
        lanes_[count_] = {index, onLight, direction, distance, world};
        if (++count_ == 4)
            Trace();
    }

    void Flush() {
        for (int i = 0; i < count_; ++i) {
            ShadowRay ray = MakeRay(lanes_[i]);
            context_.Trace(ray);
        }
        count_ = 0;
    }

private:
    struct Lane {
        std::uint16_t index;
        Point onLight;
        Vector direction;
        float distance;
        Point world;
    };

    // The ray as PointLight::AimShadowRay aims it, its parent the sample moved to the position.
    ShadowRay MakeRay(const Lane& lane) {
        sample_.MoveTo(lane.onLight, &container_.shadowSamples[lane.index],
                       &container_.blockedFlags[lane.index]);
        ShadowRay ray = started_;
        PointLight::AimShadowRay(ray, lane.direction, lane.distance, from_.geometricNormal);
        ray.differentials = DifferentialRays(BasicRay(from_.pointX, lane.world - from_.pointX),
                                             BasicRay(from_.pointY, lane.world - from_.pointY));
        ray.parentSample = &sample_;
        ray.resultSlot = &container_.shadowSamples[lane.index];
        return ray;
    }

    void Trace() {
        count_ = 0;
        RayQuad packet(true);
        bool lightBehind[4];
        for (int i = 0; i < 4; ++i) {
            const Lane& lane = lanes_[i];
            lightBehind[i] = PointLight::IsLightBehind(from_.geometricNormal, lane.direction);
            packet.SetShadowLane(i, started_, lane.direction,
                                 PointLight::ShadowRayReach(lane.distance), lightBehind[i]);
        }
        packet.UpdateInverseDirections();
        context_.Intersect(packet);
        for (int i = 0; i < 4; ++i) {
            if (!packet.hitPrimitives[i])
                continue;
            const Lane& lane = lanes_[i];
            if (packet.stoppedMask[i] && !lightBehind[i]) {
                container_.blockedFlags[lane.index] = 1;
                continue;
            }
            ShadowRay ray = MakeRay(lane);
            packet.UpdateToRay(i, ray);
            context_.EvaluateTraced(ray);
        }
    }

    AreaLightSampleContainer& container_;
    Context& context_;
    const ShadowRay& started_;
    const ShadingPoint& from_;
    AreaLightSample sample_;
    Lane lanes_[4];
    int count_ = 0;
};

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
    static_assert(alignof(LitPosition) <= alignof(WorldSpaceSample*), "records follow the slots");
    const std::size_t slotsBytes = std::size_t(capacity) * sizeof(WorldSpaceSample*);
    const std::size_t litBytes = std::size_t(capacity) * sizeof(LitPosition);
    char* const block = static_cast<char*>(
        context.AllocateSampleMemory(SlotsOffset + slotsBytes + litBytes + capacity));
    // The class's own operator new takes an allocator; the block is already taken.
    auto* container = ::new (block) AreaLightSampleContainer(capacity, light);
    container->slotsInBlock_ = true;
    if (capacity > 0) {
        container->shadowSamples = reinterpret_cast<WorldSpaceSample**>(block + SlotsOffset);
        container->litPositions_ =
            reinterpret_cast<LitPosition*>(block + SlotsOffset + slotsBytes);
        container->blockedFlags =
            reinterpret_cast<std::uint8_t*>(block + SlotsOffset + slotsBytes + litBytes);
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
    if (!litPositions_)
        litPositions_ = static_cast<LitPosition*>(
            context.AllocateSampleMemory(maxSamples * sizeof(LitPosition)));
    // Records from two points would answer for neither.
    isLitRecorded_ = samples == 0 || (isLitRecorded_ && SameBits(litPoint_, from.point));
    litPoint_ = from.point;
    const PointLight& light = GetPointLight();
    const Transform& toWorld = light.GetWorldTransform();
    const Matrix& lightToWorld = toWorld.GetMatrix();
    const Point litLight = TransformDetail::ApplyToPoint(from.point, toWorld.GetInverseMatrix());
    const ShadowRay started = light.StartShadowRay(from.point, from.geometricNormal,
                                                   from.primitive);
    ShadowPacket packet(*this, context, started, from);
    bool traced = false;
    const std::uint32_t end = std::uint32_t(samples) + count;
    for (std::uint32_t first = samples; first < end; first += PositionRun::Size) {
        PositionRun run;
        const std::uint32_t count = std::min<std::uint32_t>(PositionRun::Size, end - first);
        const unsigned below = run.Fill(*this, first, count, lightToWorld, from.point, from.normal);
        run.FillEmission(light, litLight, count);
        for (std::uint32_t k = 0; k < count; ++k) {
            const auto index = static_cast<std::uint16_t>(first + k);
            litPositions_[index] = {run.dx[k], run.dy[k], run.dz[k], run.factor[k]};
            if (below & (1u << k)) {
                blockedFlags[index] = 1;
                continue;
            }
            packet.Add(index, run.OnLight(k), run.Direction(k), run.distance[k], run.World(k));
            traced = true;
        }
    }
    packet.Flush();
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
    const float weight = 1.0f / static_cast<float>(samples);
    AreaLightSample sample(*this);
    const Colour blocked = light.ComputeShadowing(&ctx, true, nullptr);
    const Colour clear = light.ComputeShadowing(&ctx, false, nullptr);
    // What ComputeShadowing answers for position i; only a shadow sample makes a difference.
    const auto shadowing = [&](std::uint32_t i) {
        if (blockedFlags[i])
            return blocked;
        const WorldSpaceSample* shadow = shadowSamples[i];
        return shadow ? light.ComputeShadowing(&ctx, false, shadow) : clear;
    };
    if (isLitRecorded_ && SameBits(*lit, litPoint_) && light.IsUniform()) {
        const Colour c = light.GetDirectionalColour(Vector(0, 0, 0));
        const SobolTable& table = GetAreaSobolTable();
        for (std::uint32_t i = 0; i < samples; ++i) {
            const auto [a, b] = table.Get(sobolBase, static_cast<std::uint16_t>(i));
            sample.MoveTo(light.RectanglePoint(a, b), &shadowSamples[i], &blockedFlags[i]);
            const LitPosition& p = litPositions_[i];
            visit.Visit(sample, Vector(p.dx, p.dy, p.dz),
                        MakeDirectChannels(c, p.factor, shadowing(i), weight));
        }
        return;
    }
    const Transform& lightToWorld = light.GetWorldTransform();
    // What GetLightSpaceDirection and EvaluateLightChannels work out per sample.
    const Point litLight = TransformDetail::ApplyToPoint(*lit, lightToWorld.GetInverseMatrix());
    for (std::uint32_t first = 0; first < samples; first += PositionRun::Size) {
        PositionRun run;
        const std::uint32_t count = std::min<std::uint32_t>(PositionRun::Size, samples - first);
        run.Fill(*this, first, count, lightToWorld.GetMatrix(), *lit, Normal(0, 0, 0));
        run.FillEmission(light, litLight, count);
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t i = first + k;
            sample.MoveTo(run.OnLight(k), &shadowSamples[i], &blockedFlags[i]);
            const Vector v(run.vx[k], run.vy[k], run.vz[k]);
            visit.Visit(sample, run.Direction(k),
                        MakeDirectChannels(light.GetDirectionalColour(v), run.factor[k],
                                           shadowing(i), weight));
        }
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
    if (!slotsInBlock_) {
        if (shadowSamples) {
            allocator.Delete(shadowSamples);
            allocator.Delete(blockedFlags);
        }
        if (litPositions_)
            allocator.Delete(litPositions_);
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
