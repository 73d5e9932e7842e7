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
// A round of fewer clusters runs on the calling thread: the team's wake-up and wait for its two
// loops cost more than the round's work. Over the photons of 100,000 paths (GIBench,
// BuildHierarchy) that is the last 43 of 64 rounds, about 1 % of the work.
constexpr std::size_t FewestClustersOnTeam = 2048;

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

// The rows of distances a job of a round weighs: from each of its clusters and of the
// SearchRadius on either side (whose nearest decide whether its own clusters merge), and from
// the SearchRadius before those.
constexpr std::size_t WindowRows = ClustersPerJob + 3 * SearchRadius;

// The nearest of clusters [from, to) among the round's m, each within its window, ties to the
// earlier, written to nearest[i - from]: what a cluster finds depends on the clusters alone,
// never on the team or the job. forward has room for WindowRows x SearchRadius distances.
// A job weighs the pairs near its ends again rather than wait for the jobs beside it.
void FindNearest(const Cluster* packed, std::size_t m, float c, std::size_t from,
                 std::size_t to, float* forward, std::uint32_t* nearest) {
    const std::size_t lo = from > SearchRadius ? from - SearchRadius : 0;
    assert(to - lo <= WindowRows);
    // forward[(y - lo) * SearchRadius + k - 1]: the distance from cluster y to cluster y + k.
    for (std::size_t y = lo; y < to; ++y) {
        float* out = forward + (y - lo) * SearchRadius;
        for (std::size_t k = 1; k <= SearchRadius; ++k)
            out[k - 1] = y + k < m ? PairDistance(packed[y], packed[y + k], c) : FLT_MAX;
    }
    for (std::size_t i = from; i < to; ++i) {
        float best = FLT_MAX;
        std::size_t found = i == 0 ? 1 : i - 1;
        for (std::size_t j = i > SearchRadius ? i - SearchRadius : 0; j < i; ++j) {
            const float d = forward[(j - lo) * SearchRadius + (i - j - 1)];
            if (d < best) {
                best = d;
                found = j;
            }
        }
        const float* ahead = forward + (i - lo) * SearchRadius;
        for (std::size_t k = 1; k <= SearchRadius && i + k < m; ++k) {
            if (ahead[k - 1] < best) {
                best = ahead[k - 1];
                found = i + k;
            }
        }
        nearest[i - from] = std::uint32_t(found);
    }
}

// What a job of a round makes: nodes, clusters passed on to the next round and room in the
// round's table of representatives; after the prefix sum, where the job's first of each goes.
struct JobCounts {
    std::size_t makes = 0;
    std::size_t outs = 0;
    std::size_t room = 0;
};

std::size_t MergedRoom(const VirtualLightsTreeNode& a, const VirtualLightsTreeNode& b,
                       bool banding) {
    if (banding)
        return 1;
    return std::min(MaxRepresentatives, a.representatives.size() + b.representatives.size());
}

std::size_t JobCount(std::size_t count) {
    return (count + ClustersPerJob - 1) / ClustersPerJob;
}

// Runs fn(first, last) over [0, count) in jobs of ClustersPerJob, on the worker team or else in
// order on the calling thread. Jobs are taken as workers come free: a machine that other work
// keeps busy slows some workers more than others, and what a job does depends on its range alone.
template <class Fn> void ForJobs(std::size_t count, bool onTeam, const Fn& fn) {
    const auto job = [&](unsigned long number) {
        const std::size_t first = number * ClustersPerJob;
        fn(first, std::min(count, first + ClustersPerJob));
    };
    if (!onTeam) {
        for (std::size_t number = 0; number < JobCount(count); ++number)
            job(number);
        return;
    }
    ParallelForDynamic(0, JobCount(count), 1, job);
}

template <class Fn> void ForJobs(std::size_t count, const Fn& fn) {
    ForJobs(count, true, fn);
}

Cluster Pack(const VirtualLightsTreeNode& node) {
    return {node.box.min, node.box.max, node.cone, node.GetIntensity()};
}

