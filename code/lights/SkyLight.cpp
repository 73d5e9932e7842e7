/*
 * Lights the scene from its surroundings, either the light's own colour and map or the scene
 * background. Commit prepares an importance sampler when the environment map suits one, and the
 * changes reported in between merely mark that sampler for rebuilding. For a shading point,
 * GenerateSample makes a container whose constructor draws directions, colours and densities into
 * one memory block; the container then traces shadow rays whose results land in slots of that
 * block. SkyLight::Sample is a short-lived view of one index, and it divides colour by density and
 * by the sample count when evaluated. Stored colours therefore carry the light's multiplier but
 * not the density.
 */
#include "lights/SkyLight.h"

#include "core/FiniteOrDefault.h"
#include "core/Globals.h"
#include "core/Pi.h"
#include "core/RandomGeneratorSobol.h"
#include "core/RandomSamplers.h"
#include "core/ThreadRandomGen.h"
#include "interface/Lights.h"
#include "lights/LatLongMapSampler.h"
#include "lights/ShadowSampleSlots.h"
#include "maps/Background.h"
#include "maps/ConstantMap.h"
#include "maps/SimpleShadingContext.h"
#include "maps/TextureCoordFromDirection.h"
#include "materials/MaterialSample.h"
#include "scene/BRDFSampler.h"
#include "scene/CommonOriginsRayQuadBuilder.h"
#include "scene/Context.h"
#include "scene/Primitive.h"
#include "scene/ProbeRays.h"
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

// The length is taken in double, so squares of large or tiny float components neither overflow nor
// vanish. A zero vector divides 0 by 0 and gives NaN, so callers must pass a direction with some
// length. Example: (0, 3, 4) becomes (0, 0.6, 0.8).
Vector Unit(const Vector& v) {
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    return Vector(float(v.x / length), float(v.y / length), float(v.z / length));
}

double DotD(const Vector& a, const Normal& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// Null both when the scene has no background and when its background is of another class, so
// callers need a single test. A scene must already be set in Globals.
Background* SceneBackgroundOrNull() {
    return dynamic_cast<Background*>(Globals::GetScene()->GetBackground());
}

// Rounds up: 5 gives 8, 8 stays 8, and 0 or less gives 1. The doubling would overflow for r above
// 2^30; the caller clamps r first.
int NextPowerOfTwo(int r) {
    int p = 1;
    while (p < r)
        p *= 2;
    return p;
}

// Fills the container's arrays from the sampler's draws.
class LatLongMapSampleReceiver final : public LatLongMapSampler::SampleReceiver {
public:
    LatLongMapSampleReceiver(SkyLight::SampleContainer& container, float multiplier,
                             const LatLongMapSampler& sampler)
        : container_(container), multiplier_(multiplier), sampler_(sampler) {}

    // Writes at a running index without a bounds check, so the sampler may deliver at most as many
    // samples as the container was made for. What the sampler calls weight is kept as the
    // probability density. Alpha is left out of the multiplier.
    void ReceiveSample(const LatLongMapSampler::Sample& sample) override {
        const std::uint16_t k = next_++;
        container_.directions[k] = NormalizedVector(sample.direction);
        container_.probabilities[k] = sample.weight;
        Colour c = sample.colour;
        c = Colour(c.r * multiplier_, c.g * multiplier_, c.b * multiplier_, c.a);
        // The recorder gets the colour already divided by its density, while the container keeps
        // it undivided because SkyLight::Sample divides on evaluation.
        if (sampler_.IsRecordingSamples())
            sampler_.AddSampleTakenImpl(sample, Colour(c.r / sample.weight, c.g / sample.weight,
                                                       c.b / sample.weight, c.a));
        container_.colours[k] = c;
    }

private:
    SkyLight::SampleContainer& container_;
    float multiplier_;
    const LatLongMapSampler& sampler_;
    std::uint16_t next_ = 0;
};

} // namespace

