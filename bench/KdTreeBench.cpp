// Our mesh kd-trees and triangle tests beside Embree 3 on the same meshes in the same run: a
// displaced, finely divided sphere of a million triangles, a soup of a million random triangles
// and a scene of many small meshes. For each: build time on one worker and on all workers
// against Embree's HIGH-quality build on one thread and on all threads (each with its CPU time
// over wall time), bytes per triangle of what tracing reads (our nodes, object indices and
// triangle records; Embree's BVH as its memory monitor counts it), coherent primary rays (2x2
// packets for us, rtcIntersect4 for Embree) and incoherent single rays from surface points in
// random directions. Every figure is also printed as ours / Embree. Rays are traced on one
// thread with warm caches (each scene is traced once before timing). Our meshes are two-sided
// so that both sides report the same hits. Embree's one-thread device is created while no other
// device exists: its thread setting holds for the whole process while any device lives.

#include "core/Matrix.h"
#include "core/Parallel.h"
#include "core/Team.h"
#include "interface/PolygonMesh.h"
#include "scene/EyeRays.h"
#include "scene/PolygonMesh.h"
#include "scene/RayQuad.h"
#include "scene/kdtree/ExhaustiveSweepSplitter.h"
#include "scene/kdtree/KDTree.h"

#include <benchmark/benchmark.h>

#if KORVANE_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace {

using Vorel::Point;
using Vorel::PolygonMesh;
using Vorel::Vector;

// A ray that is only intersected: the benchmarks read its hit fields and do not evaluate it, so
// Evaluate has no sample to give.
class BenchRay final : public Vorel::EyeRay {
public:
    using EyeRay::EyeRay;
    Vorel::WorldSpaceSample* Evaluate(Vorel::Context&) override { return nullptr; }
};

// One mesh as both sides receive it. Three consecutive indices make a triangle, and offset is kept
// apart from the points: Ours turns it into the mesh's transform, while Embree adds it to every
// vertex, so both place the mesh alike.
struct MeshData {
    std::vector<Point> points;
    std::vector<std::uint32_t> indices;
    Vector offset;
};