// Room for count plain entries, left unset and unmapped: the build maps its arrays together in
// one loop of the team, or writes them first on the team. A vector would clear them, and take
// each page's fault, on one thread.
template <class T> TeamArray<T> Scratch(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    TeamArray<T> values;
    values.AllocateUnmapped(count);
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

// How many entries of a precede output k of the merge of a and b (both sorted, no value in
// both): where the merge path crosses diagonal k (Odeh et al., "Merge Path - Parallel Merging
// Made Simple", IPDPS 2012).
template <class T>
std::size_t MergePathCrossing(std::size_t k, const T* a, std::size_t na, const T* b,
                              std::size_t nb) {
    std::size_t low = k > nb ? k - nb : 0;
    std::size_t high = std::min(k, na);
    while (low < high) {
        const std::size_t i = (low + high) / 2;
        if (a[i] < b[k - i - 1])
            low = i + 1;
        else
            high = i;
    }
    return low;
}

// Sorts distinct values: runs of them on the team, then pairs of runs merged until one is left,
// each merge cut along its merge path into parts of equal output, so that every pass keeps the
// team busy (the last passes of whole-run merges ran on one or two workers). Distinct values
// have one order, whatever the runs and parts. merged has room for as many values.
template <class T> void SortOnTeam(TeamArray<T>& values, TeamArray<T>& merged) {
    constexpr std::size_t Runs = 16;
    constexpr std::size_t PartsPerPass = 64;
    const std::size_t count = values.size();
    const auto bound = [count](std::size_t run) { return count * run / Runs; };
    ParallelForDynamic(0, Runs, 1, [&](unsigned long run) {
        std::sort(values.begin() + bound(run), values.begin() + bound(run + 1));
    });
    for (std::size_t width = 1; width < Runs; width *= 2) {
        const std::size_t parts = PartsPerPass / (Runs / (2 * width));
        ParallelForDynamic(0, PartsPerPass, 1, [&](unsigned long job) {
            const std::size_t pair = job / parts, part = job % parts;
            const std::size_t first = bound(2 * width * pair);
            const std::size_t middle = bound(2 * width * pair + width);
            const std::size_t last = bound(2 * width * (pair + 1));
            const T* a = values.data() + first;
            const T* b = values.data() + middle;
            const std::size_t na = middle - first, nb = last - middle;
            const std::size_t from = (na + nb) * part / parts;
            const std::size_t to = (na + nb) * (part + 1) / parts;
            const std::size_t aFrom = MergePathCrossing(from, a, na, b, nb);
            const std::size_t aTo = MergePathCrossing(to, a, na, b, nb);
            std::merge(a + aFrom, a + aTo, b + (from - aFrom), b + (to - aTo),
                       merged.begin() + first + from);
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
    nodes.AllocateUnmapped(2 * count - 1);
    TeamArray<std::uint32_t> leafOf;
    leafOf.AllocateUnmapped(2 * count - 1);
    // The nodes' representative sets: the leaves' first, then a table for each round's.
    std::vector<TeamArray<RepresentativeSet::Entry>> tables;
    tables.push_back(Scratch<RepresentativeSet::Entry>(count));
    // The sort's keys and room to merge them; then the round's clusters, the first m of
    // clusters and packed, and room for the next round's.
    TeamArray<Keyed> keyed = Scratch<Keyed>(count), keyedMerged = Scratch<Keyed>(count);
    TeamArray<std::uint32_t> clusters = Scratch<std::uint32_t>(count);
    TeamArray<std::uint32_t> nearest = Scratch<std::uint32_t>(count);
    TeamArray<std::uint32_t> next = Scratch<std::uint32_t>(count);
    TeamArray<Cluster> packed = Scratch<Cluster>(count), nextPacked = Scratch<Cluster>(count);
    MapPagesByWritingOnTeam({nodes.Storage(), leafOf.Storage(), tables[0].Storage(),
                             keyed.Storage(), keyedMerged.Storage(), clusters.Storage(),
                             nearest.Storage(), next.Storage(), packed.Storage(),
                             nextPacked.Storage()});

    const std::uint32_t seed = GetRandomStreamSeed();
    const std::uint64_t mergeStreams = RandomStream::DomainKey(seed, MergeStreams);
    const std::uint64_t representativeStreams = RandomStream::DomainKey(seed, RepresentativeStreams);
    const bool banding = Globals::giBanding;
    const auto selectRepresentatives = [&](std::size_t i, RepresentativeSet::Entry* place) {
        RandomStream stream(RandomStream::TaskKey(representativeStreams, i));
        nodes[i].SelectRepresentatives(banding, stream, place);
    };

    // The leaves with their sets, and the box of each job's leaves for the sort keys.
    std::vector<PointBox> jobBounds(JobCount(count), EmptyBox());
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
    ForJobs(count, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            keyed[i] = {SortKey(*photons[i], bounds), std::uint32_t(i)};
    });
    SortOnTeam(keyed, keyedMerged);
    ForJobs(count, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            clusters[i] = keyed[i].leaf;
            packed[i] = Pack(nodes[clusters[i]]);
        }
    });

    const float c = sceneDiagonalLength * sceneDiagonalLength;
    std::size_t m = count;
    std::vector<JobCounts> jobCounts;
    RepresentativeSet::Entry* lastRounds = nullptr;
    while (m > 1) {
        if (Globals::isAborted)
            return;
        const bool onTeam = m >= FewestClustersOnTeam;
        const std::size_t jobs = JobCount(m);
        jobCounts.assign(jobs + 1, JobCounts());
        // Pairs that are each other's nearest merge, in the order of the earlier of the two;
        // the merged cluster takes that one's place in the order. Counted first, so that every
        // job knows where its nodes, clusters and representatives go.
        ForJobs(m, onTeam, [&](std::size_t first, std::size_t last) {
            const std::size_t from = first > SearchRadius ? first - SearchRadius : 0;
            const std::size_t to = std::min(m, last + SearchRadius);
            float forward[WindowRows * SearchRadius];
            std::uint32_t near[ClustersPerJob + 2 * SearchRadius];
            FindNearest(packed.data(), m, c, from, to, forward, near);
            JobCounts counts;
            for (std::size_t i = first; i < last; ++i) {
                const std::size_t j = near[i - from];
                nearest[i] = std::uint32_t(j);
                const bool isMutual = near[j - from] == i;
                counts.outs += !isMutual || i < j;
                if (isMutual && i < j) {
                    ++counts.makes;
                    counts.room += MergedRoom(nodes[clusters[i]], nodes[clusters[j]], banding);
                }
            }
            jobCounts[first / ClustersPerJob + 1] = counts;
        });
        // With finite distances the nearest pair of all is always mutual; distances that are
        // all infinite or NaN must still end the build: the first two merge.
        if (std::all_of(jobCounts.begin(), jobCounts.end(),
                        [](const JobCounts& counts) { return counts.makes == 0; })) {
            nearest[0] = 1;
            nearest[1] = 0;
            jobCounts[1].makes = 1;
            jobCounts[1].outs -= 1;
            jobCounts[1].room = MergedRoom(nodes[clusters[0]], nodes[clusters[1]], banding);
        }
        for (std::size_t job = 0; job < jobs; ++job) {
            jobCounts[job + 1].makes += jobCounts[job].makes;
            jobCounts[job + 1].outs += jobCounts[job].outs;
            jobCounts[job + 1].room += jobCounts[job].room;
        }
        // This round's nodes, whose children were made in earlier rounds, keep their sets in a
        // table of their own, each job's after those of the jobs before it. The rounds on the
        // calling thread share one, sized for the rest of the tree's nodes, since mapping a
        // table a round took the team's wake-up each time.
        RepresentativeSet::Entry* table = nullptr;
        if (onTeam) {
            tables.push_back(Scratch<RepresentativeSet::Entry>(jobCounts[jobs].room));
            table = tables.back().data();
        } else {
            if (!lastRounds) {
                const std::size_t room = (m - 1) * (banding ? 1 : MaxRepresentatives);
                tables.emplace_back();
                tables.back().Allocate(room);
                tables.back().Grow(room);
                lastRounds = tables.back().data();
            }
            table = lastRounds;
            lastRounds += jobCounts[jobs].room;
        }
        const std::size_t madeFrom = nodes.size();
        ForJobs(m, onTeam, [&](std::size_t first, std::size_t last) {
            const JobCounts& before = jobCounts[first / ClustersPerJob];
            std::size_t made = madeFrom + before.makes;
            std::size_t out = before.outs;
            RepresentativeSet::Entry* place = table + before.room;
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
                selectRepresentatives(made, place);
                place += MergedRoom(a, b, banding);
                next[out] = std::uint32_t(made++);
                nextPacked[out++] = Pack(node);
            }
        });
        nodes.Grow(madeFrom + jobCounts[jobs].makes);
        leafOf.Grow(nodes.size());
        std::swap(clusters, next);
        std::swap(packed, nextPacked);
        m = jobCounts[jobs].outs;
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
    cutNodes_.AllocateUnmapped(count);
    cutLeaves_.AllocateUnmapped(leaves);
    cutRepresentativesBegin_.AllocateUnmapped(count + 1);
    cutRepresentatives_.AllocateUnmapped(jobBegin.back());
    MapPagesByWritingOnTeam({cutNodes_.Storage(), cutLeaves_.Storage(),
                             cutRepresentativesBegin_.Storage(), cutRepresentatives_.Storage()});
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