// The ray count is capped while still unsigned, so a huge value cannot turn negative in the
// conversion to int. No sampler is built here; the light relies on Commit for that, and until then
// directions are drawn without one.
SkyLight::SkyLight(const Interface::SkyLight& item, const SceneNodeMap&)
    : SkyLightBase(item.id), position_(item.sky.rotation),
      multiplier_(FiniteOrDefault(item.sky.multiplier, LightProperties::SkyLight().multiplier,
                                  "Sky light", item.id, "multiplier")),
      environmentSource_(item.sky.environmentSource),
      skyColour_(FiniteOrDefault(item.sky.skyColour, LightProperties::SkyLight().skyColour,
                                 "Sky light", item.id, "sky colour")),
      castShadows_(item.sky.castsShadows),
      raysPerSample_(int(std::min<std::uint32_t>(item.sky.raysPerSample, MaxRaysPerSample))),
      skyValue1_(item.sky.skyValue1), skyValue2_(item.sky.skyValue2),
      environmentOverride_(item.sky.overrideEnvironment) {
    flags = 0;
    if (item.effects.affectsDiffuse)
        flags |= Light::Diffuse;
    // The global switch is read here, once, so flipping it later does not alter the flags of a
    // light that already exists.
    if (item.effects.affectsSpecular && !Globals::disableSkylightSpecular)
        flags |= Light::Specular;
}

SkyLight::~SkyLight() {
    // The maps' remembered reports counted on this light's answers.
    MapHolderDetail::ForgetChangeReports();
}

// Source 0 means the scene background, whose map counts in full; any other value means this
// light's own colour and the map in slot 0 with its amount. Without a background the sky is black.
// The multiplier is not applied here, which leaves that to GetDirectionalColour and the sample
// receiver.
SkyLight::Environment SkyLight::GetEnvironment() const {
    Environment environment;
    if (environmentSource_ != 0) {
        const MapReference slot = GetMap(0);
        environment.map = slot.map;
        environment.amount = slot.amount;
        environment.colour = skyColour_;
    } else if (const Background* background = SceneBackgroundOrNull()) {
        if (background->HasMap() && background->GetMap()) {
            environment.map = background->GetMap();
            environment.amount = 1;
        }
        environment.colour = background->GetColour();
    } else {
        environment.colour = Colour(0, 0, 0, 1);
    }
    return environment;
}

// A map with amount 0 counts as no map, the same test that GetDirectionalColour and the sampler
// setup make.
bool SkyLight::HasEnvironmentMap() const {
    const Environment environment = GetEnvironment();
    return environment.map && environment.amount > 0.0f;
}

// Blends the map over the plain colour by its amount, then scales by the multiplier. With amount
// 0.25, map red 0.8, plain red 0.4 and multiplier 2, red is (0.2 + 0.3) x 2 = 1. Alpha is taken
// from the map unblended and is not scaled.
Colour SkyLight::GetDirectionalColour(const Vector& direction) const {
    const Vector v = Unit(direction);
    const Environment environment = GetEnvironment();
    Colour c = environment.colour;
    if (environment.map && environment.amount > 0.0f) {
        UVWParameter record;
        record.uvw = TextureCoordFromDirection(
            Interface::Mapping::Type(environment.map->GetCoordinateParams().environmentMapping),
            v, Coord());
        const Colour m = (*environment.map)(SimpleShadingContext(record));
        const float a = environment.amount;
        c = Colour(a * m.r + (1 - a) * c.r, a * m.g + (1 - a) * c.g, a * m.b + (1 - a) * c.b, m.a);
    }
    return Colour(c.r * multiplier_, c.g * multiplier_, c.b * multiplier_, c.a);
}

// With a sampler the density depends on the map alone and the normal is ignored. Without one it is
// the cosine density: 1/pi, about 0.318, along the normal and 0 behind the surface. Both vectors
// must have unit length there, since nothing is normalised.
float SkyLight::GetProbability(const Normal& n, const Vector& v) const {
    if (sampler_)
        return sampler_->GetProbability(v);
    return float(std::max(0.0, DotD(v, n)) * InvPi);
}

