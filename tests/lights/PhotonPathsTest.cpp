// Photon paths from the real light kinds through ORN surfaces, checked against closed forms and
// quadratures of the light each kind sends directly. A photon carries Phi / (pi N) times the
// albedo of the surface it landed on, Phi the power of the light's direct light: so the
// photons on a floor, seen as Lambertian emitters from a point above it, give the floor's
// one-bounce irradiance there, whatever the kind of light.

#include "PhotonTestScene.h"

#include "core/Globals.h"
#include "core/Parallel.h"
#include "core/RandomNumberGenerator.h"
#include "core/Team.h"
#include "core/ThreadRandomGen.h"
#include "lights/DirectionalLight.h"
#include "materials/MaterialPhotonSample.h"
#include "materials/ORNSample.h"
#include "scene/Context.h"
#include "scene/PhotonRay.h"

#include "../scene/TestLight.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

constexpr double Pi = 3.14159265358979;

const std::string Downlight = "IESNA:LM-63-2002\r\nTILT=NONE\r\n1 1000 1 3 1 1 2 0 0 0\r\n"
                              "1 1 100\r\n0 90 180\r\n0\r\n1000 500 0\r\n";

// Colour (1, 0.5, 0.25), inverse square from r0 = 2.
Interface::PointLight PointLightItem() {
    Interface::PointLight item;
    item.id = 77;
    item.attenuation = InverseSquare(2);
    item.shadowing.shadowBias = 0;
    return item;
}

class PhotonPaths : public PhotonTestScene {
protected:
    // The engine's direct irradiance at the floor's point p (the floor faces up, albedo rho).
    double DirectIrradiance(const Point& p, double rho, int channel) {
        auto* floor = dynamic_cast<ORNShaderMaterial::Sample*>(
            Shoot(Point(p.x, p.y, p.z + 1), Vector(0, 0, -1)));
        EXPECT_NE(floor, nullptr);
        if (!floor)
            return 0;
        const Colour c = floor->EvaluateColours(nullptr).CreateColour(Vorel::Element(0));
        const float value[3] = {c.r, c.g, c.b};
        return value[channel] * Pi / rho;
    }
};

// The one-bounce integral at X = (0, 0, h) facing down, over the floor z = 0 lit by a point
// source at s = (sx, sy, h) of intensity profile I(cos of the angle from straight down):
// E(X) = integral of (rho / pi) I cos1 / r1^2 x cos2 cosX / r2^2 over the floor.
template <class Profile>
double OneBounce(double rho, double h, double sx, double sy, Profile intensity) {
    constexpr int Steps = 1500, Turns = 48;
    double total = 0;
    for (int i = 0; i < Steps; ++i) {
        // r = h tan(t) maps the floor onto t in [0, pi/2).
        const double t = (i + 0.5) * (Pi / 2) / Steps;
        const double r = h * std::tan(t);
        const double dr = h / (std::cos(t) * std::cos(t)) * (Pi / 2) / Steps;
        for (int k = 0; k < Turns; ++k) {
            const double phi = (k + 0.5) * 2 * Pi / Turns;
            const double x = r * std::cos(phi), y = r * std::sin(phi);
            const double d1 = std::sqrt((x - sx) * (x - sx) + (y - sy) * (y - sy) + h * h);
            const double d2 = std::sqrt(x * x + y * y + h * h);
            const double e = intensity(h / d1) * (h / d1) / (d1 * d1);
            total += rho / Pi * e * (h / d2) * (h / d2) / (d2 * d2) * r * dr * (2 * Pi / Turns);
        }
    }
    return total;
}

