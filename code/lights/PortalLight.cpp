/*
 * Treats a rectangular window as a light that passes the scene's sky on. Commit keeps a
 * world-space mesh of the window in step with its transform and size, and rays are tested against
 * that mesh. For direct light, GenerateSample creates a SampleContainer that draws some samples by
 * area and the rest from the sky, gives both kinds one combined density and traces their shadow
 * rays; evaluation then looks the sky up and divides by that density. The window's material blocks
 * the sky's own shadow rays, so light through the opening is not counted twice. Photons travel
 * opposite to a sky direction.
 */
#include "lights/PortalLight.h"

#include "core/FiniteOrDefault.h"
#include "core/Pi.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/RandomGeneratorSobol.h"
#include "core/RandomSamplers.h"
#include "core/SobolTable.h"
#include "core/ThreadRandomGen.h"
#include "core/Transform.h"
#include "interface/Lights.h"
#include "lights/DirectChannels.h"
#include "lights/LatLongMapSampler.h"
#include "lights/ShadowSampleSlots.h"
#include "lights/SkyLight.h"
#include "materials/CutoutMaterial.h"
#include "materials/MaterialSample.h"
#include "scene/CommonOriginsRayQuadBuilder.h"
#include "scene/Context.h"
#include "scene/Material.h"
#include "scene/PolygonMesh.h"
#include "scene/Primitive.h"
#include "scene/ProbeRays.h"
#include "scene/RayQuad.h"
#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"
#include "scene/SampleTreeOutputter.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <typeinfo>

namespace Vorel {

namespace {

// Every ray passes the window except the shadow rays of the sky's own samples, which it stops:
// the sky through the opening is the portal's to count.
class PortalLightMaterial final : public Material, public CutoutMaterial {
public:
    PortalLightMaterial() : Material(SceneNode::UnsetID) {}

