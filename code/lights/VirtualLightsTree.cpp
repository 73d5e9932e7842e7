#include "lights/VirtualLightsTree.h"

#include "core/Float4.h"
#include "core/HugePages.h"
#include "core/Globals.h"
#include "core/Parallel.h"
#include "core/RandomStream.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/ThreadRandomGen.h"
#include "scene/Photon.h"
#include "scene/Photons.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cassert>
#include <type_traits>
#include <utility>

namespace Vorel {

namespace {

constexpr std::size_t MaxRepresentatives = 16;

PointBox EmptyBox() {
    PointBox box(Point(0, 0, 0));
    box.min = Point(FLT_MAX, FLT_MAX, FLT_MAX);
    box.max = Point(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    return box;
}

// Marks the draws of the tree's build among the tasks that key random streams: which child of a
// merge gives its photon, and each node's representatives.
constexpr std::uint32_t MergeStreams = 0x564c0001u;
constexpr std::uint32_t RepresentativeStreams = 0x564c0002u;

// Each cluster looks for its nearest among this many clusters on either side of it in the
// order of the sort key (Meister and Bittner's PLOC uses 16 to 25 for ray-tracing trees).
constexpr std::size_t SearchRadius = 16;
// Clusters a job of the parallel loops takes at once.
constexpr std::size_t ClustersPerJob = 512;

// The side of a cell of the Morton grid, 2^20 cells to an axis.
constexpr float MortonCells = 1048576.0f;

std::uint64_t SpreadBits(std::uint64_t v) {
    v &= 0xfffff;
    v = (v | v << 32) & 0x1f00000000ffffull;
    v = (v | v << 16) & 0x1f0000ff0000ffull;
    v = (v | v << 8) & 0x100f00f00f00f00full;
    v = (v | v << 4) & 0x10c30c30c30c30c3ull;
    v = (v | v << 2) & 0x1249249249249249ull;
    return v;
}

// The sort key of a photon: first the axis and sign its normal leans to most, since the metric
// weighs a right angle between normals like the scene's whole diagonal; then the Morton code of
// its position in box. A cluster's nearest thus lies near it in this order.
std::uint64_t SortKey(const Photon& photon, const PointBox& box) {
    const Normal& n = photon.normal;
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    std::uint64_t side = 6;
    if (ax > 0 || ay > 0 || az > 0) {
        const int axis = ax >= ay && ax >= az ? 0 : (ay >= az ? 1 : 2);
        side = std::uint64_t(2 * axis + (n[axis] < 0));
    }
    std::uint64_t code = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const float extent = box.max[axis] - box.min[axis];
        const float t = extent > 0 ? (photon.position[axis] - box.min[axis]) / extent : 0.0f;
        const auto cell = std::uint64_t(std::clamp(t * MortonCells, 0.0f, MortonCells - 1));
        code |= SpreadBits(cell) << (2 - axis);
    }
    return side << 60 | code;
}

// What the search reads of a cluster, packed in the order of the round.
struct Cluster {
    Point min, max;
    LightCone cone;
    float intensity;
};

// The pair metric; symmetric, and each pair is weighed once a round.
float PairDistance(const Cluster& a, const Cluster& b, float c) {
    const float dx = std::max(a.max.x, b.max.x) - std::min(a.min.x, b.min.x);
    const float dy = std::max(a.max.y, b.max.y) - std::min(a.min.y, b.min.y);
    const float dz = std::max(a.max.z, b.max.z) - std::min(a.min.z, b.min.z);
    const float phi = a.cone.UnitedHalfAngle(b.cone);
    // Most pairs lie on one wall, with one normal.
    const float bend = phi == 0.0f ? 0.0f : 1.0f - std::cos(phi);
    return (a.intensity + b.intensity + 1.0f) * (dx * dx + dy * dy + dz * dz + c * bend * bend);
}

std::size_t JobCount(std::size_t count) {
    return (count + ClustersPerJob - 1) / ClustersPerJob;
}

// Runs fn(first, last) over [0, count) in jobs of ClustersPerJob on the worker team. Jobs are
// taken as workers come free: a machine that other work keeps busy slows some workers more than
// others, and what a job does depends on its range alone.
template <class Fn> void ForJobs(std::size_t count, const Fn& fn) {
    ParallelForDynamic(0, JobCount(count), 1, [&](unsigned long job) {
        const std::size_t first = job * ClustersPerJob;
        fn(first, std::min(count, first + ClustersPerJob));
    });
}

Cluster Pack(const VirtualLightsTreeNode& node) {
    return {node.box.min, node.box.max, node.cone, node.GetIntensity()};
}

// Room for count plain entries, mapped on the team and left unset: a vector would clear them,
// and take each page's fault, on one thread.
template <class T> TeamArray<T> Scratch(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    TeamArray<T> values;
    values.Allocate(count);
    values.Grow(count);
    return values;
}

// A leaf with its sort key; no two are equal.
struct Keyed {
    std::uint64_t key;
    std::uint32_t leaf;
    bool operator<(const Keyed& other) const {
        return key < other.key || (key == other.key && leaf < other.leaf);
    }
};

// Sorts distinct values: runs of them on the team, then pairs of runs merged on the team until
// one is left. Distinct values have one order, whatever the runs.
template <class T> void SortOnTeam(TeamArray<T>& values) {
    constexpr std::size_t Runs = 16;
    const std::size_t count = values.size();
    const auto bound = [count](std::size_t run) { return count * run / Runs; };
    ParallelForDynamic(0, Runs, 1, [&](unsigned long run) {
        std::sort(values.begin() + bound(run), values.begin() + bound(run + 1));
    });
    TeamArray<T> merged = Scratch<T>(count);
    for (std::size_t width = 1; width < Runs; width *= 2) {
        ParallelForDynamic(0, Runs / (2 * width), 1, [&](unsigned long pair) {
            const std::size_t first = bound(2 * width * pair);
            const std::size_t middle = bound(2 * width * pair + width);
            const std::size_t last = bound(2 * width * (pair + 1));
            std::merge(values.begin() + first, values.begin() + middle,
                       values.begin() + middle, values.begin() + last, merged.begin() + first);
        });
        std::swap(values, merged);
    }
}

// v rotated by angle about the unit axis k (Rodrigues).
Vector Rotated(const Vector& v, const Vector& k, float cosine, float sine) {
    return v * cosine + Cross(k, v) * sine + k * (Dot(k, v) * (1.0f - cosine));
}

float SmallerSquare(float low, float high, bool spansZero) {
    if (spansZero)
        return 0.0f;
    return std::min(low * low, high * high);
}

} // namespace

VirtualLightsTreeNode::VirtualLightsTreeNode(const Photon& photon)
    : light(photon, photon.colour), box(photon.position), cone(photon.normal) {}

VirtualLightsTreeNode::VirtualLightsTreeNode(VirtualLightsTreeNode& f, VirtualLightsTreeNode& s)
    : first(&f), second(&s),
      light(*f.light.photon,
            Colour(f.light.colour.r + s.light.colour.r, f.light.colour.g + s.light.colour.g,
                   f.light.colour.b + s.light.colour.b, f.light.colour.a)),
      box(f.box + s.box), cone(f.cone.unite(s.cone)), photonCount(f.photonCount + s.photonCount) {
}

const GILight& VirtualLightsTreeNode::GetRepresentativeLight() const {
    return GetRepresentativeLight(GetThreadRandomGen());
}

const GILight& VirtualLightsTreeNode::GetRepresentativeLight(RandomNumberGenerator& gen) const {
    if (representatives.empty())
        return light;
    float range = 0.0f;
    return *representatives.GetObjectAndRange(float(gen.getScalar()), range);
}

ConeRotation ConeRotation::Of(const LightCone& cone) {
    ConeRotation rotation;
    const Vector& axis = cone.axis;
    // A full cone holds every direction; a zero axis (a photon without a normal) says nothing.
    if (cone.IsFull() || (axis.x == 0 && axis.y == 0 && axis.z == 0))
        return rotation;
    if (axis.x == 0 && axis.y == 0 && axis.z == 1) {
        rotation.kind = Kind::None;
        return rotation;
    }
    rotation.kind = Kind::Rotate;
    rotation.axis = Vector(1, 0, 0);
    rotation.cosine = -1.0f;
    if (!(axis.x == 0 && axis.y == 0 && axis.z == -1)) {
        rotation.axis = Normalize(Cross(axis, Vector(0, 0, 1)));
        const float angle = std::acos(std::clamp(axis.z, -1.0f, 1.0f));
        rotation.cosine = std::cos(angle);
        rotation.sine = std::sin(angle);
    }
    return rotation;
}

void RotatedCornerBoundsScalar(const Vector& low, const Vector& high,
                               const ConeRotation& rotation, Vector& lo, Vector& hi) {
    lo = Vector(FLT_MAX, FLT_MAX, FLT_MAX);
    hi = Vector(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int corner = 0; corner < 8; ++corner) {
        const Vector v((corner & 1) ? high.x : low.x, (corner & 2) ? high.y : low.y,
                       (corner & 4) ? high.z : low.z);
        const Vector r = Rotated(v, rotation.axis, rotation.cosine, rotation.sine);
        lo = Vector(std::min(lo.x, r.x), std::min(lo.y, r.y), std::min(lo.z, r.z));
        hi = Vector(std::max(hi.x, r.x), std::max(hi.y, r.y), std::max(hi.z, r.z));
    }
}

void RotatedCornerBounds(const Vector& low, const Vector& high, const ConeRotation& rotation,
                         Vector& lo, Vector& hi) {
    const Float4 kx(rotation.axis.x), ky(rotation.axis.y), kz(rotation.axis.z);
    const Float4 cosine(rotation.cosine), sine(rotation.sine), rest(1.0f - rotation.cosine);
    // Lanes are the corners with z low, then with z high: bit 0 picks x, bit 1 picks y.
    const Float4 vx(low.x, high.x, low.x, high.x);
    const Float4 vy(low.y, low.y, high.y, high.y);
    Float4 loX(FLT_MAX), loY(FLT_MAX), loZ(FLT_MAX);
    Float4 hiX(-FLT_MAX), hiY(-FLT_MAX), hiZ(-FLT_MAX);
    for (const float z : {low.z, high.z}) {
        const Float4 vz(z);
        // Rotated, lane by lane: the same operations in the same order.
        const Float4 crossX = ky * vz - kz * vy;
        const Float4 crossY = kz * vx - kx * vz;
        const Float4 crossZ = kx * vy - ky * vx;
        const Float4 along = (kx * vx + ky * vy + kz * vz) * rest;
        const Float4 rx = vx * cosine + crossX * sine + kx * along;
        const Float4 ry = vy * cosine + crossY * sine + ky * along;
        const Float4 rz = vz * cosine + crossZ * sine + kz * along;
        // Min(r, lo) keeps lo when r is NaN, as std::min(lo, r) does.
        loX = Min(rx, loX);
        loY = Min(ry, loY);
        loZ = Min(rz, loZ);
        hiX = Max(rx, hiX);
        hiY = Max(ry, hiY);
        hiZ = Max(rz, hiZ);
    }
    // The accumulators never hold a NaN, so the order in which lanes meet changes no value.
    lo = Vector(LowestLane(loX), LowestLane(loY), LowestLane(loZ));
    hi = Vector(HighestLane(hiX), HighestLane(hiY), HighestLane(hiZ));
}

float UpperBoundCosine(const PointBox& box, const ConeRotation& rotation, float halfAngle,
                       const Point& p) {
    if (rotation.kind == ConeRotation::Kind::AnyDirection)
        return 1.0f;
    const Vector low = p - box.max;
    const Vector high = p - box.min;

    Vector lo = low, hi = high;
    if (rotation.kind == ConeRotation::Kind::Rotate)
        RotatedCornerBounds(low, high, rotation, lo, hi);

    const float z = hi.z;
    float X, Y;
    if (z >= 0.0f) {
        // A range that spans 0 holds a vector with no sideways part on that axis.
        X = SmallerSquare(lo.x, hi.x, lo.x <= 0.0f && hi.x >= 0.0f);
        Y = SmallerSquare(lo.y, hi.y, lo.y <= 0.0f && hi.y >= 0.0f);
    } else {
        X = std::max(lo.x * lo.x, hi.x * hi.x);
        Y = std::max(lo.y * lo.y, hi.y * hi.y);
    }
    const float length = std::sqrt(z * z + X + Y);
    if (!(length > 0.0f))
        return 1.0f;
    const float angle = std::acos(std::clamp(z / length, -1.0f, 1.0f));
    if (angle <= halfAngle)
        return 1.0f;
    return std::cos(angle - halfAngle);
}

float UpperBoundRadiance(const PointBox& box, const ConeRotation& rotation, float halfAngle,
                         float intensity, const Point& p) {
    const float d = box.GetDistance(p);
    if (d == 0.0f)
        return FLT_MAX;
    return intensity * UpperBoundCosine(box, rotation, halfAngle, p) / (d * d);
}

float VirtualLightsTreeNode::GetUpperBoundCosine(const Point& p) const {
    return UpperBoundCosine(box, ConeRotation::Of(cone), cone.halfAngle, p);
}

float VirtualLightsTreeNode::GetUpperBoundRadiance(const Point& p) const {
    return UpperBoundRadiance(box, ConeRotation::Of(cone), cone.halfAngle, GetIntensity(), p);
}

std::size_t VirtualLightsTreeNode::RepresentativeRoom(bool banding) const {
    if (banding || IsLeaf())
        return 1;
    return std::min(MaxRepresentatives,
                    first->representatives.size() + second->representatives.size());
}

void VirtualLightsTreeNode::SelectRepresentatives(bool banding, RandomNumberGenerator& gen,
                                                  RepresentativeSet::Entry* place) {
    if (banding || IsLeaf()) {
        place[0] = {1.0f, &light};
        representatives = RepresentativeSet(place, 1);
        return;
    }
    // Each child's lights are drawn in proportion to the child's intensity, so that a drawn
    // representative's geometry stands for its cluster's light without bias.
    const float fi = first->GetIntensity(), si = second->GetIntensity();
    const float shareOfFirst = fi + si > 0.0f ? fi / (fi + si) : 0.5f;
    const RepresentativeSet& a = first->representatives;
    const RepresentativeSet& b = second->representatives;
    const std::size_t count = WeightedDistributionSet<const GILight>::SelectInto(
        a.entries().begin(), a.size(), b.entries().begin(), b.size(), MaxRepresentatives, gen,
        shareOfFirst, place);
    representatives = RepresentativeSet(place, count);
}

const GILight* RepresentativeSet::GetObjectAndRange(float u, float& probability) const {
    assert(count_ > 0);
    const Entry* entries = entries_;
    const std::size_t low =
        FindCumulative(count_, u, [entries](std::size_t i) { return entries[i].cumulative; });
    probability = entries[low].cumulative - (low == 0 ? 0.0f : entries[low - 1].cumulative);
    return entries[low].object;
}

void VirtualLightsTreeNode::UpdateLightColour() {
    if (IsLeaf()) {
        light.colour = light.photon->colour;
        return;
    }
    const Colour& f = first->light.colour;
    const Colour& s = second->light.colour;
    light.colour = Colour(f.r + s.r, f.g + s.g, f.b + s.b, f.a);
}

void VirtualLightsTree::ChooseRandomNodes(VirtualLightsTreeNode& a, VirtualLightsTreeNode& b,
                                          VirtualLightsTreeNode*& first,
                                          VirtualLightsTreeNode*& second,
                                          RandomNumberGenerator& generator) {
    const float ia = a.GetIntensity();
    const float sum = ia + b.GetIntensity();
    const double p = sum > 0.0f ? double(ia) / double(sum) : 0.5;
    if (generator.getBool(p)) {
        first = &a;
        second = &b;
    } else {
        first = &b;
        second = &a;
    }
}

std::size_t VirtualLightsTree::GetLeafCount() const {
    return root_ ? root_->photonCount : 0;
}

void VirtualLightsTree::BuildHierarchy(float sceneDiagonalLength) {
    if (!photons_ || photons_->empty())
        return;
    const std::vector<Photon*>& photons = photons_->GetPhotons();
    const std::size_t count = photons.size();
    // A tree of N leaves has 2N - 1 nodes: with this room node pointers never move.
    TeamArray<VirtualLightsTreeNode> nodes;
    nodes.Allocate(2 * count - 1);
    TeamArray<std::uint32_t> leafOf;
    leafOf.Allocate(2 * count - 1);

    const std::uint32_t seed = GetRandomStreamSeed();
    const std::uint64_t mergeStreams = RandomStream::DomainKey(seed, MergeStreams);
    const std::uint64_t representativeStreams = RandomStream::DomainKey(seed, RepresentativeStreams);
    const bool banding = Globals::giBanding;
    const auto selectRepresentatives = [&](std::size_t i, RepresentativeSet::Entry* place) {
        RandomStream stream(RandomStream::TaskKey(representativeStreams, i));
        nodes[i].SelectRepresentatives(banding, stream, place);
    };
    std::vector<TeamArray<RepresentativeSet::Entry>> tables;

    // The leaves with their sets, and the box of each job's leaves for the sort keys.
    std::vector<PointBox> jobBounds(JobCount(count), EmptyBox());
    tables.push_back(Scratch<RepresentativeSet::Entry>(count));
    ForJobs(count, [&](std::size_t first, std::size_t last) {
        PointBox& bounds = jobBounds[first / ClustersPerJob];
        for (std::size_t i = first; i < last; ++i) {
            new (nodes.Place(i)) VirtualLightsTreeNode(*photons[i]);
            selectRepresentatives(i, &tables[0][i]);
            *leafOf.Place(i) = std::uint32_t(i);
            bounds = bounds + photons[i]->position;
        }
    });
    nodes.Grow(count);
    leafOf.Grow(count);

    // The leaves in the order of their sort keys; equal keys keep the store's order.
    PointBox bounds = EmptyBox();
    for (const PointBox& box : jobBounds)
        bounds = bounds + box;
    TeamArray<std::uint32_t> clusters = Scratch<std::uint32_t>(count);
    TeamArray<Cluster> packed = Scratch<Cluster>(count);
    {
        TeamArray<Keyed> keyed = Scratch<Keyed>(count);
        ForJobs(count, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i)
                keyed[i] = {SortKey(*photons[i], bounds), std::uint32_t(i)};
        });
        SortOnTeam(keyed);
        ForJobs(count, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                clusters[i] = keyed[i].leaf;
                packed[i] = Pack(nodes[clusters[i]]);
            }
        });
    }

    const float c = sceneDiagonalLength * sceneDiagonalLength;
    // The round's clusters are the first m of clusters and packed.
    std::size_t m = count;
    TeamArray<float> forward = Scratch<float>(count * SearchRadius);
    TeamArray<std::uint32_t> nearest = Scratch<std::uint32_t>(count);
    TeamArray<std::uint32_t> next = Scratch<std::uint32_t>(count);
    TeamArray<Cluster> nextPacked = Scratch<Cluster>(count);
    // Per job of a round: the nodes it makes and the clusters it passes on, then where its
    // first of each goes.
    std::vector<std::size_t> jobMakes, jobOuts;
    while (m > 1) {
        if (Globals::isAborted)
            return;
        // forward[i * SearchRadius + k - 1]: the distance from cluster i to cluster i + k.
        ForJobs(m, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                float* out = &forward[i * SearchRadius];
                for (std::size_t k = 1; k <= SearchRadius; ++k)
                    out[k - 1] = i + k < m ? PairDistance(packed[i], packed[i + k], c) : FLT_MAX;
            }
        });
        // Each cluster's nearest within the window, ties to the earlier: what a cluster finds
        // depends on the clusters alone, never on the team.
        ForJobs(m, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) {
                float best = FLT_MAX;
                std::size_t found = i == 0 ? 1 : i - 1;
                for (std::size_t j = i > SearchRadius ? i - SearchRadius : 0; j < i; ++j) {
                    const float d = forward[j * SearchRadius + (i - j - 1)];
                    if (d < best) {
                        best = d;
                        found = j;
                    }
                }
                for (std::size_t k = 1; k <= SearchRadius && i + k < m; ++k) {
                    const float d = forward[i * SearchRadius + k - 1];
                    if (d < best) {
                        best = d;
                        found = i + k;
                    }
                }
                nearest[i] = std::uint32_t(found);
            }
        });
        // Pairs that are each other's nearest merge, in the order of the earlier of the two;
        // the merged cluster takes that one's place in the order. Counted first, so that every
        // job knows where its nodes and clusters go.
        const std::size_t jobs = JobCount(m);
        jobMakes.assign(jobs + 1, 0);
        jobOuts.assign(jobs + 1, 0);
        const auto countMerges = [&] {
            ForJobs(m, [&](std::size_t first, std::size_t last) {
                std::size_t makes = 0, outs = 0;
                for (std::size_t i = first; i < last; ++i) {
                    const std::size_t j = nearest[i];
                    const bool isMutual = nearest[j] == i;
                    makes += isMutual && i < j;
                    outs += !isMutual || i < j;
                }
                jobMakes[first / ClustersPerJob + 1] = makes;
                jobOuts[first / ClustersPerJob + 1] = outs;
            });
            for (std::size_t job = 0; job < jobs; ++job) {
                jobMakes[job + 1] += jobMakes[job];
                jobOuts[job + 1] += jobOuts[job];
            }
        };
        countMerges();
        // With finite distances the nearest pair of all is always mutual; distances that are
        // all infinite or NaN must still end the build.
        if (jobMakes[jobs] == 0) {
            nearest[0] = 1;
            nearest[1] = 0;
            countMerges();
        }
        const std::size_t madeFrom = nodes.size();
        ForJobs(m, [&](std::size_t first, std::size_t last) {
            std::size_t made = madeFrom + jobMakes[first / ClustersPerJob];
            std::size_t out = jobOuts[first / ClustersPerJob];
            for (std::size_t i = first; i < last; ++i) {
                const std::size_t j = nearest[i];
                if (nearest[j] != i) {
                    next[out] = clusters[i];
                    nextPacked[out++] = packed[i];
                    continue;
                }
                if (j < i)
                    continue;
                VirtualLightsTreeNode& a = nodes[clusters[i]];
                VirtualLightsTreeNode& b = nodes[clusters[j]];
                RandomStream stream(RandomStream::TaskKey(mergeStreams, made));
                VirtualLightsTreeNode* firstChild = nullptr;
                VirtualLightsTreeNode* secondChild = nullptr;
                ChooseRandomNodes(a, b, firstChild, secondChild, stream);
                const VirtualLightsTreeNode& node =
                    *new (nodes.Place(made)) VirtualLightsTreeNode(*firstChild, *secondChild);
                firstChild->merged = true;
                secondChild->merged = true;
                *leafOf.Place(made) = leafOf[std::size_t(firstChild - nodes.data())];
                next[out] = std::uint32_t(made++);
                nextPacked[out++] = Pack(node);
            }
        });
        nodes.Grow(madeFrom + jobMakes[jobs]);
        leafOf.Grow(nodes.size());
        // The sets of this round's nodes (whose children were made in earlier rounds) go to a
        // table of their own, each job's after those of the jobs before it.
        const std::size_t made = nodes.size() - madeFrom;
        std::vector<std::size_t> jobRoom(JobCount(made) + 1, 0);
        ForJobs(made, [&](std::size_t first, std::size_t last) {
            std::size_t room = 0;
            for (std::size_t i = first; i < last; ++i)
                room += nodes[madeFrom + i].RepresentativeRoom(banding);
            jobRoom[first / ClustersPerJob + 1] = room;
        });
        for (std::size_t job = 0; job + 1 < jobRoom.size(); ++job)
            jobRoom[job + 1] += jobRoom[job];
        tables.push_back(Scratch<RepresentativeSet::Entry>(jobRoom.back()));
        RepresentativeSet::Entry* const table = tables.back().data();
        ForJobs(made, [&](std::size_t first, std::size_t last) {
            RepresentativeSet::Entry* place = table + jobRoom[first / ClustersPerJob];
            for (std::size_t i = madeFrom + first; i < madeFrom + last; ++i) {
                const std::size_t room = nodes[i].RepresentativeRoom(banding);
                selectRepresentatives(i, place);
                place += room;
            }
        });
        std::swap(clusters, next);
        std::swap(packed, nextPacked);
        m = jobOuts[jobs];
    }

    nodes_ = std::move(nodes);
    representativeTables_ = std::move(tables);
    root_ = &nodes_[clusters[0]];
    BuildCutData(std::move(leafOf));
}

