// The GI renderer's indirect light against a brute-force reference. A closed, empty box of
// Lambertian walls (ORN, roughness 0) lit by a point light inside it: nothing in the box casts a
// shadow, so the reference needs no renderer at all. Paths start at the points the eye rays hit,
// leave by cosine-distributed directions, meet the walls by a ray-box test and gather at every
// vertex the light's direct radiance, (albedo / pi) x cos / d^2 in the light's units; each bounce
// weighs by the wall's albedo. No photons, no cuts. The renderer's indirect light is its GI render
// less its direct-only render of the same positions; the two are compared region by region at
// strong settings (200,000 photon paths, 1000 lights per cut, subsampling 1, automatic clamping).

#include "LightKindTestSupport.h"
#include "core/ThreadRandomGen.h"
#include "interface/Lights.h"
#include "interface/commands/RenderOptions.h"
#include "lights/GIData.h"
#include "lights/PointLight.h"
#include "materials/ORNShaderMaterial.h"
#include "scene/Camera.h"
#include "scene/EyeRays.h"
#include "scene/PixelSampleStatics.h"
#include "scene/PolygonMesh.h"
#include "scene/RenderSettings.h"

#include "../materials/MaterialScene.h"
#include "../scene/TestSamples.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Vorel;
using namespace KorvaneTest;

namespace {

constexpr double PiD = 3.14159265358979323846;
constexpr int Side = 16;
constexpr int PositionsPerPixel = 1;
constexpr std::uint64_t PhotonPaths = 200000;
const Point LightAt(0.3f, 0.2f, 1.5f);

// The box [-1, 1] x [-1, 1] x [0, 2]: a wall per axis and side, normals pointing in.
struct Wall {
    int axis;
    float at;
    std::array<float, 3> albedo;
};
const Wall Walls[] = {{2, 0, {0.6f, 0.6f, 0.6f}}, {2, 2, {0.5f, 0.5f, 0.5f}},
                      {1, 1, {0.55f, 0.55f, 0.55f}}, {1, -1, {0.5f, 0.5f, 0.5f}},
                      {0, -1, {0.6f, 0.15f, 0.1f}},  {0, 1, {0.15f, 0.55f, 0.15f}}};

struct Vec3 {
    double v[3];
};

double Dot3(const Vec3& a, const Vec3& b) {
    return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}

Vec3 InwardNormal(const Wall& wall) {
    Vec3 n{{0, 0, 0}};
    const double middle = wall.axis == 2 ? 1.0 : 0.0;
    n.v[wall.axis] = wall.at > middle ? -1 : 1;
    return n;
}

// The wall a ray from inside the box leaves by, and where.
const Wall& Exit(const Vec3& origin, const Vec3& direction, Vec3& hit) {
    double best = 1e30;
    const Wall* found = &Walls[0];
    for (const Wall& wall : Walls) {
        const double d = direction.v[wall.axis];
        if (d == 0)
            continue;
        const double t = (wall.at - origin.v[wall.axis]) / d;
        if (t > 1e-9 && t < best) {
            best = t;
            found = &wall;
        }
    }
    for (int k = 0; k < 3; ++k)
        hit.v[k] = origin.v[k] + best * direction.v[k];
    return *found;
}

// A cosine-distributed direction about n.
Vec3 CosineDirection(const Vec3& n, std::mt19937_64& random) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double r = std::sqrt(u(random)), phi = 2 * PiD * u(random);
    const double x = r * std::cos(phi), y = r * std::sin(phi), z = std::sqrt(1 - r * r);
    // An orthonormal frame about an axis-aligned n.
    const int axis = n.v[0] != 0 ? 0 : (n.v[1] != 0 ? 1 : 2);
    Vec3 d{{0, 0, 0}};
    d.v[(axis + 1) % 3] = x;
    d.v[(axis + 2) % 3] = y;
    d.v[axis] = z * n.v[axis];
    return d;
}

// The light's direct radiance leaving p on wall, per unit of the light's intensity.
double DirectRadiance(const Vec3& p, const Wall& wall, int channel) {
    const Vec3 toLight{{LightAt.x - p.v[0], LightAt.y - p.v[1], LightAt.z - p.v[2]}};
    const double d2 = Dot3(toLight, toLight);
    const double cosine = Dot3(InwardNormal(wall), toLight) / std::sqrt(d2);
    return cosine > 0 ? wall.albedo[channel] / PiD * cosine / d2 : 0.0;
}

