// Photons a portal shoots from the sky into the space below it, over an unbounded floor of
// albedo 0.5: a photon carries the flux through the window over pi N, times the albedo where it
// lands, so the floor's photons hold rho x the flux through the window, and seen from a point
// above the floor they give its one-bounce irradiance.

#include "lights/PortalLight.h"

#include "GridMap.h"
#include "PhotonTestScene.h"

#include "lights/SkyLight.h"
#include "scene/LightPhotonSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr float Rho = 0.5f;

// The form factor from a point to a parallel rectangle of sides a and b at height h whose corner
// is straight above it; odd in a and in b, so signed sides add up to any rectangle.
double CornerFormFactor(double a, double b, double h) {
    const double x = a / h, y = b / h;
    const double sx = std::sqrt(1 + x * x), sy = std::sqrt(1 + y * y);
    return (x / sx * std::atan(y / sx) + y / sy * std::atan(x / sy)) / (2 * Pi);
}

// The form factor from (px, py) on the floor to the rectangle [x0, x1] x [y0, y1] at height h.
double FormFactor(double px, double py, double x0, double y0, double x1, double y1, double h) {
    return CornerFormFactor(x1 - px, y1 - py, h) - CornerFormFactor(x0 - px, y1 - py, h) -
           CornerFormFactor(x1 - px, y0 - py, h) + CornerFormFactor(x0 - px, y0 - py, h);
}

// Pixel (x, y) of a w by h latitude-longitude map: its centre's direction (row 0 looks up,
// column w/2 along -y).
Vector PixelDirection(double x, double y, int w, int h) {
    const double lat = (y - h / 2.0) * Pi / h, lon = (x - w / 2.0) * 2 * Pi / w;
    return Vector(float(std::cos(lat) * std::sin(lon)), float(-std::cos(lat) * std::cos(lon)),
                  float(-std::sin(lat)));
}

// The integral of max(0, up) L over the upper half of a grid map, exact per pixel: a row spans
// (sin^2 lat0 - sin^2 lat1) / 2 of cosine-weighted solid angle per unit longitude.
double HorizontalIrradiance(const GridMap& map, int channel) {
    const int w = map.GetWidth(), h = map.GetHeight();
    double total = 0;
    for (int y = 0; y < h / 2; ++y) {
        const double lat0 = (y - h / 2.0) * Pi / h, lat1 = (y + 1 - h / 2.0) * Pi / h;
        const double band = (std::sin(lat0) * std::sin(lat0) - std::sin(lat1) * std::sin(lat1)) / 2;
        for (int x = 0; x < w; ++x) {
            const Colour& c = map.At(x, y);
            const float value[3] = {c.r, c.g, c.b};
            total += value[channel] * band * (2 * Pi / w);
        }
    }
    return total;
}

// Row vectors: turned by angle about z, then moved to p.
Matrix TurnedAndPlaced(double angle, const Point& p) {
    const float c = float(std::cos(angle)), s = float(std::sin(angle));
    return Matrix(c, s, 0, -s, c, 0, 0, 0, 1, p.x, p.y, p.z);
}

class PortalPhotons : public PhotonTestScene {
protected:
    ~PortalPhotons() override { Globals::GetScene()->Reset(); }

    SkyLight* AddSky(const Colour& colour, ColourMap2D* map = nullptr) {
        Interface::SkyLight item;
        item.id = 2000;
        item.sky.skyColour = colour;
        item.sky.raysPerSample = 16;
        SkyLight* sky = AddLight<SkyLight>(item, Placed(Point(0, 0, 0)));
        if (map)
            sky->SetMap(0, {map, 1});
        return sky;
    }

    // A w by h window facing down (its lit side below), dimmer 2 and a tint photons ignore.
    PortalLight* AddPortal(float w, float h, const Matrix& where) {
        Interface::PortalLight item;
        item.id = 2001;
        item.area.width = w;
        item.area.height = h;
        item.area.maxSamples = 16;
        item.dimmer = 2;
        item.colour = Colour(0.2f, 3, 1, 1);
        return AddLight<PortalLight>(item, where);
    }

