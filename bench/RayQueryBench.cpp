// The scene's ray queries beside bare Embree 3 on the same mesh, in one run: a subdivided
// icosahedron of 1,310,720 triangles, traced through a scene holding it (our top level, the
// mesh's instance, the hit filter and our ray kinds) and through a bare Embree scene of the same
// vertex and index buffers on the same device (no instance, no filter). Both are robust
// (watertight) builds of Embree's default quality.
// - build: dropping and building the mesh's structure and the scene's top level on the whole
//   team, against committing the bare scene;
// - closest hit: incoherent single rays from surface points in random directions, and coherent
//   2x2 packets of primary rays (rtcIntersect4 for Embree);
// - occlusion: the same incoherent rays as shadow rays to 2 units against an opaque material
//   (rtcOccluded1 for Embree).
// Rays are traced on one thread with warm caches, ours and Embree's passes taking turns, each
// timed in the thread's processor time and the best of six kept. Every
// figure is printed as ours / Embree; the goals are 0.85 or more for the rates and 1.3 or less
// for the build.

#include "core/Parallel.h"
#include "scene/EmbreeDevice.h"
#include "scene/EyeRays.h"
#include "scene/Material.h"
#include "scene/PolygonMesh.h"
#include "scene/ProbeRays.h"
#include "scene/RayQuad.h"
#include "scene/Scene.h"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <time.h>
#include <utility>
#include <vector>