// A latitude-longitude sphere whose radius is displaced by a few waves.
MeshData Sphere(int rings, int segments, float radius, float bumps, Vector offset) {
    MeshData mesh;
    mesh.offset = offset;
    // There are rings + 1 rows of points, both poles included, but only segments points per row,
    // since the last column joins the first. 500 rings of 1000 segments give 501,000 points and
    // 500 * 1000 * 2 = 1,000,000 triangles.
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const double theta = M_PI * r / rings, phi = 2.0 * M_PI * s / segments;
            // The radius varies with both angles, so the surface is not a smooth ball. In the pole
            // rows the points lie on the axis yet differ in height, because the 3 * phi term still
            // acts there.
            const double h = radius * (1.0 + bumps * std::sin(9 * theta) * std::sin(7 * phi) +
                                       0.3 * bumps * std::sin(41 * theta + 3 * phi));
            mesh.points.emplace_back(static_cast<float>(h * std::sin(theta) * std::cos(phi)),
                                     static_cast<float>(h * std::sin(theta) * std::sin(phi)),
                                     static_cast<float>(h * std::cos(theta)));
        }
    // The remainder closes the seam: with 4 segments, s + 1 = 4 in row 0 maps back to point 0.
    // Without it the last column would take points of the next row.
    const auto at = [&](int r, int s) { return std::uint32_t(r * segments + s % segments); };
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // Each cell is cut along the diagonal from (r, s) to (r + 1, s + 1). With 4 segments
            // the cell r = 0, s = 3 gives the triangles 3, 7, 4 and 3, 4, 0.
            mesh.indices.insert(mesh.indices.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            mesh.indices.insert(mesh.indices.end(), {at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    return mesh;
}

// Triangles that share no vertices: each has a centre in the cube from -1 to 1 and three corners
// within 0.02 of it on each axis. The generator is seeded by the caller, so repeated calls in one
// build give the same soup.
MeshData Soup(std::size_t count, std::uint32_t seed) {
    MeshData mesh;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> where(-1.0f, 1.0f), size(-0.02f, 0.02f);
    for (std::size_t i = 0; i < count; ++i) {
        const Point c(where(random), where(random), where(random));
        for (int k = 0; k < 3; ++k) {
            // The index is taken before the point is appended, so it names the point the next line
            // adds. Swapping the two lines would shift every index by one and leave the last one
            // past the end.
            mesh.indices.push_back(static_cast<std::uint32_t>(mesh.points.size()));
            mesh.points.emplace_back(c.x + size(random), c.y + size(random), c.z + size(random));
        }
    }
    return mesh;
}

// A named set of meshes with its triangle total, by which the figures per triangle are divided.
// Whoever fills in the meshes must set triangles too, as it is not derived from them.
struct TestScene {
    const char* name;
    std::vector<MeshData> meshes;
    std::size_t triangles = 0;
};

std::vector<TestScene>& Scenes() {
    // Built on the first call and kept for the whole run, so that generating the meshes stays
    // outside every timing. The benchmark's argument is an index into this list, so its range has
    // to follow the list's length.
    static std::vector<TestScene> scenes = [] {
        std::vector<TestScene> list(3);
        list[0].name = "sphere";
        list[0].meshes.push_back(Sphere(500, 1000, 1.0f, 0.05f, Vector()));
        list[1].name = "soup";
        list[1].meshes.push_back(Soup(1000000, 3));
        list[2].name = "small meshes";
        std::mt19937 random(5);
        std::uniform_real_distribution<float> where(-1.0f, 1.0f);
        // 1000 spheres of 14 * 28 * 2 = 784 triangles, 784,000 in all, at random places where they
        // may overlap. Many separate meshes make the top-level tree matter, which the two
        // single-mesh scenes leave out.
        for (int i = 0; i < 1000; ++i)
            list[2].meshes.push_back(
                Sphere(14, 28, 0.04f, 0.1f, Vector(where(random), where(random), where(random))));
        for (TestScene& scene : list)
            for (const MeshData& mesh : scene.meshes)
                scene.triangles += mesh.indices.size() / 3;
        return list;
    }();
    return scenes;
}

} // namespace

// The top level over several meshes, as the scene root indexes its intersectables.
struct MeshSet {
    std::vector<std::unique_ptr<PolygonMesh>> meshes;
};

namespace Vorel {
// What KDTree<MeshSet> needs to know of its objects, here whole meshes named by their index in the
// set. It has to stand before the first use of that tree in Ours. Both Intersect calls hand the
// ray or packet on to the mesh, which walks its own tree.
template <> struct KDTreeObjects<MeshSet> {
    static std::size_t Count(const MeshSet& set) { return set.meshes.size(); }
    static BoundingBox Box(const MeshSet& set, std::uint32_t i) {
        return set.meshes[i]->GetBoundingBox();
    }
    static std::pair<BoundingBox, BoundingBox> Clip(const MeshSet& set, std::uint32_t i,
                                                    const BoundingBox& box, char axis, float p) {
        // The qualified name calls the base class's Clip directly, whatever PolygonMesh itself
        // declares, so a mesh is clipped in the way of a general intersectable and not by its
        // triangles.
        return set.meshes[i]->Intersectable::Clip(box, axis, p);
    }
    static bool Intersect(const MeshSet& set, std::uint32_t i, Ray& ray) {
        return set.meshes[i]->Intersect(ray);
    }
    static Float4 Intersect(const MeshSet& set, std::uint32_t i, RayQuad& packet) {
        return set.meshes[i]->Intersect(packet);
    }
    // Nothing is fetched ahead for a mesh; the tree still expects the function to exist.
    static void Prefetch(const MeshSet&, std::uint32_t) {}
};
} // namespace Vorel

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ProcessCpuSeconds() {
    // This clock adds up the processor time of all the process's threads, so over a parallel
    // stretch it runs faster than the wall clock. That is what lets TimeBuild show how many
    // workers were busy.
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

// Wall time and CPU time over wall time of one build.
struct BuildTime {
    double seconds = 0;
    double cpuPerWall = 0;
};

// Runs build once on the calling thread and returns after it has finished. A build that uses 7.2 s
// of processor time in 0.9 s of wall time gives cpuPerWall 8, about eight busy threads; a value
// near 1 means it ran as good as serially.
template <class Build> BuildTime TimeBuild(Build&& build) {
    const double cpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    build();
    BuildTime time;
    // The wall time is fixed first, and the quotient uses that same value, so the later reading of
    // the processor clock does not lengthen the time reported.
    time.seconds = Seconds(start);
    time.cpuPerWall = (ProcessCpuSeconds() - cpuStart) / time.seconds;
    return time;
}

// The renderer's side of the comparison: the meshes, a tree over them if there are several, and
// the time their build took. top is given the address of set, so an Ours must stay where it was
// made; being declared after set, top is also destroyed before it.
struct Ours {
    MeshSet set;
    std::unique_ptr<Vorel::KDTree<MeshSet>> top;
    BuildTime build;

    // allWorkers: a single mesh's tree on every worker, or many meshes one per worker, as the
    // scene builds them; else everything on the calling thread.
    Ours(const TestScene& scene, bool allWorkers) {
        // Converting and committing the meshes happens before the clock starts, as the filling of
        // Embree's buffers does on the other side, so that both build times leave out the copying
        // of input.
        for (const MeshData& data : scene.meshes) {
            Vorel::Interface::PolygonMesh item;
            item.points.assign(data.points.begin(), data.points.end());
            for (std::size_t i = 0; i < data.indices.size(); i += 3) {
                item.faces.emplace_back(int(data.indices[i]), int(data.indices[i + 1]),
                                        int(data.indices[i + 2]));
                // Each face is repeated as its normal face, so the two lists stay equally long.
                item.normalFaces.push_back(item.faces.back());
            }
            SceneNodeMap map;
            auto mesh = std::make_unique<PolygonMesh>(item, map);
            mesh->SetTwoSided(true);
            const Vector& o = data.offset;
            // The first nine numbers are the identity and the last three the translation, so the
            // points keep their local coordinates and only the transform moves the mesh. It is set
            // before Commit.
            mesh->SetTransform(Vorel::Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, o.x, o.y, o.z));
            mesh->Commit();
            set.meshes.push_back(std::move(mesh));
        }
        build = TimeBuild([&] {
            const auto buildMesh = [this](unsigned long i) {
                set.meshes[i]->BuildAccelerationStructure();
            };
            // One mesh at a time is handed out, so a worker that finishes early takes the next. A
            // single mesh must not go this way: inside a loop its tree would be built by one
            // thread, so it is built by a direct call instead.
            if (allWorkers && set.meshes.size() > 1) {
                Vorel::ParallelForDynamic(0, set.meshes.size(), 1, buildMesh);
            } else if (allWorkers) {
                buildMesh(0);
            } else {
                // Inside a loop a tree is built on the calling thread alone.
                Vorel::Team one(1);
                // The loop has one turn on a team of one and exists only to put the builds inside
                // a loop. Calling buildMesh directly here would let each tree use all workers, and
                // the one-worker figure would be wrong.
                Vorel::ParallelFor(one, 0, 1, [&](unsigned long) {
                    for (std::size_t i = 0; i < set.meshes.size(); ++i)
                        buildMesh(i);
                });
            }
            // The top tree is part of the timed build in both modes. It comes last, over meshes
            // whose own trees are ready, and is left out for a single mesh, which is then traced
            // without an extra level.
            if (set.meshes.size() > 1) {
                top = std::make_unique<Vorel::KDTree<MeshSet>>(&set);
                top->Build(Vorel::ExhaustiveSweepSplitter());
            }
        });
    }

    // A null top means the scene has exactly one mesh, so set.meshes[0] is the whole scene. An
    // Ours over an empty scene could not be traced.
    bool Intersect(Vorel::Ray& ray) const {
        return top ? top->Intersect(ray) : set.meshes[0]->Intersect(ray);
    }
    Vorel::Float4 Intersect(Vorel::RayQuad& packet) const {
        return top ? top->Intersect(packet) : set.meshes[0]->Intersect(packet);
    }

    // What tracing reads: nodes, object indices and triangle records, as held (capacity).
    double TracingBytes() const {
        double bytes = 0;
        for (const auto& mesh : set.meshes) {
            // Capacity is counted rather than size, because memory reserved beyond the last
            // element is held too. A node counts as 8 bytes and an object index as 4; a mesh
            // without a tree adds only its records.
            bytes += mesh->GetTriangleRecords().capacity() * sizeof(PolygonMesh::TriangleAccel);
            if (const auto* tree = mesh->GetKDTree())
                bytes += tree->GetNodes().capacity() * 8 + tree->GetObjectIndices().capacity() * 4;
        }
        if (top)
            bytes += top->GetNodes().capacity() * 8 + top->GetObjectIndices().capacity() * 4;
        return bytes;
    }

    // The nodes and object references per triangle.
    std::pair<double, double> NodesAndReferences() const {
        // Both sums are totals over the meshes' own trees, without the top tree; the caller
        // divides them by the triangle count. A triangle that several leaves refer to is counted
        // once for each, so references per triangle can exceed 1.
        double nodes = 0, references = 0;
        for (const auto& mesh : set.meshes)
            if (const auto* tree = mesh->GetKDTree()) {
                nodes += tree->GetNodes().size();
                for (const Vorel::KDTreeNode& node : tree->GetNodes())
                    if (node.IsLeaf())
                        references += node.ObjectCount();
            }
        return {nodes, references};
    }
};

// A pinhole camera at (0, 0, -4) looking at the origin.
void CameraRay(int x, int y, int size, Point& origin, Vector& direction) {
    origin = Point(0, 0, -4);
    // Rays go through pixel centres on a square from -0.4 to 0.4 at distance 1. For x = 0 and size
    // 512, u = 0.5 / 512 * 0.8 - 0.4 = -0.3992. At the origin, 4 units away, the view is 3.2 wide,
    // enough for scenes that reach about 1 to each side.
    const float u = (x + 0.5f) / size * 0.8f - 0.4f, v = (y + 0.5f) / size * 0.8f - 0.4f;
    const float l = std::sqrt(u * u + v * v + 1.0f);
    // The direction has unit length, so hit distances are lengths in scene units and the near
    // distances used below mean the same for every pixel.
    direction = Vector(u / l, v / l, 1.0f / l);
}

// Must stay even: the packet loops step by 2 and read pixels x + 1 and y + 1. The 512 * 512 =
// 262,144 rays of an image are also the numerator of the coherent rates.
constexpr int ImageSize = 512;

struct IncoherentRay {
    Point origin;
    Vector direction;
};

// Origins on the surfaces (primary hits, pushed off slightly), directions uniform on the sphere.
std::vector<IncoherentRay> IncoherentRays(const Ours& ours) {
    std::vector<IncoherentRay> rays;
    std::mt19937 random(13);
    std::normal_distribution<float> gauss;
    for (int y = 0; y < ImageSize; ++y)
        for (int x = 0; x < ImageSize; ++x) {
            Point o;
            Vector d;
            CameraRay(x, y, ImageSize, o, d);
            BenchRay ray(o, d, nullptr);
            if (!ours.Intersect(ray))
                continue;
            // Stopping at 0.9999 of the way leaves the origin on the camera's side of the surface:
            // a hit at distance 3 is pulled back by 0.0003. Starting exactly on the surface,
            // rounding could put the origin on either side.
            const float t = ray.hitDistance * 0.9999f;
            // Three independent normal values have no preferred direction, so dividing by their
            // length gives a uniform direction. Normalising a point from a cube would favour the
            // corners.
            Vector r(gauss(random), gauss(random), gauss(random));
            const float l = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
            rays.push_back({Point(o.x + d.x * t, o.y + d.y * t, o.z + d.z * t),
                            Vector(r.x / l, r.y / l, r.z / l)});
        }
    return rays;
}

// The results of one contender. Rates are rays per second on one thread; the hit counts serve as a
// check, since rates are comparable only if both sides found about the same hits.
struct Figures {
    double coherentRate = 0, incoherentRate = 0, bytesPerTriangle = 0;
    std::size_t coherentHits = 0, incoherentHits = 0;
};

Figures MeasureOurs(const TestScene& scene, const Ours& ours,
                    const std::vector<IncoherentRay>& incoherent) {
    Figures f;
    f.bytesPerTriangle = ours.TracingBytes() / scene.triangles;
    // Both passes do the same work and write the same fields, so the second overwrites the first
    // and only the figures with warm caches are returned. Making the rays is inside the timing,
    // here as in MeasureEmbree.
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t hits = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int y = 0; y < ImageSize; y += 2)
            for (int x = 0; x < ImageSize; x += 2) {
                Point o;
                Vector d[4];
                // The four rays of a packet are the pixels (x, y), (x + 1, y), (x, y + 1) and (x +
                // 1, y + 1). MeasureEmbree fills its lanes in the same order.
                CameraRay(x, y, ImageSize, o, d[0]);
                CameraRay(x + 1, y, ImageSize, o, d[1]);
                CameraRay(x, y + 1, ImageSize, o, d[2]);
                CameraRay(x + 1, y + 1, ImageSize, o, d[3]);
                BenchRay r0(o, d[0], nullptr), r1(o, d[1], nullptr), r2(o, d[2], nullptr),
                    r3(o, d[3], nullptr);
                Vorel::RayQuad packet(&r0, &r1, &r2, &r3, true);
                const Vorel::Float4 mask = ours.Intersect(packet);
                // SignMask gives one bit per ray, set where that ray hit. A mask of 0b1011 adds 1
                // + 1 + 0 + 1 = 3 hits.
                const int m = Vorel::SignMask(mask);
                hits += (m & 1) + ((m >> 1) & 1) + ((m >> 2) & 1) + ((m >> 3) & 1);
                // Without a visible use of the result the compiler could drop work whose outcome
                // is not read, and the rate would be too high.
                benchmark::DoNotOptimize(packet.hitDistance[0]);
            }
        f.coherentRate = ImageSize * ImageSize / Seconds(start);
        f.coherentHits = hits;
    }
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t hits = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const IncoherentRay& r : incoherent) {
            BenchRay ray(r.origin, r.direction, nullptr);
            // Hits nearer than this are ignored, which keeps a ray from finding the surface it
            // starts on. Embree's tnear for the same rays has the same value.
            ray.nearDistance = 1e-4f;
            hits += ours.Intersect(ray);
            benchmark::DoNotOptimize(ray.hitDistance);
        }
        f.incoherentRate = incoherent.size() / Seconds(start);
        f.incoherentHits = hits;
    }
    return f;
}