TEST_F(PhotonPaths, EveryLightKindGivesTheOneBounceIrradianceOfItsDirectLight) {
    constexpr double Rho = 0.5;
    constexpr float H = 10;
    constexpr std::uint64_t Paths = 200000;
    const double alpha = 40 * Pi / 180;
    // The profile's intensity falls linearly with the angle from straight down.
    const auto downlight = [](double c) { return 1 - std::acos(c) / Pi; };
    const auto uniform = [](double) { return 1.0; };
    double sized = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            sized += OneBounce(Rho, H, (i + 0.5) / 6 - 0.5, (j + 0.5) / 6 - 0.5, uniform) / 36;
    double sizedDirect = 0;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) {
            const double x = (i + 0.5) / 64 - 0.5, y = (j + 0.5) / 64 - 0.5;
            const double d2 = x * x + y * y + H * H;
            sizedDirect += H / std::sqrt(d2) / d2 / 4096;
        }

    struct Case {
        const char* name;
        std::function<void()> addLight;
        double expected; // E_ind / E_dir
    };
    const Case cases[] = {
        {"two-sided point light",
         [this] {
             AddLight<PointLight>(PointLightItem(), Placed(Point(0, 0, H)));
         },
         2 * Rho / 5},
        {"one-sided point light",
         [this] {
             Interface::PointLight item = PointLightItem();
             item.lowerHalfOnly = true;
             AddLight<PointLight>(item, Placed(Point(0, 0, H)));
         },
         Rho / 3},
        {"spot light aimed down",
         [this] {
             Interface::SpotLight item;
             item.attenuation = InverseSquare(2);
             item.shadowing.shadowBias = 0;
             item.cone.hotspot = 80;
             item.cone.falloff = 80;
             AddLight<SpotLight>(item, Placed(Point(0, 0, H)));
         },
         2 * Rho / 3 * (1 - std::pow(std::cos(alpha), 3))},
        {"profiled point light",
         [this] {
             Interface::PointLight item = PointLightItem();
             item.iesData = Downlight;
             AddLight<PointLight>(item, Placed(Point(0, 0, H)));
         },
         OneBounce(Rho, H, 0, 0, downlight) * H * H},
        {"profiled point light, profile on the colours",
         [this] {
             Interface::PointLight item = PointLightItem();
             item.iesData = Downlight;
             AddLight<PointLight>(item, Placed(Point(0, 0, H)));
             Interface::GIOptions gi;
             gi.interactiveGI = true;
             Globals::GetRenderSettings().SetGIOptions(gi);
         },
         OneBounce(Rho, H, 0, 0, downlight) * H * H},
        {"1 x 1 sized point light",
         [this] {
             Interface::PointLight item = PointLightItem();
             item.area.width = 1;
             item.area.height = 1;
             item.area.maxSamples = 4096;
             AddLight<PointLight>(item, Placed(Point(0, 0, H)));
         },
         sized / sizedDirect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        Globals::GetRenderSettings() = RenderSettings();
        Globals::GetRenderSettings().SetTraceOptions(Interface::TraceOptions());
        AddFloor(0, true, Diffuse(Colour(float(Rho), float(Rho), float(Rho), 1)));
        c.addLight();
        Build();
        const std::unique_ptr<Photons> store = ShootPhotons(Paths);
        ASSERT_FALSE(store->empty());
        const Point X(0, 0, H);
        for (int channel = 0; channel < 3; ++channel) {
            SCOPED_TRACE(channel);
            const PathSum indirect = SumOverPaths(*store, Paths, [&](const Photon& p) {
                const Vector toX = X - p.position;
                const double d2 = Dot(toX, toX);
                const double cosPhoton = Dot(p.normal, toX) / std::sqrt(d2);
                const double cosX = toX.z / std::sqrt(d2); // X faces down
                const float colour[3] = {p.colour.r, p.colour.g, p.colour.b};
                return colour[channel] * std::max(cosPhoton, 0.0) * std::max(cosX, 0.0) / d2;
            });
            const double direct = DirectIrradiance(Point(0, 0, 0), Rho, channel);
            ASSERT_GT(direct, 0);
            EXPECT_NEAR(indirect.sum / direct, c.expected, 4 * indirect.error / direct)
                << "relative error " << indirect.error / indirect.sum;
            EXPECT_LT(indirect.error / indirect.sum, 0.02) << "the estimate says something";
        }
    }
}

// Colour (1, 1, 1) from r0 = 1: intensity 1, power 4 pi.
Interface::PointLight WhiteLight() {
    Interface::PointLight item = PointLightItem();
    item.attenuation = InverseSquare(1);
    item.attenuation.colour = Colour(1, 1, 1, 1);
    return item;
}