    WorldSpaceSample* OnIntersection(Context& context) const override {
        if (context.ray->IsShadowRay()) {
            // The walk goes from the innermost parent outwards and ends at the first light sample,
            // whichever kind it is. Going on past it could block a sky sample further up the path
            // that this shadow ray does not belong to.
            for (auto it = context.parentSamples.rbegin(); it != context.parentSamples.rend(); ++it)
                if ((*it)->IsLightSample()) {
                    if (auto* sky = dynamic_cast<SkyLight::Sample*>(*it)) {
                        // The flag alone records the shadow; with it set, no shadow sample is
                        // needed.
                        sky->SetBlocked();
                        return nullptr;
                    }
                    break;
                }
            return new (context) CutoutMaterial::ShadowSample(context);
        }
        if (context.ray->IsProbeRay())
            return new (context) CutoutMaterial::ShadowSample(context);
        return new (context) CutoutMaterial::Sample(context);
    }
    bool CanBeOverridden() const override { return false; }
};

// One material serves every portal. It is created on first use, and the static reference keeps it
// alive for as long as meshes may point to it.
Material* GetPortalLightMaterial() {
    static const SceneNodeRef<Material> material(new PortalLightMaterial());
    return material.get();
}

const SobolTable& GetPortalSobolTable() {
    static const SobolTable table;
    return table;
}

double DotD(const Vector& a, const Normal& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// v must not be the zero vector, since 0 / 0 would turn every coordinate into NaN.
Vector UnitD(const Vector& v) {
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    return Vector(float(v.x / length), float(v.y / length), float(v.z / length));
}

// Keeps the first sample the sky's sampler hands over.
class FirstSampleReceiver final : public LatLongMapSampler::SampleReceiver {
public:
    void ReceiveSample(const LatLongMapSampler::Sample& sample) override {
        if (!received) {
            first = sample;
            received = true;
        }
    }
    LatLongMapSampler::Sample first;
    // Stays false when the sampler hands over nothing; first must not be used then.
    bool received = false;
};

double LengthD(const Vector& v) {
    return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
}

// Null both when the scene has no sky light and when its sky light is of some other class.
const SkyLight* GetSceneSkyLight() {
    return dynamic_cast<const SkyLight*>(Globals::GetScene()->GetSkyLight());
}

// The sky half's directions and densities, kept per thread and reused by every shading point.
// The directions stay unpacked: the portal looks the sky up along them, and a packed direction,
// truncated to 15 bits a coordinate, lands beside a sun a few pixels across often enough to lose
// percents of its light.
struct SkyDirections {
    std::vector<Vector> directions;
    std::vector<float> densities;
};

// One buffer per thread needs no lock, and since it is cleared rather than released, its memory is
// reused from one shading point to the next.
SkyDirections& GetThreadSkyDirections() {
    thread_local SkyDirections scratch;
    return scratch;
}

class LatLongSampleReceiver final : public LatLongMapSampler::SampleReceiver {
public:
    explicit LatLongSampleReceiver(SkyDirections& into) : into_(into) {}
    void ReceiveSample(const LatLongMapSampler::Sample& sample) override {
        // The two vectors grow together, so that index i means the same draw in both. The
        // sampler's weight is used as the density of the direction.
        into_.directions.push_back(sample.direction);
        into_.densities.push_back(sample.weight);
    }

private:
    SkyDirections& into_;
};

} // namespace

PortalLight::PortalLight(const Interface::PortalLight& item, SceneNodeMap&)
    : AreaLight(item.effects.affectsDiffuse, item.effects.affectsSpecular, item.area,
                item.shadowing),
      colour(FiniteOrDefault(item.colour, Interface::PortalLight().colour, "Portal light", item.id,
                             "colour")),
      dimmer(FiniteOrDefault(item.dimmer, Interface::PortalLight().dimmer, "Portal light",
                             item.id, "dimmer")) {
    KeepShadowingFinite("Portal light", item.id);
}

PortalLight::~PortalLight() = default;

SceneChangeInvalidation PortalLight::OnTransform() {
    // The mesh corners are stored in world space, so any move makes them wrong. The mesh itself is
    // only rebuilt in Commit.
    meshStale_ = true;
    SceneChangeInvalidation result = AreaLight::OnTransform();
    result += FullRetrace;
    result += GIRegeneration;
    return result;
}

SceneChangeInvalidation PortalLight::ReplaceNodeWith(SceneNode* other) {
    auto* same = dynamic_cast<PortalLight*>(other);
    if (!same || same == this || typeid(*same) != typeid(*this))
        return AreaLight::ReplaceNodeWith(other);
    // The old size is saved first because the base class call below takes over the new one, after
    // which a change could no longer be seen.
    const float oldWidth = width, oldHeight = height;
    SceneChangeInvalidation result = AreaLight::ReplaceNodeWith(other);
    result += CompareAndSwap(dimmer, same->dimmer, GIUpdate);
    result += CompareAndSwap(colour, same->colour, GIUpdate);
    // A new size needs a new rectangle at the next commit.
    if (width != oldWidth || height != oldHeight) {
        meshStale_ = true;
        // The stale flag has no effect until Commit runs, so the node is also marked as needing a
        // commit.
        Invalidate();
        result += FullRetrace;
        result += GIRegeneration;
    }
    return result;
}

bool PortalLight::Commit() {
    const bool changed = AreaLight::Commit();
    // The last test covers the first commit, when no mesh has been built yet.
    if (changed || meshStale_ || !mesh_)
        RebuildMesh();
    return changed;
}

void PortalLight::RebuildMesh() {
    meshStale_ = false;
    // The corners in world space: the mesh is no node of the graph and has no transform of its
    // own to follow the portal's.
    const Matrix& m = GetWorldTransform().GetMatrix();
    // The window is centred on the light-space origin: a width of 2 puts its corners at x = -1 and
    // x = 1.
    const float w = width / 2, h = height / 2;
    std::vector<Point> corners;
    for (const Point& p : {Point(-w, -h, 0), Point(w, -h, 0), Point(w, h, 0), Point(-w, h, 0)})
        corners.push_back(TransformDetail::ApplyToPoint(p, m));
    auto* mesh = new PolygonMesh(corners);
    // The member takes ownership at once and releases the previous mesh; the raw pointer only
    // serves the setup that follows.
    mesh_.reset(mesh);
    mesh->AddTriangleFan(4, 0, 1, 2, 3);
    mesh->SetMaterial(GetPortalLightMaterial());
    // The window has to be found from either side, for instance by a ray that leaves the room
    // through it and by one that comes in.
    mesh->SetTwoSided(true);
    mesh->Commit();
    mesh->BuildAccelerationStructure();
}

// Until the first Commit there is no mesh: this reports no hit, the packet version an all-zero
// mask and GetBoundingBox a default box.
bool PortalLight::Intersect(Ray& ray) const {
    return mesh_ && mesh_->Intersect(ray);
}

Float4 PortalLight::Intersect(RayQuad& packet) const {
    return mesh_ ? mesh_->Intersect(packet) : Float4(0.0f);
}

BoundingBox PortalLight::GetBoundingBox() const {
    return mesh_ ? mesh_->GetBoundingBox() : BoundingBox();
}

void PortalLight::BuildAccelerationStructure() {
    if (mesh_)
        mesh_->BuildAccelerationStructure();
}

const Transform& PortalLight::TransformToWorldSpace() const {
    // The function returns a reference, so the fallback must outlive the call.
    static const Transform identity;
    return mesh_ ? mesh_->TransformToWorldSpace() : identity;
}

Colour PortalLight::GetColourFromSky(const Vector& direction) const {
    const SkyLight* sky = GetSceneSkyLight();
    return sky ? sky->GetDirectionalColour(direction) : Colour(0, 0, 0, 1);
}

// Measures the two edges after the world transform, so scaling counts: a 2 by 3 window scaled by 2
// has edges of 4 and 6 and an area of 24. The product is the area as long as the transformed edges
// stay perpendicular.
float PortalLight::GetWorldArea() const {
    const Matrix& m = GetWorldTransform().GetMatrix();
    return float(LengthD(TransformDetail::ApplyToVector(Vector(width, 0, 0), m)) *
                 LengthD(TransformDetail::ApplyToVector(Vector(0, height, 0), m)));
}

std::optional<PhotonRay> PortalLight::GetRandomPhotonRay(SampleAllocator& allocator) const {
    RandomNumberGenerator& random = GetThreadRandomGen();
    const Point origin = GetRandomPhotonOrigin(random);
    const SkyLight* sky = GetSceneSkyLight();
    const std::shared_ptr<const LatLongMapSampler> sampler = sky ? sky->GetSampler() : nullptr;
    Vector d, skyDirection;
    float weight = 1;
    if (sampler) {
        FirstSampleReceiver receiver;
        sampler->GenerateSamples(1, receiver);
        if (!receiver.received)
            return std::nullopt;
        skyDirection = receiver.first.direction;
        // The sky's directions are world directions; the photon leaves the other way.
        d = -TransformDetail::ApplyToVector(skyDirection, GetWorldTransform().GetInverseMatrix());
        // The inverse matrix may scale, so d need not have unit length and the cosine is divided
        // by it.
        const double length = LengthD(d);
        const double cosine = length > 0 ? std::max(0.0, -double(d.z) / length) : 0.0;
        // The cosine at the window over pi times the density of the direction: a cosine of 0.5 and
        // a density of 0.25 give 0.5 / 0.785, about 0.64. Photons coming from the wrong side have
        // their cosine clamped to 0 and are dropped by the test below.
        weight = float(cosine / (double(receiver.first.weight) * PiDouble));
        // A direction that cannot pass the window inwards carries nothing and is not traced;
        // its path still counts among the portal's paths.
        if (!(weight > 0.0f) || !std::isfinite(weight))
            return std::nullopt;
    } else {
        // Density cos / pi against the cosine at the window: the two cancel.
        d = CosineHemisphericalRandomSampler(random).getDirection(Vector(0, 0, -1));
        // The photon flies away from the sky, so the direction to look the sky up along is the
        // opposite one, taken to world space.
        skyDirection = -TransformDetail::ApplyToVector(d, GetWorldTransform().GetMatrix());
    }
    PhotonRay ray(origin, d, nullptr);
    ray.source = new (allocator) PhotonSample(*this, skyDirection, weight);
    return ray;
}

Colour PortalLight::PhotonSample::EvaluateColour(const SampleContext*) const {
    const auto& portal = static_cast<const PortalLight&>(GetLight());
    // The sky is looked up at evaluation, so only the direction and weight are fixed when the
    // photon leaves.
    const Colour c = portal.GetColourFromSky(direction);
    if (portal.photonSampleCount == 0)
        return Colour(0, 0, 0, c.a);
    // An area of 2, a dimmer of 3, a weight of 1 and 1000 paths give 6 / 1000 = 0.006.
    const float scale =
        portal.GetWorldArea() * portal.dimmer * weight / float(portal.photonSampleCount);
    return Colour(scale * std::max(0.0f, c.r), scale * std::max(0.0f, c.g),
                  scale * std::max(0.0f, c.b), c.a);
}

void PortalLight::PhotonSample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("PortalLight::PhotonSample");
}

// Finds where the ray from P along v crosses the window and returns the density with which area
// sampling would have picked that crossing. A miss, or a density that is not finite and positive,
// returns 0, which the caller reads as a direction that contributes nothing.
float PortalLight::GetProbabilityAndPosition(const Point& P, const Normal& n, const Vector& v,
                                             Point& crossing) const {
    ShadowRay ray(P, v, n, nullptr);
    if (!mesh_ || !mesh_->Intersect(ray)) {
        crossing = Point(0, 0, 0);
        return 0.0f;
    }
    crossing = P + v * ray.hitDistance;
    const float density = AreaLight::GetProbability(P, crossing);
    return density > 0.0f && std::isfinite(density) ? density : 0.0f;
}

bool PortalLight::GenerateSample(ILightSampleReceiver& receiver) const {
    // The receiver's point is in light space: the portal lights only the side with z <= 0, and
    // without a sky there is nothing to pass on.
    if (!Globals::GetScene()->GetSkyLight() || receiver.GetPoint().z > 0.0f)
        return false;
    Context& context = receiver.GetContext();
    // A light with no extent needs a single sample. Otherwise the count is capped at 65535 before
    // the cast, since a larger one would wrap around in 16 bits.
    const std::uint16_t n =
        width * width + height * height + depth * depth > 0.0f
            ? std::uint16_t(std::min<std::uint32_t>(GetNumberOfSamples(context), 65535))
            : 1;
    auto* container = new (context) SampleContainer(n, *this);
    receiver.ReceiveSample(container, nullptr, *this);
    auto& parent = const_cast<LitMaterial::Sample&>(receiver.GetParentSample());
    return container->GenerateNewSamples(context, n, parent);
}

// Each container takes a base index into the shared Sobol table, and its k-th area sample reads
// the entry for that base and k. Halving rounds down, so 9 samples split into 4 by area and 5 from
// the sky, and a single sample is a sky sample.
PortalLight::SampleContainer::SampleContainer(std::uint16_t count, const PortalLight& light)
    : maxSamples(count), sobolBase(SobolTable::NewBaseIndex()),
      areaSampleCount(std::uint16_t(count / 2)) {
    Set(light, nullptr);
}

const PortalLight& PortalLight::SampleContainer::GetPortal() const {
    return *static_cast<const PortalLight*>(GetLight());
}

bool PortalLight::SampleContainer::GenerateNewSamples(Context& context, std::uint16_t,
                                                      LitMaterial::Sample& lit) {
    // Every slot is filled by the first call; a second one adds nothing.
    if (shadowSamples || maxSamples == 0)
        return false;
    const PortalLight& portal = GetPortal();
    const auto* sky = dynamic_cast<const SkyLight*>(Globals::GetScene()->GetSkyLight());
    if (!sky)
        return false;
    const MaterialSample& m = *lit.GetMaterialSample();
    const Point P = m.GetWorldPosition();
    Normal Ns = m.GetNormal();
    // The normal must face the side being lit; otherwise the tests against Ns below would block
    // the directions that matter.
    if (lit.IsLitBackFace())
        Ns = -Ns;
    const Normal g = m.GetPrimitive()->GetGeometricNormal() * m.TransformToWorldSpace();
    const double gl = std::sqrt(double(g.x) * g.x + double(g.y) * g.y + double(g.z) * g.z);
    // Transforming the normal may change its length, so it is brought back to unit length.
    const Normal Ng(float(g.x / gl), float(g.y / gl), float(g.z / gl));

    const std::uint16_t N = maxSamples, H = areaSampleCount, K = std::uint16_t(N - H);
    shadowSamples =
        static_cast<WorldSpaceSample**>(context.AllocateSampleMemory(N * sizeof(WorldSpaceSample*)));
    blockedFlags = static_cast<std::uint8_t*>(context.AllocateSampleMemory(N));
    // The allocated memory is raw. A null slot and a zero flag together mean unshadowed, so both
    // arrays must be cleared before any ray is traced.
    std::fill(shadowSamples, shadowSamples + N, nullptr);
    std::fill(blockedFlags, blockedFlags + N, std::uint8_t(0));
    stored = static_cast<Sample*>(context.AllocateSampleMemory(N * sizeof(Sample)));

    // Holding the shared pointer keeps the sampler alive until all directions have been drawn.
    const std::shared_ptr<const LatLongMapSampler> sampler = sky->GetSampler();
    // The shares of the two kinds of sample, which weigh their densities below. With 8 samples
    // both are 0.5; with 9 they are 4/9 and 5/9.
    const double fa = double(H) / N, fs = double(K) / N;
    bool traced = false;
    CommonOriginsRayQuadBuilder<ShadowRay> builder(context);

    const Matrix& toWorld = portal.GetWorldTransform().GetMatrix();
    for (std::uint16_t k = 0; k < H; ++k) {
        const auto [s, t] = GetPortalSobolTable().Get(sobolBase, k);
        const Point Q = TransformDetail::ApplyToPoint(Point(s * portal.width, t * portal.height, 0), toWorld);
        const float pa = portal.AreaLight::GetProbability(P, Q);
        const Vector D = UnitD(Q - P);
        const float ps = sky->GetProbability(Ns, D);
        // The samples are built in place, one per slot, including those that turn out to carry
        // nothing. storedCount thus stays in step with k and tells Delete how many to destroy.
        Sample& sample =
            *::new (static_cast<void*>(&stored[storedCount++])) Sample(*this, k, true, Q, D);
        // The density of this direction under both kinds of sampling together: with equal shares,
        // pa = 0.5 and ps = 0.1 give 0.3. Dividing by the mixture keeps a sample from growing huge
        // where only one of the two densities is small.
        sample.probability = float(fa * std::max(pa, 0.0f) + fs * ps);
        if (!(pa > 0.0f) || !(sample.probability > 0.0f) || !std::isfinite(sample.probability)) {
            // Zero marks a sample that gives no light; EvaluateLightChannels tests for it before
            // it divides.
            sample.probability = 0;
            continue;
        }
        if (DotD(D, Ns) < 0.0) {
            // The direction lies behind the shading normal, so the sample counts as shadowed and
            // no ray is spent on it.
            sample.SetBlocked();
            continue;
        }
        ShadowRay ray = portal.GenerateShadowRay(P, Q - P, Ng, lit, Length(Q - P));
        ray.parentSample = &sample;
        // The address of the slot that GetShadowSample reads for this sample.
        ray.resultSlot = &shadowSamples[k];
        builder.Add(ray);
        traced = true;
    }

    SkyDirections& drawn = GetThreadSkyDirections();
    drawn.directions.clear();
    drawn.densities.clear();
    if (sampler) {
        LatLongSampleReceiver receiver(drawn);
        sampler->GenerateSamples(K, receiver);
    } else {
        // Without a sampler the directions follow the cosine about the shading normal, whose
        // density is cos / pi: a cosine of 0.5 gives about 0.16.
        CosineHemisphericalRandomSampler cosine(GetThreadSobolGen());
        for (std::uint16_t i = 0; i < K; ++i) {
            const Vector d = UnitD(cosine.getDirection(Vector(Ns.x, Ns.y, Ns.z)));
            drawn.directions.push_back(d);
            drawn.densities.push_back(float(std::max(0.0, DotD(d, Ns)) * InvPi));
        }
    }
    for (std::uint16_t i = 0; i < K; ++i) {
        // The sky samples take the slots after the area samples: with H = 4, the first one has
        // slot 4.
        const std::uint16_t k = std::uint16_t(H + i);
        const Vector D = drawn.directions[i];
        Point Q;
        const float pa = portal.GetProbabilityAndPosition(P, Ns, D, Q);
        Sample& sample =
            *::new (static_cast<void*>(&stored[storedCount++])) Sample(*this, k, false, Q, D);
        // The same mixture as for the area samples, so a direction gets the same weight whichever
        // way it was drawn.
        sample.probability = float(fa * pa + fs * drawn.densities[i]);
        // A direction that misses the window adds nothing: it is no shadow either.
        if (!(pa > 0.0f) || !(sample.probability > 0.0f) || !std::isfinite(sample.probability)) {
            sample.probability = 0;
            continue;
        }
        if (DotD(D, Ns) < 0.0) {
            sample.SetBlocked();
            continue;
        }
        ShadowRay ray(P, D, Ng, m.GetPrimitive());
        // The ray ends at the window, so that geometry beyond the opening does not shadow the
        // sample.
        ray.farDistance = Length(Q - P);
        ray.hitsBothSides = true;
        ray.parentSample = &sample;
        ray.resultSlot = &shadowSamples[k];
        builder.Add(ray);
        traced = true;
    }
    // Traces the rays still waiting in the builder. Left out, their slots would stay null and the
    // samples would count as unshadowed.
    builder.Flush();
    // All N samples are counted, including those with no probability: they are draws that found
    // nothing, and leaving them out of the average would make the light too bright.
    samples = N;
    return traced;
}

bool PortalLight::SampleContainer::ApplyToSamples(
    const LitMaterial::Sample::LightSampleVisitor& visit) {
    // Stops at the first sample the visitor refuses and reports that with false.
    for (std::uint16_t i = 0; i < storedCount; ++i)
        if (!visit(&stored[i], nullptr))
            return false;
    return true;
}

bool PortalLight::SampleContainer::ApplyToSamples(
    const LitMaterial::Sample::ConstLightSampleVisitor& visit) const {
    for (const Sample& sample : GetSamples())
        if (!visit(&sample, nullptr))
            return false;
    return true;
}

// The children are the traced shadow samples; the light samples themselves are reached through
// ApplyToSamples.
bool PortalLight::SampleContainer::ApplyToChildren(const Visitor& visit, const SampleContext* ctx) {
    return VisitShadowSampleSlots(visit, shadowSamples, samples, ctx);
}

bool PortalLight::SampleContainer::ApplyToChildren(const ConstVisitor& visit,
                                                   const SampleContext* ctx) const {
    return VisitShadowSampleSlots(visit, shadowSamples, samples, ctx);
}

void PortalLight::SampleContainer::Delete(SampleAllocator& allocator) {
    if (stored) {
        // The samples were built by placement new, so their destructors are called by hand before
        // the memory goes back.
        for (std::uint16_t i = 0; i < storedCount; ++i)
            stored[i].~Sample();
        allocator.Delete(stored);
    }
    // Both arrays are allocated together, so one test is enough. They are null if
    // GenerateNewSamples returned early.
    if (shadowSamples) {
        allocator.Delete(shadowSamples);
        allocator.Delete(blockedFlags);
    }
    Shader::Sample::Delete(allocator);
}

// The container itself is black; the light comes from its samples, and returning any here would
// count it twice.
LightChannels PortalLight::SampleContainer::EvaluateLightChannels(const SampleContext*) const {
    const Colour black(0, 0, 0, 1);
    return {black, black, black, black};
}

void PortalLight::SampleContainer::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("PortalLightSampleContainer");
}