#if KORVANE_HAVE_EMBREE

// Atomic because Embree may allocate from several build threads at once. It is shared by all
// devices, so two Embree objects must not be built at the same time.
std::atomic<long long> embreeBytes{0};

bool CountMemory(void*, ssize_t bytes, bool) {
    // The amount is negative when memory is freed, so the sum is what is held at the moment.
    // Returning true lets the allocation go ahead; false would make Embree cancel it.
    embreeBytes += bytes;
    return true;
}

// Embree's counterpart of Ours: one device and one scene with all meshes in it. The handles are
// plain and released by the destructor, so an object must not be copied. config goes to the device
// as it is; null leaves the thread count to Embree.
struct Embree {
    RTCDevice device;
    RTCScene scene;
    BuildTime build;
    double bytes = 0;

    Embree(const TestScene& test, const char* config) {
        device = rtcNewDevice(config);
        rtcSetDeviceMemoryMonitorFunction(device, CountMemory, nullptr);
        // The monitor is in place before the scene exists and the count starts from zero after the
        // device is made, so memory of an earlier device, freed or not, does not enter this one's
        // figure.
        embreeBytes = 0;
        scene = rtcNewScene(device);
        // The scene and each geometry both ask for the high-quality build, so Embree is measured
        // at its slowest build and best trees, the fair peer of a full sweep.
        rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
        for (const MeshData& data : test.meshes) {
            RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
            rtcSetGeometryBuildQuality(g, RTC_BUILD_QUALITY_HIGH);
            float* v = static_cast<float*>(
                rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                        3 * sizeof(float), data.points.size()));
            for (std::size_t i = 0; i < data.points.size(); ++i) {
                // The offset is baked into the vertices, so this scene is flat: no instances and
                // no transform while tracing, unlike our meshes, which are reached through a
                // top-level tree.
                v[3 * i] = data.points[i].x + data.offset.x;
                v[3 * i + 1] = data.points[i].y + data.offset.y;
                v[3 * i + 2] = data.points[i].z + data.offset.z;
            }
            unsigned* idx = static_cast<unsigned*>(
                rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                        3 * sizeof(unsigned), data.indices.size() / 3));
            std::copy(data.indices.begin(), data.indices.end(), idx);
            rtcCommitGeometry(g);
            rtcAttachGeometry(scene, g);
            // The scene holds its own reference after the attach, so giving up this one does not
            // free the geometry; it goes when the scene does.
            rtcReleaseGeometry(g);
        }
        // The commit is where Embree builds its tree, so it alone is timed. The byte count is read
        // after it, when whatever the build freed again has already been subtracted.
        build = TimeBuild([this] { rtcCommitScene(scene); });
        bytes = static_cast<double>(embreeBytes.load());
    }
    ~Embree() {
        // The scene is released before the device it was made from. Once the device is gone, a new
        // one can be given its own thread setting.
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
};

