// Where photons leave the lights and in which directions, drawn under a turned, scaled and moved
// light node and taken back to light space, against the densities each kind promises.

#include "PhotonTestScene.h"

#include "core/Rotation.h"
#include "core/Scaling.h"
#include "core/Translation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

constexpr double Pi = 3.14159265358979;

const std::string Downlight = "IESNA:LM-63-2002\r\nTILT=NONE\r\n1 1000 1 3 1 1 2 0 0 0\r\n"
                              "1 1 100\r\n0 90 180\r\n0\r\n1000 500 0\r\n";

// The 99.9 % points of the chi-square distribution for 1 to 9 degrees of freedom.
constexpr double ChiSquare999[] = {0, 10.83, 13.82, 16.27, 18.47, 20.52, 22.46, 24.32, 26.12,
                                   27.88};

// Bins of a value with their probabilities; a bin of probability 0 must stay empty.
struct Histogram {
    std::vector<double> edges; // ascending, bins between neighbours
    std::vector<double> probabilities;
    std::vector<int> counts = std::vector<int>(probabilities.size(), 0);

    void Add(double v) {
        for (std::size_t i = 0; i + 1 < edges.size(); ++i)
            if (v >= edges[i] && v <= edges[i + 1]) {
                ++counts[i];
                return;
            }
        ADD_FAILURE() << v << " outside every bin";
    }
    void Check(int n, const char* what) const {
        double chi = 0;
        int degrees = -1;
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (probabilities[i] == 0) {
                EXPECT_EQ(counts[i], 0) << what << ": bin " << i;
                continue;
            }
            const double expected = n * probabilities[i];
            chi += (counts[i] - expected) * (counts[i] - expected) / expected;
            ++degrees;
        }
        ASSERT_GE(degrees, 1);
        EXPECT_LT(chi, ChiSquare999[degrees]) << what;
    }
};

// Equal bins of [low, high], each of probability 1 / count.
Histogram Uniform(double low, double high, int count) {
    Histogram h{{}, std::vector<double>(count, 1.0 / count)};
    for (int i = 0; i <= count; ++i)
        h.edges.push_back(low + (high - low) * i / count);
    return h;
}

class PhotonEmission : public PhotonTestScene {
protected:
    // Turned, unevenly scaled and moved: what emission must undo.
    static Matrix Node() {
        const Transform t = Scaling(2, 0.5f, 3) *
                            Rotation(Normalize(Vector(1, 2, 3)), 0.7f) *
                            Translation(1, -2, 5);
        return t.GetMatrix();
    }

    // Draws n rays of light and hands each to take in light space.
    void Draw(const LightNode& light, int n,
              const std::function<void(const Point&, const Vector&)>& take) {
        const Matrix& toLight = light.GetWorldTransform().GetInverseMatrix();
        for (int i = 0; i < n; ++i) {
            std::optional<PhotonRay> ray = light.GetRandomPhotonRayInWorldSpace(giAllocator);
            if (!ray)
                continue;
            ray->source->Delete(giAllocator);
            take(TransformDetail::ApplyToPoint(ray->origin, toLight),
                 Normalize(TransformDetail::ApplyToVector(ray->direction, toLight)));
        }
    }
};

TEST_F(PhotonEmission, DirectionsFollowEachKindsDensity) {
    constexpr int N = 40000;
    const double c45 = std::cos(Pi / 4);
    // The profile's patches: down to 45 degrees from straight down at 1000, to 135 at 500,
    // the rest at 0, each uniform in solid angle; bins in z split them.
    const double down = 1000 * (1 - c45), side = 500 * 2 * c45, all = down + side;
    const Histogram profile{{-1, -(1 + c45) / 2, -c45, -c45 / 3, c45 / 3, c45, 1},
                            {down / 2 / all, down / 2 / all, side / 3 / all, side / 3 / all,
                             side / 3 / all, 0}};
    struct Case {
        const char* name;
        std::function<LightNode*()> add;
        // The value binned, of the light-space direction.
        std::function<double(const Vector&)> value;
        Histogram histogram;
    };
    const double cosHotspot = std::cos(25 * Pi / 180);
    const Case cases[] = {
        {"a point light: the sphere",
         [this] {
             return AddLight<PointLight>(Interface::PointLight(), Node());
         },
         [](const Vector& d) { return d.z; }, Uniform(-1, 1, 10)},
        {"a one-sided point light: cosine about -z",
         [this] {
             Interface::PointLight item;
             item.lowerHalfOnly = true;
             return AddLight<PointLight>(item, Node());
         },
         // The cosine's square is uniform for a cosine-weighted direction.
         [](const Vector& d) { return d.z <= 0 ? d.z * d.z : -1.0; }, Uniform(0, 1, 10)},
        {"a profile",
         [this] {
             Interface::PointLight item;
             item.iesData = Downlight;
             return AddLight<PointLight>(item, Node());
         },
         [](const Vector& d) { return d.z; }, profile},
        {"a spot light: uniform in the hotspot cone",
         [this] {
             Interface::SpotLight item;
             item.attenuation = InverseSquare(1);
             item.cone.hotspot = 50;
             item.cone.falloff = 80;
             return AddLight<SpotLight>(item, Node());
         },
         [](const Vector& d) { return d.z; }, Uniform(-1, -cosHotspot, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::GetScene()->Reset();
        LightNode* light = c.add();
        Histogram h = c.histogram;
        int drawn = 0;
        Draw(*light, N, [&](const Point&, const Vector& d) {
            h.Add(c.value(d));
            ++drawn;
        });
        EXPECT_EQ(drawn, N) << "every direction of these lights carries power";
        h.Check(drawn, c.name);
    }
}

TEST_F(PhotonEmission, OriginsCoverTheRectangleOfASizedLight) {
    Interface::PointLight item;
    item.area.width = 2;
    item.area.height = 1;
    PointLight* light = AddLight<PointLight>(item, Node());
    Histogram x = Uniform(-1, 1, 8), y = Uniform(-0.5, 0.5, 8);
    constexpr int N = 20000;
    Draw(*light, N, [&](const Point& o, const Vector&) {
        EXPECT_NEAR(o.z, 0.0f, 1e-4f);
        x.Add(o.x);
        y.Add(o.y);
    });
    x.Check(N, "across the width");
    y.Check(N, "across the height");

    Interface::PointLight plain;
    PointLight* unsized = AddLight<PointLight>(plain, Node());
    Draw(*unsized, 100, [](const Point& o, const Vector&) {
        EXPECT_NEAR(Length(AsVector(o)), 0.0f, 1e-4f) << "an unsized light emits from its origin";
    });
}

// The one-sided factor: a profiled one-sided light sends nothing upwards, so those directions
// are not traced.
TEST_F(PhotonEmission, AOneSidedProfileTracesOnlyDownwards) {
    Interface::PointLight item;
    item.iesData = "not a profile"; // the uniform profile
    item.lowerHalfOnly = true;
    PointLight* light = AddLight<PointLight>(item, Node());
    int drawn = 0;
    Histogram h = Uniform(-1, 0, 5);
    constexpr int N = 20000;
    Draw(*light, N, [&](const Point&, const Vector& d) {
        h.Add(d.z);
        ++drawn;
    });
    EXPECT_NEAR(drawn, N / 2, 4 * std::sqrt(N / 4.0));
    h.Check(drawn, "uniform below");
}

} // namespace