namespace {

using namespace Vorel;
using Clock = std::chrono::steady_clock;

class BenchRay final : public EyeRay {
public:
    using EyeRay::EyeRay;
    WorldSpaceSample* Evaluate(Context&) override { return nullptr; }
};

class OpaqueMaterial final : public Material {
public:
    bool IsOpaqueToShadows() const override { return true; }
};

struct MeshData {
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
};

// Each level splits every triangle in four, its new corners pushed out onto the unit sphere.
MeshData Icosphere(int levels) {
    MeshData mesh;
    const float g = (1.0f + std::sqrt(5.0f)) / 2.0f;
    const float base[12][3] = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0},
                               {0, -1, g}, {0, 1, g}, {0, -1, -g}, {0, 1, -g},
                               {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
    const auto unit = [](float x, float y, float z) {
        const float l = std::sqrt(x * x + y * y + z * z);
        return Point(x / l, y / l, z / l);
    };
    for (const auto& p : base)
        mesh.points.push_back(unit(p[0], p[1], p[2]));
    mesh.indices = {0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                    4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                    6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middles;
        const auto middle = [&](std::uint32_t a, std::uint32_t b) {
            const auto key = std::minmax(a, b);
            const auto found = middles.find(key);
            if (found != middles.end())
                return found->second;
            const Point& p = mesh.points[a];
            const Point& q = mesh.points[b];
            mesh.points.push_back(unit(p.x + q.x, p.y + q.y, p.z + q.z));
            const auto index = static_cast<std::uint32_t>(mesh.points.size() - 1);
            middles.emplace(key, index);
            return index;
        };
        std::vector<std::uint32_t> next;
        next.reserve(mesh.indices.size() * 4);
        for (std::size_t i = 0; i < mesh.indices.size(); i += 3) {
            const std::uint32_t a = mesh.indices[i], b = mesh.indices[i + 1],
                                c = mesh.indices[i + 2];
            const std::uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        mesh.indices = std::move(next);
    }
    return mesh;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Ray1 {
    Point origin;
    Vector direction;
};

// A pinhole camera at (0, 0, -4) looking at the origin.
Ray1 CameraRay(int x, int y, int size) {
    const float u = (x + 0.5f) / size * 0.8f - 0.4f, v = (y + 0.5f) / size * 0.8f - 0.4f;
    const float l = std::sqrt(u * u + v * v + 1.0f);
    return {Point(0, 0, -4), Vector(u / l, v / l, 1.0f / l)};
}

constexpr int ImageSize = 512;
constexpr float ShadowLength = 2.0f;

struct Ours {
    Scene scene;
    SceneNodeRef<PolygonMesh> mesh;
    SceneNodeRef<SceneNode> material{new OpaqueMaterial};

    explicit Ours(const MeshData& data) {
        auto* made = new PolygonMesh(data.points);
        mesh.reset(made);
        for (std::size_t i = 0; i < data.indices.size(); i += 3)
            made->AddTriangle(FaceIndices(int(data.indices[i]), int(data.indices[i + 1]),
                                          int(data.indices[i + 2])),
                              FaceIndices(), {}, {});
        made->SetTwoSided(true);
        made->SetMaterial(static_cast<Material*>(material.get()));
        scene.AddToSceneGraph(&scene, made);
        scene.Commit();
    }
    ~Ours() { scene.Reset(); }

    double Build() {
        mesh->InvalidateAccelerationStructure();
        scene.InvalidateAccelerationStructure();
        const Clock::time_point start = Clock::now();
        scene.BuildAccelerationStructures();
        scene.BuildAccelerationStructure();
        return Seconds(start);
    }
};

struct Bare {
    RTCScene scene = nullptr;
    std::vector<std::uint32_t> indices;

    Bare(const MeshData& data, const PolygonMesh& mesh) : indices(data.indices) {
        indices.insert(indices.end(), {0, 0, 0});
        RTCDevice device = GetEmbreeDevice();
        scene = rtcNewScene(device);
        rtcSetSceneFlags(scene, RTC_SCENE_FLAG_ROBUST);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                   mesh.GetVertices().data(), 0, sizeof(Point),
                                   mesh.GetVertices().size());
        rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices.data(), 0,
                                   3 * sizeof(std::uint32_t), data.indices.size() / 3);
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        rtcReleaseGeometry(g);
    }
    ~Bare() { rtcReleaseScene(scene); }

    double Build() {
        const Clock::time_point start = Clock::now();
        rtcCommitScene(scene);
        CheckEmbree("bare Embree build");
        return Seconds(start);
    }
};

RTCRay BareRay(const Ray1& r, float tFar) {
    RTCRay ray;
    ray.org_x = r.origin.x;
    ray.org_y = r.origin.y;
    ray.org_z = r.origin.z;
    ray.dir_x = r.direction.x;
    ray.dir_y = r.direction.y;
    ray.dir_z = r.direction.z;
    ray.tnear = 1e-4f;
    ray.tfar = tFar;
    ray.time = 0;
    ray.mask = 0xFFFFFFFFu;
    ray.id = 0;
    ray.flags = 0;
    return ray;
}

// Origins on the surface (primary hits, pulled back slightly), directions uniform on the sphere.
std::vector<Ray1> IncoherentRays(const Scene& scene) {
    std::vector<Ray1> rays;
    std::mt19937 random(13);
    std::normal_distribution<float> gauss;
    for (int y = 0; y < ImageSize; ++y)
        for (int x = 0; x < ImageSize; ++x) {
            const Ray1 eye = CameraRay(x, y, ImageSize);
            BenchRay ray(eye.origin, eye.direction, nullptr);
            if (!scene.Intersect(ray))
                continue;
            const float t = ray.hitDistance * 0.9999f;
            Vector d(gauss(random), gauss(random), gauss(random));
            const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            rays.push_back({eye.origin + eye.direction * t, Vector(d.x / l, d.y / l, d.z / l)});
        }
    return rays;
}

// Processor time of this thread: the passes run on one thread, and on a loaded machine the time
// another process holds the core would otherwise fall on whichever pass it met.
double ThreadSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

struct Rates {
    double ours = 0.0, embree = 0.0;
    std::size_t ourHits = 0, embreeHits = 0;
};

// Rays per second of the best of several passes each, ours and Embree's taking turns, so that a
// change in the machine's load falls on both alike; the first round only warms the caches.
template <class OurPass, class BarePass>
Rates Compare(std::size_t rays, OurPass&& ours, BarePass&& bare) {
    constexpr int Rounds = 6;
    Rates rates;
    for (int round = 0; round <= Rounds; ++round) {
        double start = ThreadSeconds();
        rates.ourHits = ours();
        const double ourRate = rays / (ThreadSeconds() - start);
        start = ThreadSeconds();
        rates.embreeHits = bare();
        const double bareRate = rays / (ThreadSeconds() - start);
        if (round > 0) {
            rates.ours = std::max(rates.ours, ourRate);
            rates.embree = std::max(rates.embree, bareRate);
        }
    }
    return rates;
}

void RayQueriesVersusEmbree(benchmark::State& state) {
    const MeshData data = Icosphere(8);
    Ours ours(data);
    Bare bare(data, *ours.mesh);
    for (auto _ : state) {
        // Alternated, so that a change in the machine's load falls on both alike.
        double ourBuild = 1e30, bareBuild = 1e30;
        for (int round = 0; round < 3; ++round) {
            ourBuild = std::min(ourBuild, ours.Build());
            if (round == 0)
                bareBuild = bare.Build();
        }
        for (int round = 0; round < 2; ++round) {
            Bare again(data, *ours.mesh);
            bareBuild = std::min(bareBuild, again.Build());
        }
        const std::vector<Ray1> incoherent = IncoherentRays(ours.scene);
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);

        const Rates closest = Compare(
            incoherent.size(),
            [&] {
                std::size_t hits = 0;
                for (const Ray1& r : incoherent) {
                    BenchRay ray(r.origin, r.direction, nullptr);
                    ray.nearDistance = 1e-4f;
                    hits += ours.scene.Intersect(ray);
                }
                return hits;
            },
            [&] {
                std::size_t hits = 0;
                for (const Ray1& r : incoherent) {
                    RTCRayHit rh;
                    rh.ray = BareRay(r, INFINITY);
                    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                    rtcIntersect1(bare.scene, &context, &rh);
                    hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
                }
                return hits;
            });
        const Rates occlusion = Compare(
            incoherent.size(),
            [&] {
                std::size_t hits = 0;
                for (const Ray1& r : incoherent) {
                    ShadowRay ray(r.origin, r.direction, Normal(0, 0, 1), ShadowLength, nullptr);
                    ray.nearDistance = 1e-4f;
                    ours.scene.Intersect(ray);
                    hits += ray.blocked;
                }
                return hits;
            },
            [&] {
                std::size_t hits = 0;
                for (const Ray1& r : incoherent) {
                    RTCRay ray = BareRay(r, ShadowLength);
                    rtcOccluded1(bare.scene, &context, &ray);
                    hits += ray.tfar < 0.0f;
                }
                return hits;
            });
        // Both sides start from ready-made packets, copied before each query, so that only the
        // queries differ: our rays and packets beside Embree's.
        std::vector<BenchRay> eyeRays;
        std::vector<RTCRayHit4> barePackets;
        for (int y = 0; y < ImageSize; y += 2)
            for (int x = 0; x < ImageSize; x += 2) {
                alignas(16) RTCRayHit4 rh;
                for (int lane = 0; lane < 4; ++lane) {
                    const Ray1 r = CameraRay(x + (lane & 1), y + (lane >> 1), ImageSize);
                    eyeRays.emplace_back(r.origin, r.direction, nullptr);
                    const RTCRay one = BareRay(r, INFINITY);
                    rh.ray.org_x[lane] = one.org_x;
                    rh.ray.org_y[lane] = one.org_y;
                    rh.ray.org_z[lane] = one.org_z;
                    rh.ray.dir_x[lane] = one.dir_x;
                    rh.ray.dir_y[lane] = one.dir_y;
                    rh.ray.dir_z[lane] = one.dir_z;
                    rh.ray.tnear[lane] = 1e-5f;
                    rh.ray.tfar[lane] = INFINITY;
                    rh.ray.time[lane] = 0;
                    rh.ray.mask[lane] = 0xFFFFFFFFu;
                    rh.ray.id[lane] = 0;
                    rh.ray.flags[lane] = 0;
                    rh.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
                }
                barePackets.push_back(rh);
            }
        std::vector<RayQuad> ourPackets;
        for (std::size_t i = 0; i < eyeRays.size(); i += 4)
            ourPackets.emplace_back(&eyeRays[i], &eyeRays[i + 1], &eyeRays[i + 2], &eyeRays[i + 3],
                                    true);
        const Rates coherent = Compare(
            ourPackets.size() * 4,
            [&] {
                std::size_t hits = 0;
                for (const RayQuad& ready : ourPackets) {
                    RayQuad packet = ready;
                    const int m = SignMask(ours.scene.Intersect(packet));
                    hits += (m & 1) + ((m >> 1) & 1) + ((m >> 2) & 1) + ((m >> 3) & 1);
                }
                return hits;
            },
            [&] {
                std::size_t hits = 0;
                alignas(16) const int valid[4] = {-1, -1, -1, -1};
                for (const RTCRayHit4& ready : barePackets) {
                    alignas(16) RTCRayHit4 rh = ready;
                    rtcIntersect4(valid, bare.scene, &context, &rh);
                    for (int lane = 0; lane < 4; ++lane)
                        hits += rh.hit.geomID[lane] != RTC_INVALID_GEOMETRY_ID;
                }
                return hits;
            });

        state.counters["tris"] = double(data.indices.size() / 3);
        state.counters["workers"] = double(GetMaxThreads());
        state.counters["ours_build_s"] = ourBuild;
        state.counters["embree_build_s"] = bareBuild;
        state.counters["ratio_build"] = ourBuild / bareBuild;
        state.counters["ratio_closest_incoherent"] = closest.ours / closest.embree;
        state.counters["ratio_closest_coherent"] = coherent.ours / coherent.embree;
        state.counters["ratio_occlusion"] = occlusion.ours / occlusion.embree;
        std::printf("icosphere, %zu triangles, %lu workers\n"
                    "  build (best of 3)       ours %8.3f s     Embree %8.3f s     ratio %.2f\n"
                    "  closest, incoherent     ours %8.3g /s    Embree %8.3g /s    ratio %.2f  "
                    "(hits %zu / %zu)\n"
                    "  closest, 2x2 packets    ours %8.3g /s    Embree %8.3g /s    ratio %.2f  "
                    "(hits %zu / %zu)\n"
                    "  occlusion, incoherent   ours %8.3g /s    Embree %8.3g /s    ratio %.2f  "
                    "(blocked %zu / %zu)\n",
                    data.indices.size() / 3, GetMaxThreads(), ourBuild, bareBuild,
                    ourBuild / bareBuild, closest.ours, closest.embree,
                    closest.ours / closest.embree, closest.ourHits, closest.embreeHits,
                    coherent.ours, coherent.embree, coherent.ours / coherent.embree,
                    coherent.ourHits, coherent.embreeHits, occlusion.ours, occlusion.embree,
                    occlusion.ours / occlusion.embree, occlusion.ourHits, occlusion.embreeHits);
    }
}
BENCHMARK(RayQueriesVersusEmbree)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