Figures MeasureEmbree(const TestScene& test, const Embree& embree,
                      const std::vector<IncoherentRay>& incoherent) {
    Figures f;
    f.bytesPerTriangle = embree.bytes / test.triangles;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t hits = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int y = 0; y < ImageSize; y += 2)
            for (int x = 0; x < ImageSize; x += 2) {
                alignas(16) RTCRayHit4 rh;
                // In Embree's packet calls -1 marks a lane as active and 0 would skip it; all four
                // are traced. The alignment to 16 bytes is required for both the mask and the
                // packet.
                alignas(16) int valid[4] = {-1, -1, -1, -1};
                for (int lane = 0; lane < 4; ++lane) {
                    Point o;
                    Vector d;
                    // Bit 0 of the lane is the step in x and bit 1 the step in y: lane 2 is pixel
                    // (x, y + 1).
                    CameraRay(x + (lane & 1), y + (lane >> 1), ImageSize, o, d);
                    rh.ray.org_x[lane] = o.x;
                    rh.ray.org_y[lane] = o.y;
                    rh.ray.org_z[lane] = o.z;
                    rh.ray.dir_x[lane] = d.x;
                    rh.ray.dir_y[lane] = d.y;
                    rh.ray.dir_z[lane] = d.z;
                    rh.ray.tnear[lane] = 1e-5f;
                    rh.ray.tfar[lane] = INFINITY;
                    rh.ray.time[lane] = 0;
                    rh.ray.mask[lane] = 0xFFFFFFFFu;
                    rh.ray.id[lane] = 0;
                    rh.ray.flags[lane] = 0;
                    // Embree writes the hit only for rays that hit something, so the field has to
                    // be reset for each packet; otherwise a miss would be counted from leftover
                    // data.
                    rh.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
                }
                rtcIntersect4(valid, embree.scene, &context, &rh);
                for (int lane = 0; lane < 4; ++lane)
                    hits += rh.hit.geomID[lane] != RTC_INVALID_GEOMETRY_ID;
            }
        f.coherentRate = ImageSize * ImageSize / Seconds(start);
        f.coherentHits = hits;
    }
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t hits = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const IncoherentRay& r : incoherent) {
            RTCRayHit rh;
            rh.ray.org_x = r.origin.x;
            rh.ray.org_y = r.origin.y;
            rh.ray.org_z = r.origin.z;
            rh.ray.dir_x = r.direction.x;
            rh.ray.dir_y = r.direction.y;
            rh.ray.dir_z = r.direction.z;
            rh.ray.tnear = 1e-4f;
            rh.ray.tfar = INFINITY;
            rh.ray.time = 0;
            rh.ray.mask = 0xFFFFFFFFu;
            rh.ray.id = 0;
            rh.ray.flags = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(embree.scene, &context, &rh);
            hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
        f.incoherentRate = incoherent.size() / Seconds(start);
        f.incoherentHits = hits;
    }
    return f;
}

#endif