void PortalLight::SampleContainer::OutputDetails(SampleTreeOutputter& out) const {
    out.StreamLine() << "Samples: " << samples << "MaxSamples: " << maxSamples;
}

PortalLight::SampleContainer::Sample::Sample(const SampleContainer& owner, std::uint16_t slot,
                                             bool isArea, const Point& worldPoint,
                                             const Vector& skyDirection)
    : container_(&owner), slot_(slot), isArea_(isArea), worldPoint_(worldPoint),
      direction_(skyDirection) {
    Set(owner.GetPortal(), nullptr);
}

const WorldSpaceSample* PortalLight::SampleContainer::Sample::GetShadowSample() const {
    return container_->shadowSamples[slot_];
}
WorldSpaceSample* PortalLight::SampleContainer::Sample::GetShadowSample() {
    return container_->shadowSamples[slot_];
}
WorldSpaceSample** PortalLight::SampleContainer::Sample::GetShadowSampleRef() {
    return &container_->shadowSamples[slot_];
}
// The flags live in the container, one byte per slot. The const pointer to the container still
// allows this write, because only the array's address is const, not its elements.
void PortalLight::SampleContainer::Sample::SetBlocked() {
    container_->blockedFlags[slot_] = 1;
}
bool PortalLight::SampleContainer::Sample::IsBlocked() const {
    return container_->blockedFlags[slot_] != 0;
}