// With a sampler the count goes up to a power of two, so 9 rays become 16. Zero is kept apart
// because NextPowerOfTwo would turn it into 1.
int SkyLight::GetMaxRaysPerSample() const {
    const int r = std::clamp(raysPerSample_, 0, MaxRaysPerSample);
    return sampler_ && r > 0 ? NextPowerOfTwo(r) : r;
}

// Scales the ray count by the importance and, outside full detail, by the contribution too. With
// 16 rays, importance 0.5 and contribution 0.25, full detail takes 8 samples and the rest 2.
// Fractions are cut off, and the result is at least 1, even for a ray count of 0, so a container
// has room for one sample or more.
std::uint16_t SkyLight::GetNumberOfSamples(const Context& context) const {
    float f = context.importance;
    if (!context.fullDetail)
        f *= context.contribution;
    const float n = float(GetMaxRaysPerSample()) * f;
    // Clamped in float: a NaN or huge product would not survive the conversion.
    if (!(n >= 1.0f))
        return 1;
    return std::uint16_t(std::min(n, float(MaxRaysPerSample)));
}

// The old connection goes first, so the light follows one background map at a time and a null map
// just ends the listening. The handler merely sets a flag; the sampler is rebuilt at the next
// Commit, so a series of edits costs one rebuild.
void SkyLight::ListenToBackgroundMap(ColourMap2D* map) {
    backgroundMapConnection_.disconnect();
    if (!map)
        return;
    backgroundMapConnection_ = map->GetChangeSignal().connect([this] {
        rebuildSampler_ = true;
        return SceneChangeInvalidation();
    });
}

void SkyLight::SetupSamplePickerAndSkyTexture() {
    // The sampler is about to use up what change reports told it: the next change of a map must
    // reach it again, not stop at a map that remembers having reported.
    MapHolderDetail::ForgetChangeReports();
    const Environment environment = GetEnvironment();
    // Only the background's map needs a connection of its own: changes of the map in the light's
    // slot arrive through HandleMapChange.
    ListenToBackgroundMap(environmentSource_ == 0 ? const_cast<ColourMap2D*>(environment.map)
                                                  : nullptr);
    // The sampler's regions assume the latitude-longitude layout of spherical mapping.
    const bool qualifies =
        environment.map && environment.amount > 0.0f &&
        environment.map->CanBeImportanceSampled() &&
        environment.map->GetCoordinateParams().environmentMapping == Interface::Mapping::Spherical;
    // Without a sampler the container falls back to the surface's sampler, cosine or whole-sphere
    // directions. Clearing skyTexture_ as well makes a map that qualifies later count as new.
    if (!qualifies) {
        sampler_.reset();
        skyTexture_ = nullptr;
        rebuildSampler_ = false;
        return;
    }
    // Comparing pointers notices another map but not an edit of the same one, which is what
    // rebuildSampler_ is for.
    const bool outOfDate = !sampler_ || environment.map != skyTexture_;
    skyTexture_ = environment.map;
    if (outOfDate || rebuildSampler_)
        sampler_ = LatLongMapSampler::Create(*environment.map, RegionBudget);
    rebuildSampler_ = false;
}

bool SkyLight::Commit() {
    SetupSamplePickerAndSkyTexture();
    return SkyLightBase::Commit();
}

// Publishes the environment that other code reads in place of the scene's. A map in slot 0 goes
// out as it is, else a constant map of the sky colour. That constant has the multiplier worked in,
// so this must run again after a change of colour, multiplier, slot map or the override switch.
void SkyLight::UpdateGlobalEnvironmentOverride() {
    overrideMap_.reset(new ConstantMap(Colour(skyColour_.r * multiplier_, skyColour_.g * multiplier_,
                                              skyColour_.b * multiplier_, skyColour_.a)));
    if (!environmentOverride_) {
        Globals::globalEnvironmentOverride.reset(nullptr);
        return;
    }
    const MapReference slot = GetMap(0);
    Globals::globalEnvironmentOverride.reset(slot.map ? slot.map
                                                      : static_cast<ColourMap2D*>(overrideMap_.get()));
}