void BM_KdTreeVersusEmbree(benchmark::State& state) {
    // Ours is measured first and its incoherent rays are reused for Embree. Every figure goes into
    // a counter and into a printed line, and the ratios are read back from the counters, so both
    // outputs agree.
    const TestScene& scene = Scenes()[state.range(0)];
    state.SetLabel(scene.name);
    for (auto _ : state) {
        BuildTime oneWorker;
        double tracingBytesOneWorker = 0;
        {
            // The one-worker build lives in a block of its own, so its memory is freed before the
            // same scene is built on all workers. Only its time and its size are kept, as all rays
            // are traced through the second build.
            const Ours serial(scene, false);
            oneWorker = serial.build;
            tracingBytesOneWorker = serial.TracingBytes();
        }
        const Ours ours(scene, true);
        const std::vector<IncoherentRay> incoherent = IncoherentRays(ours);
        const Figures us = MeasureOurs(scene, ours, incoherent);
        const std::pair<double, double> counts = ours.NodesAndReferences();
        state.counters["tris"] = static_cast<double>(scene.triangles);
        state.counters["ours_build_1w_s"] = oneWorker.seconds;
        state.counters["ours_build_1w_cpu_per_wall"] = oneWorker.cpuPerWall;
        state.counters["ours_build_all_s"] = ours.build.seconds;
        state.counters["ours_build_all_cpu_per_wall"] = ours.build.cpuPerWall;
        state.counters["ours_coherent_rays_s"] = us.coherentRate;
        state.counters["ours_incoherent_rays_s"] = us.incoherentRate;
        state.counters["ours_bytes_per_tri"] = us.bytesPerTriangle;
        std::printf("%s (%zu triangles): ours build one worker %.3f s (cpu/wall %.2f), all "
                    "workers %.3f s (cpu/wall %.2f); %.2f nodes and %.2f references per "
                    "triangle; %.1f bytes per triangle (nodes, indices, records; %.1f from the "
                    "one-worker build)\n",
                    scene.name, scene.triangles, oneWorker.seconds, oneWorker.cpuPerWall,
                    ours.build.seconds, ours.build.cpuPerWall, counts.first / scene.triangles,
                    counts.second / scene.triangles, us.bytesPerTriangle,
                    tracingBytesOneWorker / scene.triangles);
#if KORVANE_HAVE_EMBREE
        BuildTime embreeOneThread;
        {
            // This device must be gone before the next one is created, or its single thread would
            // apply to the build on all threads as well; the closing brace sees to that.
            const Embree alone(scene, "threads=1");
            embreeOneThread = alone.build;
        }
        const Embree embree(scene, nullptr);
        const Figures peer = MeasureEmbree(scene, embree, incoherent);
        state.counters["embree_build_1t_s"] = embreeOneThread.seconds;
        state.counters["embree_build_all_s"] = embree.build.seconds;
        state.counters["embree_coherent_rays_s"] = peer.coherentRate;
        state.counters["embree_incoherent_rays_s"] = peer.incoherentRate;
        state.counters["embree_bytes_per_tri"] = peer.bytesPerTriangle;
        // Read the ratios by their kind: for build times and bytes a value below 1 is in our
        // favour, for ray rates a value above 1. 3 s against 2 s of building gives 1.5, so ours is
        // slower by half.
        state.counters["ratio_build_1w_vs_1t"] = oneWorker.seconds / embreeOneThread.seconds;
        state.counters["ratio_build_all"] = ours.build.seconds / embree.build.seconds;
        state.counters["ratio_coherent"] = us.coherentRate / peer.coherentRate;
        state.counters["ratio_incoherent"] = us.incoherentRate / peer.incoherentRate;
        state.counters["ratio_bytes"] = us.bytesPerTriangle / peer.bytesPerTriangle;
        std::printf("%s: Embree HIGH build one thread %.3f s (cpu/wall %.2f), all threads %.3f s "
                    "(cpu/wall %.2f); ours/Embree: build one %.2f, build all %.2f, bytes %.2f "
                    "(%.1f vs %.1f), coherent %.2f, incoherent %.2f; hits ours/Embree coherent "
                    "%zu/%zu incoherent %zu/%zu\n",
                    scene.name, embreeOneThread.seconds, embreeOneThread.cpuPerWall,
                    embree.build.seconds, embree.build.cpuPerWall,
                    state.counters["ratio_build_1w_vs_1t"].value, state.counters["ratio_build_all"].value,
                    state.counters["ratio_bytes"].value, us.bytesPerTriangle, peer.bytesPerTriangle,
                    state.counters["ratio_coherent"].value, state.counters["ratio_incoherent"].value,
                    us.coherentHits, peer.coherentHits, us.incoherentHits, peer.incoherentHits);
#endif
    }
}
// The range covers the three entries of Scenes(). One iteration is enough because each does the
// complete measurement and overwrites the counters of the one before.
BENCHMARK(BM_KdTreeVersusEmbree)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond);

// The experiment: what the tree's cost constants cost. The renderer keeps its constants (20 per
// object test, 1 per step, 0.8 for an empty side); this splitter is a plain copy of the sweep with
// others, for this table only: the same events, planar placement and rejection of empty slivers
// under a tenth of the node, but no candidates on the node's own faces and its own float order, so
// its row with the renderer's constants is printed beside the renderer's own sweep.
class ExperimentSplitter : public Vorel::KDTreeSplitter {
public:
    ExperimentSplitter(float objectCost, float emptyBonus)
        : objectCost_(objectCost), emptyBonus_(emptyBonus) {}

    Vorel::KDTreeSplitChoice operator()(const std::vector<Vorel::BoundingBox>& boxes,
                                        const Vorel::BoundingBox& node) const override {
        return Choose(boxes.data(), boxes.size(), node);
    }