    GridMap* Grid(int w, int h, const std::function<Colour(int, int)>& pixel) {
        return Keep(new GridMap(w, h, pixel));
    }
};

// A 2 x 2 sun at 45 degrees of elevation in a 256 x 128 map, over a sky of (0.5, 0.25, 0.125)
// or black.
constexpr int MapW = 256, MapH = 128, SunX = MapW / 2 + MapW / 8 - 1, SunY = MapH / 4 - 1;
Colour SunMap(int x, int y, bool withSky) {
    if (x >= SunX && x < SunX + 2 && y >= SunY && y < SunY + 2)
        return Colour(2e4f, 2e4f, 2e4f, 1);
    return withSky ? Colour(0.5f, 0.25f, 0.125f, 1) : Colour(0, 0, 0, 1);
}

} // namespace

TEST_F(PortalPhotons, TheFloorHoldsTheFluxThroughTheWindowTimesItsAlbedo) {
    constexpr std::uint64_t Paths = 100000;
    const Colour skyColour(1, 0.5f, 0.25f, 1);
    enum class Sky { Uniform, Sun, UpperHalf };
    struct Case {
        const char* name;
        Sky sky;
        double turn;
    };
    const Case cases[] = {
        {"a uniform sky: cosine-weighted directions", Sky::Uniform, 0},
        {"a turned window under a uniform sky", Sky::Uniform, Pi / 2},
        // Cosine-weighted too, each looked up in the map along the sky direction it stands for.
        {"a map the sky cannot sample, lit only above the horizon", Sky::UpperHalf, Pi / 4},
        {"a sky map with a sun: the sky's sampler", Sky::Sun, 0},
        {"a turned window under a sky map with a sun", Sky::Sun, Pi / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        AddFloor(0, true, Diffuse(Colour(Rho, Rho, Rho, 1)));
        GridMap* map = nullptr;
        if (c.sky == Sky::Sun)
            map = Grid(MapW, MapH, [](int x, int y) { return SunMap(x, y, true); });
        if (c.sky == Sky::UpperHalf) {
            map = Grid(64, 32, [&](int, int y) { return y < 16 ? skyColour : Colour(0, 0, 0, 1); });
            map->importanceSampled = false;
        }
        AddSky(skyColour, map);
        PortalLight* portal = AddPortal(2, 0.5f, TurnedAndPlaced(c.turn, Point(0.2f, 0.1f, 1)));
        Build();
        ASSERT_EQ(c.sky == Sky::Sun,
                  static_cast<SkyLight*>(Globals::GetScene()->GetSkyLight())->GetSampler() !=
                      nullptr);
        const std::unique_ptr<Photons> store = ShootPhotons(Paths);
        ASSERT_EQ(portal->photonSampleCount, Paths);
        ASSERT_FALSE(store->empty());
        for (int channel = 0; channel < 3; ++channel) {
            SCOPED_TRACE(channel);
            const float sky[3] = {skyColour.r, skyColour.g, skyColour.b};
            // Area 1, dimmer 2: pi L for a uniform sky.
            const double flux = 2 * (map ? HorizontalIrradiance(*map, channel) : Pi * sky[channel]);
            const PathSum floor = SumOverPaths(*store, Paths, [&](const Photon& p) {
                const float colour[3] = {p.colour.r, p.colour.g, p.colour.b};
                return p.position.z < 0.5f ? Pi * colour[channel] : 0.0;
            });
            EXPECT_NEAR(floor.sum, Rho * flux, 4 * floor.error + 1e-4 * flux);
            EXPECT_LT(floor.error / floor.sum, 0.01) << "the estimate says something";
        }
    }
}

// Under a uniform sky the floor at y gets L pi F(y), F the form factor to the window; the floor's
// photons seen from X must give the one-bounce integral of that.
TEST_F(PortalPhotons, TheFloorsPhotonsGiveItsOneBounceIrradiance) {
    constexpr std::uint64_t Paths = 200000;
    AddFloor(0, true, Diffuse(Colour(Rho, Rho, Rho, 1)));
    AddSky(Colour(1, 1, 1, 1));
    const float H = 1, x0 = -0.8f, x1 = 1.2f, y0 = -0.15f, y1 = 0.35f;
    AddPortal(2, 0.5f, Placed(Point((x0 + x1) / 2, (y0 + y1) / 2, H)));
    Build();
    const std::unique_ptr<Photons> store = ShootPhotons(Paths);
    const Point X(0.4f, -0.9f, 0.6f);

    // The integral over the floor of (rho / pi) E(y) cos cos / r^2 for X facing down, on rings
    // about X's foot: r = h tan(t) maps the floor onto t in [0, pi/2).
    const double h = X.z;
    constexpr int Steps = 1200, Turns = 96;
    double expected = 0;
    for (int i = 0; i < Steps; ++i) {
        const double t = (i + 0.5) * (Pi / 2) / Steps;
        const double r = h * std::tan(t);
        const double dr = h / (std::cos(t) * std::cos(t)) * (Pi / 2) / Steps;
        for (int k = 0; k < Turns; ++k) {
            const double phi = (k + 0.5) * 2 * Pi / Turns;
            const double px = X.x + r * std::cos(phi), py = X.y + r * std::sin(phi);
            const double e = 2 * Pi * FormFactor(px, py, x0, y0, x1, y1, H);
            const double d2 = r * r + h * h;
            expected += Rho / Pi * e * (h * h / d2) / d2 * r * dr * (2 * Pi / Turns);
        }
    }
    const PathSum indirect = SumOverPaths(*store, Paths, [&](const Photon& p) {
        const Vector toX = X - p.position;
        const double d2 = Dot(toX, toX);
        const double cosPhoton = Dot(p.normal, toX) / std::sqrt(d2);
        const double cosX = toX.z / std::sqrt(d2);
        return p.colour.g * std::max(cosPhoton, 0.0) * std::max(cosX, 0.0) / d2;
    });
    EXPECT_NEAR(indirect.sum, expected, 4 * indirect.error) << "expected " << expected;
    EXPECT_LT(indirect.error / indirect.sum, 0.02);
}

// With only a sun in the map every photon leaves along it: the floor gets the window's shadow
// moved away from the sun, whichever way the window is turned.
TEST_F(PortalPhotons, SunPhotonsLandInTheWindowsPatchOfSunlight) {
    constexpr std::uint64_t Paths = 4000;
    const Vector sun = PixelDirection(SunX + 1, SunY + 1, MapW, MapH);
    ASSERT_NEAR(sun.z, std::sqrt(0.5), 0.01) << "45 degrees up";
    const Point centre(0.3f, -0.2f, 1);
    // How far the sun moves the patch: the window's centre seen along -sun on the floor.
    const float shiftX = -sun.x / sun.z * centre.z, shiftY = -sun.y / sun.z * centre.z;
    for (const double turn : {0.0, Pi / 2, 2.5}) {
        SCOPED_TRACE(turn);
        Globals::GetScene()->Reset();
        AddFloor(0, true, Diffuse(Colour(Rho, Rho, Rho, 1)));
        AddSky(Colour(1, 1, 1, 1),
               Grid(MapW, MapH, [](int x, int y) { return SunMap(x, y, false); }));
        AddPortal(2, 0.5f, TurnedAndPlaced(turn, centre));
        Build();
        const std::unique_ptr<Photons> store = ShootPhotons(Paths);
        ASSERT_GT(store->size(), Paths / 2);
        double sumX = 0, sumY = 0;
        for (const Photon* p : store->GetPhotons()) {
            // Back in the window's frame, where it is 2 x 0.5; the sun's 2 pixels widen it.
            const double dx = p->position.x - centre.x - shiftX,
                         dy = p->position.y - centre.y - shiftY;
            const double u = std::cos(turn) * dx + std::sin(turn) * dy;
            const double v = -std::sin(turn) * dx + std::cos(turn) * dy;
            ASSERT_LE(std::fabs(u), 1.0 + 0.08) << p->position.x << ", " << p->position.y;
            ASSERT_LE(std::fabs(v), 0.25 + 0.08) << p->position.x << ", " << p->position.y;
            sumX += dx;
            sumY += dy;
            const auto* source = dynamic_cast<const PortalLight::PhotonSample*>(p->lightSample);
            ASSERT_NE(source, nullptr);
            ASSERT_GT(Dot(source->direction, sun), 0.999f) << "the sky direction is the sun's";
        }
        EXPECT_NEAR(sumX / store->size(), 0, 0.05);
        EXPECT_NEAR(sumY / store->size(), 0, 0.05);
    }
}

TEST_F(PortalPhotons, WhatTheWindowSendsWithoutASkyOrWithLightOnlyFromBelow) {
    constexpr std::uint64_t Paths = 2000;
    struct Case {
        const char* name;
        std::function<void()> addSky;
        bool anyPhotons;
    };
    const Case cases[] = {
        {"no sky light: black photons, cosine-weighted", [] {}, true},
        {"a sky lit only below the horizon sends nothing in through a window facing down",
         [this] {
             AddSky(Colour(1, 1, 1, 1), Grid(64, 32, [](int, int y) {
                        return y >= 16 ? Colour(1, 1, 1, 1) : Colour(0, 0, 0, 1);
                    }));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        AddFloor(0, true, Diffuse(Colour(Rho, Rho, Rho, 1)));
        // A ceiling catches whatever would leave the window upwards.
        AddFloor(3, false, Diffuse(Colour(Rho, Rho, Rho, 1)));
        c.addSky();
        AddPortal(1, 1, Placed(Point(0, 0, 1)));
        Build();
        bool generated = false;
        const std::unique_ptr<Photons> store = ShootPhotons(Paths, &generated);
        EXPECT_TRUE(generated) << "the portal counts among the emitters";
        EXPECT_EQ(!store->empty(), c.anyPhotons);
        double below = 0;
        for (const Photon* p : store->GetPhotons()) {
            EXPECT_EQ(p->colour.r, 0.0f);
            EXPECT_EQ(p->colour.g, 0.0f);
            EXPECT_EQ(p->colour.b, 0.0f);
            below += p->position.z < 0.5f;
        }
        if (c.anyPhotons) {
            EXPECT_GT(below, 0.5 * double(store->size())) << "sent down into the room";
        }
    }
}

// The photons follow the sky and the dimmer; the portal's tint stays out of them.
TEST_F(PortalPhotons, ChangesOfSkyAndDimmerRecolourThePhotonsInPlace) {
    AddFloor(0, true, Diffuse(Colour(Rho, Rho, Rho, 1)));
    SkyLight* sky = AddSky(Colour(1, 1, 1, 1));
    PortalLight* portal = AddPortal(1, 1, Placed(Point(0, 0, 1)));
    Build();
    const std::unique_ptr<Photons> store = ShootPhotons(300);
    ASSERT_FALSE(store->empty());
    std::vector<Colour> before;
    for (const Photon* p : store->GetPhotons())
        before.push_back(p->colour);

    Interface::PortalLight changed;
    changed.area.width = 1;
    changed.area.height = 1;
    changed.area.maxSamples = 16;
    changed.dimmer = 6;
    changed.colour = Colour(0, 1, 0.5f, 1);
    const SceneNodeRef<PortalLight> incoming(new PortalLight(changed, nodes));
    EXPECT_EQ(portal->ReplaceNodeWith(incoming.get()).GetFlags(), unsigned(GIUpdate));
    Interface::SkyLight skyItem;
    skyItem.sky.skyColour = Colour(0.5f, 2, 0, 1);
    skyItem.sky.raysPerSample = 16;
    const SceneNodeRef<SkyLight> newSky(new SkyLight(skyItem, nodes));
    EXPECT_TRUE(sky->ReplaceNodeWith(newSky.get()).GetFlags() & unsigned(GIUpdate));
    store->UpdateLights();
    for (std::size_t i = 0; i < before.size(); ++i) {
        const Colour& now = store->GetPhotons()[i]->colour;
        EXPECT_FLOAT_EQ(now.r, before[i].r * 3 * 0.5f);
        EXPECT_FLOAT_EQ(now.g, before[i].g * 3 * 2);
        EXPECT_EQ(now.b, 0.0f);
    }
}