// Takes over the fields of another sky light by swapping, so the other node ends up with the old
// values, and adds up what has to be redone. The class must match exactly: a derived light could
// hold fields that are not swapped here, so it goes to the base class alone.
SceneChangeInvalidation SkyLight::ReplaceNodeWith(SceneNode* other) {
    auto* same = dynamic_cast<SkyLight*>(other);
    if (!same || same == this || typeid(*same) != typeid(*this))
        return SkyLightBase::ReplaceNodeWith(other);
    SceneChangeInvalidation result = SkyLightBase::ReplaceNodeWith(other);
    result += CompareAndSwap(position_, same->position_, NoChanges);
    result += CompareAndSwap(multiplier_, same->multiplier_, GIUpdate);
    result += CompareAndSwap(castShadows_, same->castShadows_, FullRetrace);
    result += CompareAndSwap(environmentOverride_, same->environmentOverride_, GIUpdate);
    // The old state has to be asked for before the swap, because HasEnvironmentMap reads
    // environmentSource_. It is asked again afterwards, so a map on either side leads to a full
    // retrace, while going from one plain colour to another needs just a GI update.
    if (environmentSource_ != same->environmentSource_) {
        // Either side's map in use means what the points see changes.
        const bool mapped = sampler_ || HasEnvironmentMap();
        std::swap(environmentSource_, same->environmentSource_);
        result += mapped || HasEnvironmentMap() ? FullRetrace : GIUpdate;
        result += GIUpdate;
        rebuildSampler_ = true;
    }
    // Every field is taken over, also those the colours do not show now: they would be lost.
    result += CompareAndSwap(raysPerSample_, same->raysPerSample_, FullRetrace);
    // The source was swapped above, so this test uses the new one: the sky colour shows only when
    // the light does not take the background.
    if (!(skyColour_ == same->skyColour_)) {
        std::swap(skyColour_, same->skyColour_);
        result += environmentSource_ != 0 ? GIUpdate : NoChanges;
    }
    std::swap(skyValue1_, same->skyValue1_);
    std::swap(skyValue2_, same->skyValue2_);
    // Runs after all the swaps, so that the published override is built from the new colour,
    // multiplier and switch.
    UpdateGlobalEnvironmentOverride();
    // The answer to a change of the map in the slot follows the source and the override.
    MapHolderDetail::ForgetChangeReports();
    return result;
}

// Publishes the override first, since the slot may now hold another map or none. The sampler is
// only marked here and keeps its old regions until the next Commit.
SceneChangeInvalidation SkyLight::HandleMapChange(unsigned) {
    UpdateGlobalEnvironmentOverride();
    // With the background as the source slot 0 lights nothing, but reflections may read it as
    // the published override.
    if (environmentSource_ == 0)
        return environmentOverride_ ? FullRetrace : NoChanges;
    rebuildSampler_ = true;
    SceneChangeInvalidation result = FullRetrace;
    result += GIUpdate;
    return result;
}

// Directions are drawn and coloured in world space already, so there is nothing to convert.
bool SkyLight::GenerateSampleInWorldSpace(ILightSampleReceiver& receiver) const {
    return GenerateSample(receiver);
}

// The container lives in the context's sample memory and is handed to the receiver before its rays
// are traced. Its constructor has drawn all directions by then; GenerateNewSamples adds the shadow
// results. The answer tells whether a shadow ray was queued, not whether there are samples.
bool SkyLight::GenerateSample(ILightSampleReceiver& receiver) const {
    Context& context = receiver.GetContext();
    const std::uint16_t n = GetNumberOfSamples(context);
    auto* container = new (context) SampleContainer(context, n, receiver.GetNormal(), *this,
                                                    receiver.GetSampler(), !context.fullDetail);
    receiver.ReceiveSample(container, nullptr, *this);
    // The lit sample is only read here; the container's interface takes it as the others do.
    auto& parent = const_cast<LitMaterial::Sample&>(receiver.GetParentSample());
    return container->GenerateNewSamples(context, std::uint16_t(container->maxSamples - container->samples),
                                         parent);
}