// The indirect radiance leaving p on wall towards any direction, by paths of at most 40 bounces
// (albedos of 0.6 at most leave less than 1e-8 behind), per unit of the light's intensity.
std::array<double, 3> PathTracedIndirect(const Vec3& p, const Wall& wall, int paths,
                                         std::mt19937_64& random) {
    std::array<double, 3> sum{0, 0, 0};
    for (int path = 0; path < paths; ++path) {
        Vec3 at = p;
        const Wall* on = &wall;
        std::array<double, 3> weight{wall.albedo[0], wall.albedo[1], wall.albedo[2]};
        for (int bounce = 0; bounce < 40; ++bounce) {
            Vec3 next;
            const Wall& hit = Exit(at, CosineDirection(InwardNormal(*on), random), next);
            for (int c = 0; c < 3; ++c) {
                sum[c] += weight[c] * DirectRadiance(next, hit, c);
                weight[c] *= hit.albedo[c];
            }
            at = next;
            on = &hit;
        }
    }
    for (double& s : sum)
        s /= paths;
    return sum;
}

class GIReference : public MaterialScene {
protected:
    GIReference() {
        Globals::GetRenderSettings().SetTraceOptions(Interface::TraceOptions());
        GlobalResetRandomSeeds(20261217u);
    }
    ~GIReference() override {
        Globals::SetGIData(nullptr);
        Globals::GetScene()->Reset();
        Globals::GetRenderSettings() = RenderSettings();
    }

    void BuildBox() {
        for (const Wall& wall : Walls) {
            const Vec3 n = InwardNormal(wall);
            const int a = (wall.axis + 1) % 3, b = (wall.axis + 2) % 3;
            const auto low = [](int axis) { return axis == 2 ? 0.0f : -1.0f; };
            const auto corner = [&](bool highA, bool highB) {
                float p[3];
                p[wall.axis] = wall.at;
                p[a] = low(a) + (highA ? 2.0f : 0.0f);
                p[b] = low(b) + (highB ? 2.0f : 0.0f);
                return Point(p[0], p[1], p[2]);
            };
            std::vector<Point> quad = {corner(false, false), corner(true, false),
                                       corner(true, true), corner(false, true)};
            // Wound so that the face's normal points into the box.
            const Vector face = Cross(quad[1] - quad[0], quad[2] - quad[0]);
            if (face[wall.axis] * n.v[wall.axis] < 0)
                std::swap(quad[1], quad[3]);
            auto* mesh = new PolygonMesh(quad);
            mesh->SetID(nextWall_++);
            mesh->AddTriangleFan(4, 0, 1, 2, 3);
            mesh->SetMaterial(Orn([&](Interface::Materials::Orn& i) {
                i.diffuseColour = Colour(wall.albedo[0], wall.albedo[1], wall.albedo[2], 1);
                i.specularColour = Colour(0, 0, 0, 1);
                i.reflectivity = 0;
                i.lobeValue2 = 0;
                i.roughness = 0;
            }));
            Keep(mesh);
            Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), mesh);
        }
        Interface::PointLight lamp;
        lamp.attenuation.colour = Colour(1, 1, 1, 1);
        lamp.attenuation.decayExponent = 2;
        lamp.attenuation.decayStart = 1;
        lamp.attenuation.decayInsideStart = true;
        lamp.shadowing.shadowBias = 0;
        auto* light = Keep(new PointLight(lamp, lights_));
        light->SetTransform(Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, LightAt.x, LightAt.y, LightAt.z));
        Globals::GetScene()->AddToSceneGraph(Globals::GetScene(), light);
        Build();
    }

    struct Position {
        float u, v;
        int region;
    };

    // Positions jittered in every pixel from a fixed seed; regions are the image's quadrants.
    static std::vector<Position> Positions() {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> inPixel(0.0f, 1.0f);
        std::vector<Position> positions;
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                for (int k = 0; k < PositionsPerPixel; ++k)
                    positions.push_back({(float(x) + inPixel(random)) / Side,
                                         (float(y) + inPixel(random)) / Side,
                                         (y >= Side / 2) * 2 + (x >= Side / 2)});
        return positions;
    }

    // A camera just inside the front wall, looking at the back wall and down a little.
    const Camera camera_{Point(0, -0.95f, 1.1f), Vector(0, 0, 1), Normalize(Vector(0, 1, -0.25f)),
                         1,  1, 1, 0.8f, Camera::ProjectionMode::Perspective};

    // The mean of (r + g + b) / 3 of element 0 over each region.
    std::array<double, 4> RegionMeans(const std::vector<Position>& positions) {
        PixelSampleStatics::width = 1.0f / Side;
        PixelSampleStatics::height = 1.0f / Side;
        std::array<double, 4> sums{0, 0, 0, 0};
        std::array<int, 4> counts{0, 0, 0, 0};
        for (const Position& at : positions) {
            TestFrameBufferSample root(&allocator);
            PrimaryEyeRay ray = camera_.GenerateRay(at.u, at.v);
            ray.frameBufferSample = &root;
            WorldSpaceSample* seen = nullptr;
            Context shading(&root);
            shading.fullDetail = false;
            shading.Trace(ray, &root, seen);
            if (!seen)
                continue;
            const Colour c = seen->EvaluateColours(nullptr).CreateColour(Vorel::Element(0));
            seen->DeleteTree(allocator);
            sums[at.region] += (double(c.r) + c.g + c.b) / 3;
            ++counts[at.region];
        }
        for (int r = 0; r < 4; ++r)
            sums[r] /= counts[r];
        return sums;
    }

    // The reference: paths from each position's hit, with the direct light in the renderer's
    // units (units, a factor its point light's direct light is found to have).
    std::array<double, 4> ReferenceMeans(const std::vector<Position>& positions, double units,
                                         int pathsPerPosition) {
        std::mt19937_64 random(11);
        std::array<double, 4> sums{0, 0, 0, 0};
        std::array<int, 4> counts{0, 0, 0, 0};
        for (const Position& at : positions) {
            Vec3 hit;
            const PrimaryEyeRay ray = camera_.GenerateRay(at.u, at.v);
            const Vec3 origin{{ray.origin.x, ray.origin.y, ray.origin.z}};
            const Vec3 direction{{ray.direction.x, ray.direction.y, ray.direction.z}};
            const Wall& wall = Exit(origin, direction, hit);
            const std::array<double, 3> indirect =
                PathTracedIndirect(hit, wall, pathsPerPosition, random);
            sums[at.region] += units * (indirect[0] + indirect[1] + indirect[2]) / 3;
            ++counts[at.region];
        }
        for (int r = 0; r < 4; ++r)
            sums[r] /= counts[r];
        return sums;
    }