    // Sweeps the box edges along each axis and returns the cheapest plane, or the untouched
    // default choice if none is cheaper than leaving the node whole. All working data is local, so
    // calls from several workers share nothing but the two constants.
    Vorel::KDTreeSplitChoice Choose(const Vorel::BoundingBox* boxes, std::size_t count,
                                    const Vorel::BoundingBox& node) const override {
        struct Event {
            float position;
            // The type doubles as an index into n below and as the sort order at equal positions,
            // so the three values must stay 0, 1 and 2.
            int type; // 0 end, 1 planar, 2 start
            bool operator<(const Event& e) const {
                return position < e.position || (position == e.position && type < e.type);
            }
        };
        Vorel::KDTreeSplitChoice best;
        // The cost to beat is that of a leaf. With 4 objects at 20 it is 80; halving a unit cube
        // with 2 objects on each side has area ratios of 4/6 and costs 1 + 20 * (2/3 * 2 + 2/3 *
        // 2) = 54.3, so the split wins.
        float bestCost = objectCost_ * static_cast<float>(count);
        const float area = Area(node);
        std::vector<Event> events;
        for (int axis = 0; axis < 3; ++axis) {
            const float lowest = node.min[axis], highest = node.max[axis];
            // A flat axis has no plane strictly inside the node, and the fractions below would
            // divide by a zero extent.
            if (lowest == highest)
                continue;
            events.clear();
            for (std::size_t i = 0; i < count; ++i) {
                // Adding 0.0f turns a negative zero into a positive one, so a split at zero is
                // stored in one form only.
                const float lo = boxes[i].min[axis] + 0.0f, hi = boxes[i].max[axis] + 0.0f;
                if (lo != hi) {
                    events.push_back({lo, 2});
                    events.push_back({hi, 0});
                } else {
                    events.push_back({lo, 1});
                }
            }
            std::sort(events.begin(), events.end());
            // Before each position, below counts the boxes that began earlier and above those that
            // have not ended yet. A box that spans the plane is in both. At the start nothing is
            // below and everything above.
            std::size_t below = 0, above = count;
            for (std::size_t i = 0; i < events.size();) {
                const float p = events[i].position;
                std::size_t n[3] = {0, 0, 0};
                for (; i < events.size() && events[i].position == p; ++i)
                    ++n[events[i].type];
                // Boxes ending here leave the upper side before the cost is taken, and those
                // starting here join the lower side only after it. For boxes [0,1], [1,1] and
                // [1,3] in a node from 0 to 4, the plane at 1 has below 1, above 1 and one planar
                // box, so cost(2, 1) and cost(1, 2) are compared.
                above -= n[0] + n[1];
                if (lowest < p && p < highest) {
                    Vorel::BoundingBox lower = node, upper = node;
                    lower.max[axis] = p;
                    upper.min[axis] = p;
                    const float pl = Area(lower) / area, pu = Area(upper) / area;
                    const float fl = (p - lowest) / (highest - lowest);
                    const float fu = (highest - p) / (highest - lowest);
                    const auto cost = [&](std::size_t l, std::size_t u) {
                        // An empty side thinner than a tenth of the node is refused by returning a
                        // cost no split can win with. In a node from 0 to 10 with nothing below
                        // 0.5, the fraction is 0.05 and that plane is dropped.
                        if ((l == 0 && !(fl >= 0.1f)) || (u == 0 && !(fu >= 0.1f)))
                            return FLT_MAX;
                        float c = 1.0f + objectCost_ * (pl * l + pu * u);
                        // Cutting off empty space is rewarded by a factor on the whole cost, the
                        // step included. A bonus of 1 turns the reward off, which one row of the
                        // table uses.
                        return l == 0 || u == 0 ? c * emptyBonus_ : c;
                    };
                    const float toLower = cost(below + n[1], above);
                    const float toUpper = cost(below, above + n[1]);
                    const float c = std::min(toLower, toUpper);
                    // Strictly less, so among equal costs the first axis and lowest position stay.
                    // On a node of zero area the ratios are 0/0; the cost is then not a number,
                    // the comparison fails and the node is not split.
                    if (c < bestCost) {
                        bestCost = c;
                        best.axis = static_cast<std::uint8_t>(axis);
                        best.position = p;
                        // On a tie the planar boxes go to the upper side. If there are none at
                        // this position both costs are equal and the flag is false, with no
                        // effect.
                        best.planarToLeft = toLower < toUpper;
                    }
                }
                below += n[2] + n[1];
            }
        }
        return best;
    }

private:
    static float Area(const Vorel::BoundingBox& b) {
        const float dx = b.max.x - b.min.x, dy = b.max.y - b.min.y, dz = b.max.z - b.min.z;
        return 2.0f * (dx * dy + dx * dz + dy * dz);
    }
    float objectCost_;
    float emptyBonus_;
};

// The experiment's other row: the renderer's tree with its nodes regrouped in treelets of
// four levels (a node, its children and grandchildren down to the fourth level stored together,
// children still side by side, so that the node words keep their meaning), beside the same tree
// in the renderer's depth-first order, both walked by one plain single-ray walk of this file.
std::vector<Vorel::KDTreeNode> Treelets(const std::vector<Vorel::KDTreeNode>& nodes, int levels) {
    // A node's index in the source array and the slot already reserved for it in the new one.
    struct Place {
        std::size_t from, to;
    };
    std::vector<Vorel::KDTreeNode> out(nodes.empty() ? 0 : 1);
    std::vector<Place> roots;
    if (!nodes.empty())
        roots.push_back({0, 0});
    while (!roots.empty()) {
        std::vector<Place> level = {roots.back()};
        roots.pop_back();
        std::vector<Place> later;
        // Goes through the treelet level by level, so nodes of one depth are neighbours. Nodes
        // taken from the last level send their children to later, to become roots of further
        // treelets.
        for (int depth = 0; depth < levels && !level.empty(); ++depth) {
            std::vector<Place> next;
            for (const Place& place : level) {
                const Vorel::KDTreeNode& node = nodes[place.from];
                if (node.IsLeaf()) {
                    // A leaf is copied unchanged. What it holds refers to the object index array,
                    // which keeps its order, so both layouts work with the same indices.
                    out[place.to] = node;
                    continue;
                }
                // Child offsets are in bytes and relative to the node itself, and a node has 8
                // bytes, so the division turns them into index steps.
                const std::size_t from = place.from + node.ChildOffset() / 8;
                const std::size_t pair = out.size();
                // Both children get adjacent slots at once, since a node stores only the way to
                // its first child. A full first treelet with 4 levels so takes 1 + 2 + 4 + 8 + 16
                // = 31 slots, the last 16 being roots of later treelets. node refers to the source
                // array, so growing out does not disturb it.
                out.resize(pair + 2);
                // The offset is rewritten for the new places: the root in slot 0 with children in
                // slots 1 and 2 stores 8 bytes. Children are appended after their parent, so the
                // offset stays positive.
                out[place.to].SetInterior(node.Axis(), node.SplitPosition(), (pair - place.to) * 8);
                std::vector<Place>& children = depth + 1 < levels ? next : later;
                children.push_back({from, pair});
                children.push_back({from + 1, pair + 1});
            }
            level = std::move(next);
        }
        // The first child's treelet next, so that a subtree stays together.
        roots.insert(roots.end(), later.rbegin(), later.rend());
    }
    return out;
}