// Draws every direction at once, with its colour and density, but traces nothing. A map sampler
// takes precedence; otherwise brdf is used if given, then the cosine or whole-sphere choice.
SkyLight::SampleContainer::SampleContainer(Context& context, std::uint16_t count,
                                           const Normal& normal, const SkyLight& light,
                                           const BRDFSampler* brdf, bool cosine)
    : maxSamples(count) {
    Set(light, nullptr);
    // One block for every array: one allocation per shading point.
    const std::size_t n = count;
    // The arrays lie end to end without padding, so each start must suit the alignment of its
    // type; check this before changing the order or a type. The flags come last because a byte can
    // lie anywhere. The colours must stay first, since Delete frees the whole block through that
    // pointer.
    const std::size_t bytes = n * (sizeof(Colour) + sizeof(WorldSpaceSample*) +
                                   sizeof(NormalizedVector) + sizeof(float) + 1);
    auto* block = static_cast<unsigned char*>(context.AllocateSampleMemory(bytes));
    colours = reinterpret_cast<Colour*>(block);
    shadowSamples = reinterpret_cast<WorldSpaceSample**>(block + n * sizeof(Colour));
    directions = reinterpret_cast<NormalizedVector*>(block + n * (sizeof(Colour) + sizeof(void*)));
    probabilities =
        reinterpret_cast<float*>(block + n * (sizeof(Colour) + sizeof(void*) + sizeof(NormalizedVector)));
    blockedFlags = block + n * (sizeof(Colour) + sizeof(void*) + sizeof(NormalizedVector) +
                                sizeof(float));
    // The block is raw memory, so the objects are constructed in place. The starting values have
    // meaning: an empty slot is an unshadowed sample, and density 0 turns an entry the sampler
    // leaves unfilled into black.
    for (std::size_t k = 0; k < n; ++k) {
        new (&colours[k]) Colour(0, 0, 0, 1);
        new (&directions[k]) NormalizedVector();
        shadowSamples[k] = nullptr;
        blockedFlags[k] = 0;
        probabilities[k] = 0;
    }

    const Vector nv(normal.x, normal.y, normal.z);
    // A share of the sampler for this call: a replacement on the render thread cannot free it.
    const std::shared_ptr<const LatLongMapSampler> sampler = light.GetSampler();
    if (sampler) {
        LatLongMapSampleReceiver receiver(*this, light.GetMultiplier(), *sampler);
        sampler->GenerateSamples(n, receiver);
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            Vector d;
            float density;
            // Each branch must give the density its direction was really drawn with, as the later
            // division depends on it. At 60 degrees from the normal the cosine branch gives
            // 0.5/pi, about 0.159; the whole sphere gives 1/(4 pi), about 0.08, in every
            // direction. Directions behind the surface are marked blocked when rays are made.
            if (brdf) {
                density = brdf->Sample(d);
            } else if (cosine) {
                d = CosineHemisphericalRandomSampler(GetThreadSobolGen()).getDirection(nv);
                density = float(std::max(0.0, DotD(Unit(d), normal)) * InvPi);
            } else {
                d = SphericalRandomSampler(GetThreadSobolGen()).getDirection();
                density = InvFourPi;
            }
            directions[k] = NormalizedVector(d);
            probabilities[k] = density;
            // The colour is looked up along the stored direction, the one the shadow ray will
            // follow. It includes the multiplier, as the receiver's colours do.
            colours[k] = light.GetDirectionalColour(directions[k].GetVector());
        }
    }
    // A density that is not finite and positive would give an infinite or negative colour: such
    // a direction adds black and traces no ray.
    for (std::size_t k = 0; k < n; ++k)
        if (!(probabilities[k] > 0.0f) || !std::isfinite(probabilities[k]))
            probabilities[k] = 0.0f;
}

// The cast holds because the constructor set a SkyLight as this container's light.
const SkyLight& SkyLight::SampleContainer::GetSkyLight() const {
    return *static_cast<const SkyLight*>(GetLight());
}

SkyLight::Sample SkyLight::SampleContainer::MakeSample(std::uint16_t i) const {
    return SkyLight::Sample(*this, i);
}