private:
    SceneNodeMap lights_;
    std::uint32_t nextWall_ = 5100;
};

// Region means of the indirect light within 1 % of the reference. The reference's own error is
// about 0.2 % (16k paths a region). One seed's region means spread by about 1 % either way
// (0.981 to 1.010 over four seeds), so the renderer's means are those of four fixed seeds;
// representative sets that gave each child half the weight whatever its light left every region
// 2 to 3 % dark, in every seed tried.
TEST_F(GIReference, RegionMeansOfTheIndirectLightMatchPathsTracedWithTheSameBRDFs) {
    BuildBox();
    const std::vector<Position> positions = Positions();
    const std::array<double, 4> direct = RegionMeans(positions);

    // The renderer's units for the point light: its direct light at the positions against
    // (albedo / pi) x cos / d^2.
    double directReference = 0;
    for (const Position& at : positions) {
        Vec3 hit;
        const PrimaryEyeRay ray = camera_.GenerateRay(at.u, at.v);
        const Wall& wall = Exit({{ray.origin.x, ray.origin.y, ray.origin.z}},
                                {{ray.direction.x, ray.direction.y, ray.direction.z}}, hit);
        directReference +=
            (DirectRadiance(hit, wall, 0) + DirectRadiance(hit, wall, 1) +
             DirectRadiance(hit, wall, 2)) / 3 / double(positions.size());
    }
    const double directMean = (direct[0] + direct[1] + direct[2] + direct[3]) / 4;
    const double units = directMean / directReference;
    ASSERT_GT(units, 0.0);

    Interface::GIOptions options;
    options.useGI = true;
    options.geometryTermClamping = -1.0f;
    Globals::GetRenderSettings().SetGIOptions(options);
    std::array<double, 4> lit{0, 0, 0, 0};
    constexpr unsigned Seeds = 4;
    for (unsigned seed = 0; seed < Seeds; ++seed) {
        GlobalResetRandomSeeds(20261217u + seed);
        Globals::SetGIData(std::make_unique<GIData>(Globals::GetScene()->GetLights(), true));
        GIData* gi = GIData::Published();
        gi->SetResolution(Side, Side);
        gi->SetSubsampling(1);
        ASSERT_TRUE(gi->GenerateGI(PhotonPaths, 1000)) << gi->GetFailureReason();
        gi->GetBuffer()->PlaceCuts(camera_, Pixel::Region(0, 0, Side, Side));
        const std::array<double, 4> means = RegionMeans(positions);
        gi->Collapse();
        for (int r = 0; r < 4; ++r)
            lit[r] += means[r] / Seeds;
    }

    const std::array<double, 4> reference = ReferenceMeans(positions, units, 256);
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const double indirect = lit[r] - direct[r];
        EXPECT_NEAR(indirect / reference[r], 1.0, 0.01)
            << "indirect " << indirect << ", reference " << reference[r] << ", direct "
            << direct[r] << ", units " << units;
    }
}

} // namespace