// An area sample stands for a fixed point, so its direction is worked out again from the context's
// lit point. A sky sample stands for a fixed direction and keeps it wherever the lit point is.
Vector PortalLight::SampleContainer::Sample::GetWorldDirection(const SampleContext* ctx) const {
    if (!isArea_)
        return direction_;
    const Point* lit = LitWorldPoint(ctx);
    return lit ? UnitD(worldPoint_ - *lit) : direction_;
}

LightChannels PortalLight::SampleContainer::Sample::EvaluateLightChannels(
    const SampleContext* ctx) const {
    const float g = container_->samples > 0 ? 1.0f / float(container_->samples) : 0.0f;
    if (!(probability > 0.0f))
        return NoDirectChannels();
    const PortalLight& portal = container_->GetPortal();
    const Vector D = GetWorldDirection(ctx);
    Colour c = portal.GetColourFromSky(D);
    // The sky's colour is divided by the combined density, and the average over the samples comes
    // in through g: a dimmer of 2 and a probability of 0.5 scale by 4, and each of 8 samples then
    // counts for 1/8.
    const float scale = portal.dimmer / probability;
    c = Colour(c.r * scale * portal.colour.r, c.g * scale * portal.colour.g,
               c.b * scale * portal.colour.b, c.a);
    Colour sh(1, 1, 1, 1);
    // With neither a flag nor a shadow sample nothing stood in the way, and the shadow factor
    // stays white.
    if (IsBlocked() || GetShadowSample())
        sh = portal.ComputeShadowing(ctx, *this);
    return MakeDirectChannels(c, 1.0f, sh, g);
}

void PortalLight::SampleContainer::Sample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine(isArea_ ? "PortalAreaLightSample" : "PortalSkyLightSample");
}

void PortalLight::SampleContainer::Sample::OutputDetails(SampleTreeOutputter& out) const {
    if (isArea_)
        return LightSample::OutputDetails(out);
    // A null context will do here, since a sky sample's direction does not depend on the lit
    // point.
    const Colour c = GetColour(static_cast<const SampleContext*>(nullptr));
    out.StreamLine() << "Colour(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

} // namespace Vorel