// Traces shadow rays for the next count of the drawn directions, cut to what is left: with 8 in
// all, 6 done and 5 asked for, 2 are made. False means that no ray was queued, yet samples may
// still have been added as black or blocked.
bool SkyLight::SampleContainer::GenerateNewSamples(Context& context, std::uint16_t count,
                                                   LitMaterial::Sample& lit) {
    count = std::uint16_t(std::min<int>(count, maxSamples - samples));
    if (count == 0)
        return false;
    const MaterialSample& m = *lit.GetMaterialSample();
    const Point P = m.GetWorldPosition();
    // On a back face the normal is turned, so that the test below keeps the directions on the lit
    // side.
    Normal Ns = m.GetNormal();
    if (lit.IsLitBackFace())
        Ns = -Ns;
    // The transform may scale the normal, so it is brought back to unit length before the rays use
    // it.
    const Normal g = m.GetPrimitive()->GetGeometricNormal() * m.TransformToWorldSpace();
    const double gl = std::sqrt(double(g.x) * g.x + double(g.y) * g.y + double(g.z) * g.z);
    const Normal Ng(float(g.x / gl), float(g.y / gl), float(g.z / gl));

    // A ray names its sample as parent until it is traced, and at most four rays wait in the
    // builder: four slots hold every sample still needed.
    std::optional<SkyLight::Sample> pending[4];
    bool traced = false;
    {
        CommonOriginsRayQuadBuilder<ShadowRay> builder(context);
        for (std::uint16_t i = samples; i < samples + count; ++i) {
            // A skipped sample queues no ray, so the next turn finds the same Queued() value and
            // reuses its place.
            SkyLight::Sample& sample = pending[builder.Queued()].emplace(*this, i);
            const Vector d = sample.GetWorldDirection(nullptr);
            if (!(probabilities[i] > 0.0f))
                continue;
            // Marking is needed, not just skipping: an empty slot without the flag would evaluate
            // as fully lit.
            if (DotD(d, Ns) < 0.0) {
                sample.SetBlocked();
                continue;
            }
            ShadowRay ray(P, d, Ng, m.GetPrimitive());
            ray.hitsBothSides = true;
            ray.parentSample = &sample;
            // The result goes to the container's own slot, since the pending samples are gone when
            // this call returns.
            ray.resultSlot = &shadowSamples[i];
            builder.Add(ray);
            traced = true;
        }
        // Traces the rays left in an unfilled packet, such as the last 2 of 6. It must run while
        // the pending samples exist, as the rays point to them.
        builder.Flush();
    }
    // From here on the new samples are visited and counted in the average. Skipped ones count too:
    // they are draws that brought no light.
    samples = std::uint16_t(samples + count);
    return traced;
}

// Each sample is a temporary on the stack, so a visitor must not keep its address. Its flag and
// slot pointers lead into the container, which outlasts the visit.
bool SkyLight::SampleContainer::ApplyToSamples(
    const LitMaterial::Sample::LightSampleVisitor& visit) {
    for (std::uint16_t i = 0; i < samples; ++i) {
        SkyLight::Sample sample(*this, i);
        if (!visit(&sample, nullptr))
            return false;
    }
    return true;
}

bool SkyLight::SampleContainer::ApplyToSamples(
    const LitMaterial::Sample::ConstLightSampleVisitor& visit) const {
    for (std::uint16_t i = 0; i < samples; ++i) {
        const SkyLight::Sample sample(*this, i);
        if (!visit(&sample, nullptr))
            return false;
    }
    return true;
}

// Only the first samples slots are offered; entries drawn but not yet processed stay out.
bool SkyLight::SampleContainer::ApplyToChildren(const Visitor& visit, const SampleContext* ctx) {
    return VisitShadowSampleSlots(visit, shadowSamples, samples, ctx);
}

bool SkyLight::SampleContainer::ApplyToChildren(const ConstVisitor& visit,
                                                const SampleContext* ctx) const {
    return VisitShadowSampleSlots(visit, shadowSamples, samples, ctx);
}