// Front to back through any node array of a mesh tree, for eye rays: the renderer's walk
// without probe rays, so that two layouts of one tree are timed by the same code.
bool Walk(const std::vector<Vorel::KDTreeNode>& nodes, const Vorel::KDTree<PolygonMesh>& tree,
          const PolygonMesh& mesh, Vorel::Ray& ray) {
    using Objects = Vorel::KDTreeObjects<PolygonMesh>;
    // The box test narrows the ray's own interval. The clipped values are taken into locals and
    // the ray gets its old ones back, so the triangle tests see the ray as the caller made it.
    const float savedMin = ray.tMin, savedMax = ray.tMax;
    tree.GetBounds().Intersect(ray);
    float tMin = ray.tMin, tMax = ray.tMax;
    ray.tMin = savedMin;
    ray.tMax = savedMax;
    if (tMin > tMax)
        return false;
    Vorel::KDTreeRayStackEntry stack[Vorel::KDTreeUnorderedEntries::MaxDepth];
    int top = 0;
    const float origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    // A zero component gives an infinite inverse with the sign of the zero. The near child is
    // chosen by sign bit for the same reason: a negative zero counts as a negative direction, in
    // step with its inverse.
    const float inverse[3] = {1.0f / direction[0], 1.0f / direction[1], 1.0f / direction[2]};
    Vorel::KDTreeMailbox mailbox;
    bool result = false;
    const Vorel::KDTreeNode* node = nodes.data();
    const std::uint32_t* indices = tree.GetObjectIndices().data();
    for (;;) {
        if (tMin <= ray.farDistance) {
            while (!node->IsLeaf()) {
                const int axis = node->Axis();
                const Vorel::KDTreeNode* first = node->FirstChild();
                __builtin_prefetch(first);
                const bool firstIsNear = !std::signbit(direction[axis]);
                const Vorel::KDTreeNode* nearChild = firstIsNear ? first : first + 1;
                const Vorel::KDTreeNode* farChild = firstIsNear ? first + 1 : first;
                // With an origin on the plane and a zero component this is 0 * infinity, not a
                // number. Both comparisons below then fail and both children are visited; the
                // conditionals fall back to tMin and tMax, so each gets the full interval.
                // Rewriting them must keep that.
                const float tSplit = (node->SplitPosition() - origin[axis]) * inverse[axis];
                if (tSplit > tMax) {
                    node = nearChild;
                } else if (tSplit < tMin) {
                    node = farChild;
                } else {
                    // The far child waits with the rest of the interval. For the interval 0 to 10
                    // and a split at 4, the near child is walked with 0 to 4 and the entry holds 4
                    // to 10.
                    stack[top++] = {tSplit > tMin ? tSplit : tMin, tMax, farChild};
                    tMax = tSplit < tMax ? tSplit : tMax;
                    node = nearChild;
                }
            }
            const std::uint32_t count = node->ObjectCount();
            if (count >= 1 && tMin <= tMax) {
                // A leaf with one object holds its index in word0 itself; with more, word0 is
                // where its run in the index array starts. Taking the address of word0 lets one
                // loop serve both.
                const std::uint32_t* objects = count == 1 ? &node->word0 : indices + node->word0;
                for (std::uint32_t i = 0; i < count; ++i) {
                    // A triangle that crosses a split is listed in several leaves; the mailbox
                    // spares the ray a repeated test of one it still remembers.
                    if (mailbox.Contains(objects[i]))
                        continue;
                    mailbox.Add(objects[i]);
                    result |= Objects::Intersect(mesh, objects[i], ray);
                }
            }
            // A hit ends the walk only if it lies within the current leaf's interval. A triangle
            // can reach beyond its leaf, and for a hit at 7 in a leaf that ends at 5 the next leaf
            // may still hold something nearer.
            if (ray.hitPrimitive && tMax >= ray.hitDistance)
                break;
        }
        if (top == 0)
            break;
        --top;
        node = stack[top].node;
        tMin = stack[top].tMin;
        tMax = stack[top].tMax;
    }
    return result;
}

// Prints the renderer's tree walked by Walk in depth-first order and regrouped in treelets;
// the walk's hits must agree.
void TreeletRows(const TestScene& scene, const PolygonMesh& mesh,
                 const Vorel::KDTree<PolygonMesh>& tree, double buildSeconds, double bytes,
                 double references, const std::vector<IncoherentRay>& incoherent) {
    std::vector<Vorel::KDTreeNode> treelets;
    const BuildTime regroup = TimeBuild([&] { treelets = Treelets(tree.GetNodes(), 4); });
    const double n = static_cast<double>(scene.triangles);
    // The first index is the layout, the second 0 for coherent and 1 for incoherent rays. The
    // counts restart with each pass, so those compared at the end belong to a single pass.
    std::size_t hits[2][2] = {{0, 0}, {0, 0}};
    for (int layout = 0; layout < 2; ++layout) {
        const std::vector<Vorel::KDTreeNode>& nodes = layout == 0 ? tree.GetNodes() : treelets;
        double coherent = 0, incoherentRate = 0;
        for (int pass = 0; pass < 2; ++pass) {
            hits[layout][0] = hits[layout][1] = 0;
            const auto start = std::chrono::steady_clock::now();
            for (int y = 0; y < ImageSize; ++y)
                for (int x = 0; x < ImageSize; ++x) {
                    Point o;
                    Vector d;
                    CameraRay(x, y, ImageSize, o, d);
                    BenchRay ray(o, d, nullptr);
                    hits[layout][0] += Walk(nodes, tree, mesh, ray);
                }
            coherent = ImageSize * ImageSize / Seconds(start);
            const auto again = std::chrono::steady_clock::now();
            for (const IncoherentRay& r : incoherent) {
                BenchRay ray(r.origin, r.direction, nullptr);
                ray.nearDistance = 1e-4f;
                hits[layout][1] += Walk(nodes, tree, mesh, ray);
            }
            incoherentRate = incoherent.size() / Seconds(again);
        }
        // The columns must match the heading printed by BM_CostConstantsExperiment, whose table
        // these rows continue. The treelet row adds the regrouping to the build time, and both
        // rows share references and bytes, since regrouping only moves nodes.
        std::printf("| %s | %.2f | %.2f | %.1f | %.2f | %.0f (single rays) | %.0f |\n",
                    layout == 0 ? "renderer's tree, depth-first, plain walk"
                                : "renderer's tree in treelets of 4 levels, plain walk",
                    nodes.size() / n, references / n, bytes / n,
                    buildSeconds + (layout == 0 ? 0.0 : regroup.seconds), coherent,
                    incoherentRate);
    }
    if (hits[0][0] != hits[1][0] || hits[0][1] != hits[1][1])
        std::printf("treelet walk hits differ: %zu/%zu vs %zu/%zu\n", hits[0][0], hits[0][1],
                    hits[1][0], hits[1][1]);
}