// A closed box sends every photon on until the roulette ends it, so the photons hold the
// power the walls reflect over all bounces: sum of pi x colour = Phi rho / (1 - rho). Handing on
// only the previous hit's factor, or leaving the choice's probability in, misses it per channel.
TEST_F(PhotonPaths, AClosedBoxHoldsThePowerOfEveryBounce) {
    const Colour rho(0.8f, 0.4f, 0.2f, 1);
    Material* walls = Diffuse(rho);
    for (int axis = 0; axis < 3; ++axis)
        for (const float side : {-1.0f, 1.0f}) {
            Normal n(0, 0, 0);
            n[axis] = side;
            Point low(-1.01f, -1.01f, -1.01f), high(1.01f, 1.01f, 1.01f);
            low[axis] = high[axis] = side;
            AddPlane(n, 1, low, high, walls);
        }
    AddLight<PointLight>(WhiteLight(), Placed(Point(0.1f, -0.2f, 0.3f)));
    Build();
    constexpr std::uint64_t Paths = 40000;
    const std::unique_ptr<Photons> store = ShootPhotons(Paths);
    const double phi = 4 * Pi;
    const float albedo[3] = {rho.r, rho.g, rho.b};
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        const PathSum total = SumOverPaths(*store, Paths, [&](const Photon& p) {
            const float colour[3] = {p.colour.r, p.colour.g, p.colour.b};
            return Pi * colour[channel];
        });
        const double expected = phi * albedo[channel] / (1 - albedo[channel]);
        EXPECT_NEAR(total.sum, expected, 4 * total.error);
        EXPECT_LT(total.error / total.sum, 0.02);
    }
    // 0.01 off a wall, on the side the path came from.
    for (const Photon* p : store->GetPhotons()) {
        const float a[3] = {std::fabs(p->position.x), std::fabs(p->position.y),
                            std::fabs(p->position.z)};
        ASSERT_LE(std::max({a[0], a[1], a[2]}), 1.0f);
        const Normal& n = p->normal;
        const int axis = std::fabs(n.x) > 0.5f ? 0 : std::fabs(n.y) > 0.5f ? 1 : 2;
        ASSERT_NEAR(std::fabs(n[axis]), 1.0f, 1e-6f);
        ASSERT_NEAR(a[axis], 0.99f, 1e-4f);
        ASSERT_NEAR(p->normal[axis] * p->position[axis], -0.99f, 1e-4f) << "facing inwards";
    }
}

// A thin pane (diffuse 0.3, transparency 0.5, transmission (1, 0.5, 0.25)) over a floor of
// albedo 0.5: what reaches the floor is the downward power times T = (0.5, 0.25, 0.125), and
// the floor and the pane's underside throw it back and forth with gain 0.5 x A, A = 0.15.
TEST_F(PhotonPaths, APaneTransmitsItsTintToTheFloorBelow) {
    AddFloor(0, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
    AddFloor(1, true, Diffuse(Colour(0.3f, 0.3f, 0.3f, 1), [](OrnItem& i) {
        i.transparency = 0.5f;
        i.transmissionColour = Colour(1, 0.5f, 0.25f, 1);
        i.thinWall = true;
    }));
    AddLight<PointLight>(WhiteLight(), Placed(Point(0, 0, 2)));
    Build();
    constexpr std::uint64_t Paths = 100000;
    const std::unique_ptr<Photons> store = ShootPhotons(Paths);
    const double phiDown = 2 * Pi;
    const double T[3] = {0.5, 0.25, 0.125};
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        const PathSum floor = SumOverPaths(*store, Paths, [&](const Photon& p) {
            const float colour[3] = {p.colour.r, p.colour.g, p.colour.b};
            return p.position.z < 0.5f ? Pi * colour[channel] : 0.0;
        });
        const double expected = phiDown * T[channel] * 0.5 / (1 - 0.5 * 0.15);
        EXPECT_NEAR(floor.sum, expected, 4 * floor.error);
        EXPECT_LT(floor.error / floor.sum, 0.02);
    }
}