// The block is freed before the base class deletes the sample, because the pointer to it is a
// member. No element destructors run, so the array types must not own anything.
void SkyLight::SampleContainer::Delete(SampleAllocator& allocator) {
    // The arrays share one block, which starts with the colours.
    if (colours)
        allocator.Delete(colours);
    Shader::Sample::Delete(allocator);
}

// Black, because the light comes from the samples; anything else here would be added on top of
// theirs.
LightChannels SkyLight::SampleContainer::EvaluateLightChannels(const SampleContext*) const {
    const Colour black(0, 0, 0, 1);
    return {black, black, black, black};
}

void SkyLight::SampleContainer::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("SkyLight::SampleContainer");
}

// The printed colour is the lit value, with shadow, density and sample count already in it. The
// weight is the plain density.
void SkyLight::SampleContainer::OutputDetails(SampleTreeOutputter& out) const {
    out.StreamLine() << "Samples: " << samples;
    out.StreamLine() << "MaxSamples: " << maxSamples;
    for (std::uint16_t i = 0; i < samples; ++i) {
        const SkyLight::Sample sample(*this, i);
        const Colour c = sample.EvaluateLightChannels(nullptr).lit;
        out.StreamLine() << i << ": Colour(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a
                         << ")";
        const Vector d = sample.GetWorldDirection(nullptr);
        out.StreamLine() << "Direction:(" << d.x << ", " << d.y << ", " << d.z << ")";
        out.StreamLine() << "Weight: " << probabilities[i];
    }
}

// Colour, direction and density are copied, while the shadow slot and blocked flag are pointers
// into the container. A shadow result that arrives later is therefore seen, and the sample must
// not outlive its container.
SkyLight::Sample::Sample(const SampleContainer& owner, std::uint16_t index)
    : colour_(owner.colours[index]), direction_(owner.directions[index].GetVector()),
      shadowSlot_(&owner.shadowSamples[index]), blockedFlag_(&owner.blockedFlags[index]),
      probability_(owner.probabilities[index]), container_(&owner) {
    Set(owner.GetSkyLight(), nullptr);
}

// Gives one sample's share of the average: colour / density / sample count. Colour 0.5 with
// density 0.25 and 4 samples gives 0.5 unshadowed; a shadow colour of 0.5 makes lit 0.25. Summing
// over the samples gives the sky's light, so no further division is due. Density 0 returns black
// before the division.
LightChannels SkyLight::Sample::EvaluateLightChannels(const SampleContext* ctx) const {
    const float g = container_->samples > 0 ? 1.0f / float(container_->samples) : 0.0f;
    if (!(probability_ > 0.0f)) {
        const Colour black(0, 0, 0, 1);
        return {black, black, black, black};
    }
    const Colour c(colour_.r / probability_, colour_.g / probability_, colour_.b / probability_,
                   colour_.a);
    // White means unobstructed and stays so for an unblocked sample with an empty slot. When the
    // light casts no shadows, neither the flag nor the slot is read.
    Colour s(1, 1, 1, 1);
    if (container_->GetSkyLight().CastsShadows()) {
        if (IsBlocked())
            s = Colour(0, 0, 0, 1);
        else if (const WorldSpaceSample* shadow = GetShadowSample())
            s = shadow->GetColour(ctx);
    }
    LightChannels channels;
    channels.lit = Colour(c.r * s.r * g, c.g * s.g * g, c.b * s.b * g, c.a);
    channels.unshadowed = Colour(c.r * g, c.g * g, c.b * g, c.a);
    channels.unshadowedAgain = channels.unshadowed;
    // Holds the blocked share without the sky's colour, so the sum over the samples is the mean
    // shadow: one fully blocked sample of 4 adds 0.25.
    channels.shadowAmount = Colour((1 - s.r) * g, (1 - s.g) * g, (1 - s.b) * g, 1);
    return channels;
}

void SkyLight::Sample::OutputType(SampleTreeOutputter& out) const {
    out.PrintLine("SkyLight::Sample");
}

void SkyLight::Sample::OutputDetails(SampleTreeOutputter& out) const {
    const Colour c = GetColour(static_cast<const SampleContext*>(nullptr));
    out.StreamLine() << "Colour(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

} // namespace Vorel