// One mesh (a 250k-triangle displaced sphere), its tree built on all workers with each set of
// constants; rays traced through the tree alone, on one thread, warm.
void BM_CostConstantsExperiment(benchmark::State& state) {
    TestScene scene;
    scene.name = "sphere 250k";
    scene.meshes.push_back(Sphere(250, 500, 1.0f, 0.05f, Vector()));
    scene.triangles = scene.meshes[0].indices.size() / 3;
    // This object supplies the committed mesh, its triangle records and the incoherent rays. The
    // trees under test are built separately over the same mesh, so each row traces the same rays.
    const Ours ours(scene, true);
    const PolygonMesh& mesh = *ours.set.meshes[0];
    const std::vector<IncoherentRay> incoherent = IncoherentRays(ours);
    const struct {
        const char* name;
        float objectCost;
        float emptyBonus;
    } settings[] = {{"object 20 (copy)", 20.0f, 0.8f},
                    {"object 10", 10.0f, 0.8f},
                    {"object 4", 4.0f, 0.8f},
                    {"object 1.5", 1.5f, 0.8f},
                    {"object 20, no empty bonus", 20.0f, 1.0f}};
    const Vorel::ExhaustiveSweepSplitter renderers;
    for (auto _ : state) {
        std::printf("| constants | nodes/tri | refs/tri | bytes/tri (nodes, indices, records) | "
                    "build s (all workers) | coherent rays/s | incoherent rays/s |\n");
        // Row -1 is the renderer's own splitter, the others index settings. The cast matters:
        // compared with an unsigned size, -1 would become a huge number and the loop would not run
        // at all.
        for (int row = -1; row < static_cast<int>(std::size(settings)); ++row) {
            const bool isRenderers = row < 0;
            // Constructed in every row, though row -1 does not use it; the fixed values there only
            // avoid reading settings[-1].
            const ExperimentSplitter experiment(isRenderers ? 20.0f : settings[row].objectCost,
                                                isRenderers ? 0.8f : settings[row].emptyBonus);
            const Vorel::KDTreeSplitter& splitter =
                isRenderers ? static_cast<const Vorel::KDTreeSplitter&>(renderers) : experiment;
            const char* name = isRenderers ? "renderer's sweep (20, 0.8)" : settings[row].name;
            Vorel::KDTree<PolygonMesh> tree(&mesh);
            const BuildTime build = TimeBuild([&] { tree.Build(splitter, &Vorel::Team::Get()); });
            double references = 0;
            for (const Vorel::KDTreeNode& node : tree.GetNodes())
                if (node.IsLeaf())
                    references += node.ObjectCount();
            // Sizes are used here, not capacities as in TracingBytes, with 8 bytes per node, 4 per
            // index and 48 per record. The records are the same in every row, so differences come
            // from nodes and indices alone.
            const double bytes = tree.GetNodes().size() * 8.0 +
                                 tree.GetObjectIndices().size() * 4.0 +
                                 mesh.GetTriangleRecords().size() * 48.0;
            double coherent = 0, incoherentRate = 0;
            for (int pass = 0; pass < 2; ++pass) {
                const auto start = std::chrono::steady_clock::now();
                for (int y = 0; y < ImageSize; y += 2)
                    for (int x = 0; x < ImageSize; x += 2) {
                        Point o;
                        Vector d[4];
                        CameraRay(x, y, ImageSize, o, d[0]);
                        CameraRay(x + 1, y, ImageSize, o, d[1]);
                        CameraRay(x, y + 1, ImageSize, o, d[2]);
                        CameraRay(x + 1, y + 1, ImageSize, o, d[3]);
                        BenchRay r0(o, d[0], nullptr), r1(o, d[1], nullptr),
                            r2(o, d[2], nullptr), r3(o, d[3], nullptr);
                        Vorel::RayQuad packet(&r0, &r1, &r2, &r3, true);
                        // The tree is asked directly, without going through the mesh, so the row's
                        // own tree is traced and not the one the mesh built for itself.
                        benchmark::DoNotOptimize(tree.Intersect(packet));
                    }
                coherent = ImageSize * ImageSize / Seconds(start);
                const auto again = std::chrono::steady_clock::now();
                for (const IncoherentRay& r : incoherent) {
                    BenchRay ray(r.origin, r.direction, nullptr);
                    ray.nearDistance = 1e-4f;
                    benchmark::DoNotOptimize(tree.Intersect(ray));
                }
                incoherentRate = incoherent.size() / Seconds(again);
            }
            const double n = static_cast<double>(scene.triangles);
            std::printf("| %s | %.2f | %.2f | %.1f | %.2f | %.0f | %.0f |\n", name,
                        tree.GetNodes().size() / n, references / n, bytes / n, build.seconds,
                        coherent, incoherentRate);
            // Only the renderer's tree is regrouped, and it must happen here, as the tree ends
            // with this turn of the loop.
            if (isRenderers)
                TreeletRows(scene, mesh, tree, build.seconds, bytes, references, incoherent);
        }
    }
}
BENCHMARK(BM_CostConstantsExperiment)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