TEST_F(PhotonPaths, PathsAreSplitEvenlyOverTheEmitters) {
    struct Case {
        const char* name;
        int pointLights;
        bool withDirectional;
        std::uint64_t paths;
        bool generated;
        std::uint64_t perLight;
    };
    const Case cases[] = {
        {"no emitter", 0, true, 1000, false, 0},
        {"fewer paths than emitters", 3, false, 2, false, 0},
        {"10,000 over three", 3, true, 10000, true, 3333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        AddFloor(0, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
        std::vector<PointLight*> lights;
        for (int i = 0; i < c.pointLights; ++i)
            lights.push_back(AddLight<PointLight>(WhiteLight(), Placed(Point(float(i), 0, 1))));
        if (c.withDirectional)
            AddLight<DirectionalLight>(Interface::DirectionalLight(), Placed(Point(0, 0, 5)));
        Build();
        bool generated = true;
        const std::unique_ptr<Photons> store = ShootPhotons(c.paths, &generated);
        EXPECT_EQ(generated, c.generated);
        for (const PointLight* light : lights)
            EXPECT_EQ(light->photonSampleCount, c.perLight);
        EXPECT_EQ(store->empty(), c.perLight == 0);
    }
}

TEST_F(PhotonPaths, PathsThatLeaveTheSceneStoreNothing) {
    AddFloor(0, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
    Interface::SpotLight item;
    item.attenuation = InverseSquare(1);
    item.cone.hotspot = 60;
    item.cone.falloff = 60;
    // Turned upside down: light-space -z points up, away from the floor.
    AddLight<SpotLight>(item, Matrix(1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 1));
    Build();
    bool generated = false;
    const std::unique_ptr<Photons> store = ShootPhotons(500, &generated);
    EXPECT_TRUE(generated);
    EXPECT_TRUE(store->empty()) << "and every path's light sample is freed (LSan)";
}

TEST_F(PhotonPaths, AColourChangeRecoloursThePhotonsInPlace) {
    AddFloor(0, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
    PointLight* light = AddLight<PointLight>(WhiteLight(), Placed(Point(0, 0, 1)));
    Build();
    const std::unique_ptr<Photons> store = ShootPhotons(300);
    ASSERT_FALSE(store->empty());
    std::vector<Photon> before;
    for (const Photon* p : store->GetPhotons())
        before.push_back(*p);

    Interface::PointLight changed = WhiteLight();
    changed.attenuation.colour = Colour(0.5f, 2, 0, 1);
    const SceneNodeRef<PointLight> incoming(new PointLight(changed, nodes));
    EXPECT_EQ(light->ReplaceNodeWith(incoming.get()).GetFlags(), unsigned(GIUpdate));
    store->UpdateLights();
    for (std::size_t i = 0; i < before.size(); ++i) {
        const Photon& now = *store->GetPhotons()[i];
        EXPECT_EQ(now.position, before[i].position);
        EXPECT_EQ(now.normal, before[i].normal);
        EXPECT_FLOAT_EQ(now.colour.r, before[i].colour.r * 0.5f);
        EXPECT_FLOAT_EQ(now.colour.g, before[i].colour.g * 2);
        EXPECT_EQ(now.colour.b, 0.0f);
        EXPECT_EQ(now.colour.a, now.weight.a);
    }
}

// Counts photon hits and asks for the render to stop at the first.
class AbortingMaterial final : public Material {
public:
    using Material::Material;
    WorldSpaceSample* OnIntersection(Context&) const override {
        ++hits;
        Globals::isAborted = true;
        return nullptr;
    }
    mutable std::atomic<int> hits{0};
};

TEST_F(PhotonPaths, AnAbortStopsBetweenPathsAndEmptiesTheStore) {
    auto* stopper = Keep(new AbortingMaterial(4000));
    AddFloor(0, true, stopper);
    AddFloor(-1, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
    Interface::PointLight item = WhiteLight();
    item.lowerHalfOnly = true;
    AddLight<PointLight>(item, Placed(Point(0, 0, 1)));
    Build();
    // On one worker the count is exact; each further worker may be one path into its own job.
    Team one(1);
    const ScopedLoopTeam onOne(one);
    bool generated = true;
    const std::unique_ptr<Photons> store = ShootPhotons(1000, &generated);
    Globals::isAborted = false;
    EXPECT_FALSE(generated);
    EXPECT_EQ(stopper->hits, 1) << "the cancel is seen before the next path";
    EXPECT_TRUE(store->empty());
}

// What a store holds, bit for bit: each photon, and which path it came from as the index of its
// path's light sample in order of first appearance.
struct StoredPhoton {
    float values[14];
    std::size_t path;
    bool operator==(const StoredPhoton& other) const {
        return path == other.path && std::memcmp(values, other.values, sizeof(values)) == 0;
    }
};

std::vector<StoredPhoton> Contents(const Photons& store) {
    std::map<const LightPhotonSample*, std::size_t> paths;
    std::vector<StoredPhoton> contents;
    for (const Photon* p : store.GetPhotons()) {
        const auto path = paths.emplace(p->lightSample, paths.size()).first->second;
        contents.push_back({{p->position.x, p->position.y, p->position.z, p->normal.x,
                             p->normal.y, p->normal.z, p->colour.r, p->colour.g, p->colour.b,
                             p->colour.a, p->weight.r, p->weight.g, p->weight.b, p->weight.a},
                            path});
    }
    return contents;
}

// A closed box lit by a point light and a spot light, some of whose walls let light through:
// paths of every length, from two emitters, split over the jobs of the loop.
TEST_F(PhotonPaths, ASeedGivesTheSamePhotonsInTheSameOrderOnAnyTeam) {
    const Colour grey(0.6f, 0.5f, 0.4f, 1);
    AddFloor(0, true, Diffuse(grey));
    AddFloor(2, false, Diffuse(grey, [](OrnItem& i) {
        i.transparency = 0.3f;
        i.thinWall = true;
    }));
    AddFloor(3, false, Diffuse(grey));
    AddPlane(Normal(1, 0, 0), -1, Point(-1, -1e6f, -1e6f), Point(-1, 1e6f, 1e6f), Diffuse(grey));
    AddPlane(Normal(-1, 0, 0), -1, Point(1, -1e6f, -1e6f), Point(1, 1e6f, 1e6f), Diffuse(grey));
    AddLight<PointLight>(WhiteLight(), Placed(Point(0.2f, 0, 1)));
    Interface::SpotLight spot;
    spot.attenuation = InverseSquare(1);
    spot.cone.hotspot = 50;
    spot.cone.falloff = 70;
    AddLight<SpotLight>(spot, Placed(Point(-0.5f, 0.3f, 1.5f)));
    Build();
    const auto shoot = [&](std::uint32_t seed, unsigned long workers) {
        GlobalResetRandomSeeds(seed);
        Team team(workers);
        const ScopedLoopTeam scope(team);
        return Contents(*ShootPhotons(3001));
    };
    const unsigned long most = GetMaxThreads();
    const std::vector<StoredPhoton> reference = shoot(7, 1);
    ASSERT_GT(reference.size(), 3000u) << "paths of several hits";
    EXPECT_TRUE(shoot(7, most) == reference) << most << " workers";
    EXPECT_TRUE(shoot(7, std::min(2ul, most)) == reference) << "two workers";
    EXPECT_TRUE(shoot(7, most) == reference) << most << " workers again";
    EXPECT_FALSE(shoot(8, most) == reference) << "another seed draws other paths";
}

// Past its first round a pass goes on where the round ended: path i draws from its own streams
// whatever the count, so the photons of one round begin those of a longer run, and no path
// comes twice.
TEST_F(PhotonPaths, PathsPastARoundGoOnInPathOrder) {
    AddFloor(0, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
    Interface::PointLight item = WhiteLight();
    item.lowerHalfOnly = true;
    AddLight<PointLight>(item, Placed(Point(0, 0, 1)));
    Build();
    using Position = std::array<float, 3>;
    const auto positions = [&](std::uint64_t paths) {
        std::vector<Position> out;
        const std::unique_ptr<Photons> store = ShootPhotons(paths);
        for (const Photon* p : store->GetPhotons())
            out.push_back({p->position.x, p->position.y, p->position.z});
        return out;
    };
    const std::vector<Position> round = positions(LightRayBuffer::PathsPerRound);
    std::vector<Position> longer = positions(LightRayBuffer::PathsPerRound + 100);
    ASSERT_GT(round.size(), LightRayBuffer::PathsPerRound / 2);
    ASSERT_GT(longer.size(), round.size());
    EXPECT_TRUE(std::equal(round.begin(), round.end(), longer.begin()));
    std::sort(longer.begin(), longer.end());
    EXPECT_EQ(std::adjacent_find(longer.begin(), longer.end()), longer.end())
        << "a path was traced twice";
}

// The address space this process has mapped.
rlim_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * rlim_t(::sysconf(_SC_PAGESIZE));
}

// The path count comes from the wire. A request of 2^32 - 1 paths, run in a child process whose
// address space has 1 GB of room, ends as a failed pass with its memory given back: at the
// photon limit, or where memory runs out without one. Nothing is held for paths not yet traced.
TEST_F(PhotonPaths, ARequestForBillionsOfPathsFailsWithinItsMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves terabytes of address space and ends a process whose "
                    "allocation fails instead of throwing";
#endif
    AddFloor(0, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
    AddLight<PointLight>(WhiteLight(), Placed(Point(0, 0, 1)));
    Build();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::uint64_t maxPhotons;
        bool isAtPhotonLimit;
    };
    const Case cases[] = {{"with a photon limit", 100000, true},
                          {"without one, until memory runs out", UINT64_MAX, false}};
    // Exits 0 when the pass failed as the case expects.
    const auto shootUnderLimit = [&](const Case& c) {
        // The team's threads and their heaps come first: the room is the pass's.
        ShootPhotons(1000);
        const rlim_t room = MappedBytes() + (rlim_t(1) << 30);
        const rlimit limit{room, room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(2);
        Photons store;
        LightRayBuffer buffer(Globals::GetScene()->GetLights());
        const bool generated = buffer.GenerateRays(store, UINT32_MAX, giAllocator, c.maxPhotons);
        const bool isAsExpected =
            !generated && store.empty() && buffer.StoppedAtPhotonLimit() == c.isAtPhotonLimit;
        std::_Exit(isAsExpected ? 0 : 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(shootUnderLimit(c), testing::ExitedWithCode(0), "");
    }
}

// Returns one value for every draw: with 0, getBool(p) is true even for p = 0.
class ConstantGenerator final : public RandomNumberGenerator {
public:
    explicit ConstantGenerator(double value) : value_(value) {}
    double getScalar() override { return value_; }
    double getScalar(const double& max) override { return value_ * max; }
    std::uint32_t getInteger() override { return 0; }
    std::uint32_t getInteger(const std::uint32_t&) override { return 0; }
    bool getBool() override { return value_ <= 0.5; }
    bool getBool(const double& p) override { return value_ <= p; }
    double getScalarNormal(const double& mean, const double&) override { return mean; }
    void seed(std::uint32_t) override {}
    void seed() override {}

private:
    double value_;
};

// One photon ray straight down onto a floor at z = 0, with a floor below it at z = -1 and a
// ceiling at z = 2, every draw answered by one value: 0 survives and scatters whenever it
// may, 0.99 is absorbed unless the survival probability is above 0.99.
TEST_F(PhotonPaths, WhatAHitStoresAndWhereThePathGoesOn) {
    const float nan = std::nanf("");
    const Colour white(1, 1, 1, 1);
    struct Case {
        const char* name;
        Colour albedo;
        float transparency;
        Colour weight;
        double draw;
        bool storing;
        Colour stored;      // the weight of the photon stored at the hit, if any
        bool continues;     // a scattered or transmitted segment hit something
        Colour childWeight; // what it carries
    };
    const Case cases[] = {
        {"a black surface ends the path even when every draw is 0", Colour(0, 0, 0, 1), 0,
         white, 0, true, Colour(0, 0, 0, 1), false, Colour()},
        {"absorbed: the photon is stored all the same", Colour(0.5f, 0.25f, 0.1f, 1), 0, white,
         0.99, true, Colour(0.5f, 0.25f, 0.1f, 1), false, Colour()},
        {"scattered: stored, and the rest handed on over its probability",
         Colour(0.5f, 0.25f, 0.1f, 1), 0, Colour(2, 2, 2, 1), 0, true, Colour(1, 0.5f, 0.2f, 1),
         true, Colour(2, 1, 0.4f, 1)},
        {"the albedo is held at 0.88", Colour(1, 1, 1, 1), 0, white, 0.99, true,
         Colour(0.88f, 0.88f, 0.88f, 1), false, Colour()},
        {"clear glass transmits without storing", Colour(0, 0, 0, 1), 1, white, 0, false,
         Colour(), true, white},
        {"a weight of 0 stores nothing", Colour(0.5f, 0.5f, 0.5f, 1), 0, Colour(0, 0, 0, 1), 0,
         true, Colour(0, 0, 0, 1), true, Colour(0, 0, 0, 1)},
        {"a NaN weight stores nothing", Colour(0.5f, 0.5f, 0.5f, 1), 0, Colour(nan, 1, 1, 1), 0,
         true, Colour(nan, 0.5f, 0.5f, 1), true, Colour(nan, 1, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        AddFloor(0, true, Diffuse(c.albedo, [&](OrnItem& i) {
            i.transparency = c.transparency;
            i.thinWall = true;
        }));
        AddFloor(-1, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
        AddFloor(2, false, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
        Build();
        TestLight light(1);
        FixedLightPhotonSample source(light, Colour(1, 1, 1, 1));
        Photons store;
        ConstantGenerator generator(c.draw);
        Context photonContext(store, giAllocator);
        photonContext.randomGenerator = &generator;
        PhotonRay ray(Point(0, 0, 1), Vector(0, 0, -1), nullptr);
        ray.source = &source;
        ray.weight = c.weight;
        WorldSpaceSample* root = nullptr;
        photonContext.Trace(ray, nullptr, root);
        auto* hit = dynamic_cast<MaterialPhotonSample*>(root);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->IsStoringPhoton(), c.storing);
        const bool kept = c.storing && std::isfinite(c.stored.r) &&
                          (c.stored.r != 0 || c.stored.g != 0 || c.stored.b != 0);
        // The scattered segment's photons come first: the hit stores its own last.
        const Photon* own = store.empty() ? nullptr : store.GetPhotons().back();
        const bool ownKept = own && std::fabs(own->position.z - 0.01f) < 1e-4f &&
                             own->position.x == 0 && own->position.y == 0;
        EXPECT_EQ(ownKept, kept);
        if (kept && ownKept) {
            ExpectColour(own->weight, c.stored, 1e-6f, "stored weight");
            EXPECT_EQ(own->normal, Normal(0, 0, 1)) << "facing the path";
        }
        if (!std::isfinite(c.weight.r) || c.weight.g == 0) {
            EXPECT_TRUE(store.empty()) << "nothing of this path is stored anywhere";
        }
        const auto* child = dynamic_cast<const MaterialPhotonSample*>(hit->GetChild());
        EXPECT_EQ(child != nullptr, c.continues);
        if (child && std::isfinite(c.childWeight.r))
            ExpectColour(child->GetIncomingWeight(), c.childWeight, 1e-5f, "handed on");
        root->DeleteTree(giAllocator);
    }
}

// Two facing mirrors of albedo 0.88 and a generator that always lets the path survive: the path
// ends when the next segment's 8-bit level would wrap, after levels 0 to 255.
TEST_F(PhotonPaths, APathEndsAtRayLevel255) {
    AddFloor(0, true, Diffuse(Colour(0.88f, 0.88f, 0.88f, 1)));
    AddFloor(1, false, Diffuse(Colour(0.88f, 0.88f, 0.88f, 1)));
    Build();
    ConstantGenerator zero(0);
    TestLight light(1);
    FixedLightPhotonSample source(light, Colour(1, 1, 1, 1));
    Photons store;
    Context photonContext(store, giAllocator);
    photonContext.randomGenerator = &zero;
    PhotonRay ray(Point(0, 0, 0.5f), Vector(0, 0, -1), nullptr);
    ray.source = &source;
    WorldSpaceSample* root = nullptr;
    photonContext.Trace(ray, nullptr, root);
    EXPECT_EQ(store.size(), 256u);
    ASSERT_NE(root, nullptr);
    root->DeleteTree(giAllocator);
}

TEST_F(PhotonPaths, RepeatedGenerationsLeaveNothingBehind) {
    // Run under LeakSanitizer by the test command: each store frees its photons and light
    // samples, each path its sample tree.
    AddFloor(0, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1)));
    AddFloor(2, true, Diffuse(Colour(0.5f, 0.5f, 0.5f, 1), [](OrnItem& i) {
        i.transparency = 0.5f;
        i.thinWall = true;
    }));
    AddLight<PointLight>(WhiteLight(), Placed(Point(0, 0, 1)));
    Build();
    for (int cycle = 0; cycle < 10; ++cycle) {
        bool generated = false;
        const std::unique_ptr<Photons> store = ShootPhotons(200, &generated);
        EXPECT_TRUE(generated);
        EXPECT_FALSE(store->empty());
    }
}

} // namespace