void VirtualLightsTree::BuildCutData(TeamArray<std::uint32_t> leafOf) {
    const std::size_t count = nodes_.size();
    cutLeafOf_ = std::move(leafOf);
    // Leaves come first, (N + 1) / 2 of a tree's N nodes; each job's representatives follow
    // those of the jobs before it.
    const std::size_t leaves = (count + 1) / 2;
    std::vector<std::uint32_t> jobBegin(JobCount(count) + 1, 0);
    ForJobs(count, [&](std::size_t first, std::size_t last) {
        std::uint32_t sum = 0;
        for (std::size_t i = first; i < last; ++i)
            sum += std::uint32_t(nodes_[i].representatives.size());
        jobBegin[first / ClustersPerJob + 1] = sum;
    });
    for (std::size_t job = 0; job + 1 < jobBegin.size(); ++job)
        jobBegin[job + 1] += jobBegin[job];
    cutNodes_.Allocate(count);
    cutLeaves_.Allocate(leaves);
    cutRepresentativesBegin_.Allocate(count + 1);
    cutRepresentatives_.Allocate(jobBegin.back());
    // Every representative is the light of some node (a leaf's, or with banding the node's
    // own), and a node's light lies at a fixed place in it.
    const char* firstLight = reinterpret_cast<const char*>(&nodes_.front().light);
    const auto nodeOfLight = [firstLight](const GILight* light) {
        return std::uint32_t(std::size_t(reinterpret_cast<const char*>(light) - firstLight) /
                             sizeof(VirtualLightsTreeNode));
    };
    ForJobs(count, [&](std::size_t first, std::size_t last) {
        std::uint32_t begin = jobBegin[first / ClustersPerJob];
        for (std::size_t i = first; i < last; ++i) {
            const VirtualLightsTreeNode& node = nodes_[i];
            // DrawRepresentative answers a leaf without its set.
            assert(!node.IsLeaf() || (i < leaves && node.representatives.size() == 1 &&
                                      node.representatives.entries()[0].cumulative == 1.0f &&
                                      node.representatives.entries()[0].object == &node.light &&
                                      cutLeafOf_[i] == i));
            CutNode& cut = *new (cutNodes_.Place(i)) CutNode();
            cut.box = node.box;
            cut.intensity = node.GetIntensity();
            cut.halfAngle = node.cone.halfAngle;
            cut.rotation = ConeRotation::Of(node.cone);
            if (node.IsLeaf()) {
                *cutLeaves_.Place(i) = {node.light.photon->position, node.light.photon->normal};
            } else {
                cut.first = GetIndex(*node.first);
                cut.second = GetIndex(*node.second);
            }
            *cutRepresentativesBegin_.Place(i) = begin;
            for (const auto& entry : node.representatives.entries()) {
                const std::uint32_t light = nodeOfLight(entry.object);
                assert(light < count && &nodes_[light].light == entry.object);
                *cutRepresentatives_.Place(begin++) = {entry.cumulative, light, cutLeafOf_[light]};
            }
        }
    });
    *cutRepresentativesBegin_.Place(count) = jobBegin.back();
    cutNodes_.Grow(count);
    cutLeaves_.Grow(leaves);
    cutRepresentativesBegin_.Grow(count + 1);
    cutRepresentatives_.Grow(jobBegin.back());
}

const VirtualLightsTree::CutRepresentative&
VirtualLightsTree::DrawFromSet(std::uint32_t node, float u) const {
    const std::uint32_t begin = cutRepresentativesBegin_[node];
    const CutRepresentative* set = cutRepresentatives_.data() + begin;
    const std::size_t index = FindCumulative(cutRepresentativesBegin_[node + 1] - begin, u,
                                             [set](std::size_t i) { return set[i].cumulative; });
    return set[index];
}

std::size_t VirtualLightsTree::GetCutDataBytes() const {
    return cutNodes_.capacity() * sizeof(CutNode) + cutLeafOf_.capacity() * sizeof(std::uint32_t) +
           cutLeaves_.capacity() * sizeof(CutLeaf) +
           cutRepresentativesBegin_.capacity() * sizeof(std::uint32_t) +
           cutRepresentatives_.capacity() * sizeof(CutRepresentative);
}

void VirtualLightsTree::UpdateColours() {
    for (VirtualLightsTreeNode& node : nodes_)
        node.UpdateLightColour();
    for (std::size_t i = 0; i < cutNodes_.size(); ++i)
        cutNodes_[i].intensity = nodes_[i].GetIntensity();
}

} // namespace Vorel
