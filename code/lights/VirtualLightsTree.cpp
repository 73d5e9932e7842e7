#include "lights/VirtualLightsTree.h"

#include "core/Float4.h"
#include "core/Globals.h"
#include "core/RandomGeneratorMersenne.h"
#include "core/ThreadRandomGen.h"
#include "lights/GIKDTree.h"
#include "scene/Photon.h"
#include "scene/Photons.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <queue>
#include <unordered_map>

namespace Vorel {

namespace {

constexpr std::size_t MaxRepresentatives = 16;

PointBox EmptyBox() {
    PointBox box(Point(0, 0, 0));
    box.min = Point(FLT_MAX, FLT_MAX, FLT_MAX);
    box.max = Point(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    return box;
}

using PairingTree = GIKDTree<VirtualLightsTreeNode, VirtualLightsTreeNode, LightNodeSetData,
                             VirtualLightsTree::DistanceFunctor>;

struct LightPair {
    VirtualLightsTreeNode* a;
    VirtualLightsTreeNode* b;
    float distance;
    bool operator>(const LightPair& other) const { return distance > other.distance; }
};

using PairQueue = std::priority_queue<LightPair, std::vector<LightPair>, std::greater<LightPair>>;

void PushClosest(const PairingTree& tree, VirtualLightsTreeNode& node, PairQueue& queue) {
    float best = FLT_MAX;
    if (const VirtualLightsTreeNode* closest = tree.FindClosest(node, best))
        queue.push({&node, const_cast<VirtualLightsTreeNode*>(closest), best});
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

LightNodeSetData::LightNodeSetData()
    : box(EmptyBox()), minIntensity(FLT_MAX), cone(LightCone::emptyCone) {}

LightNodeSetData::LightNodeSetData(const PointBox& boxOfSet, float intensity,
                                   const LightCone& coneOfSet)
    : box(boxOfSet), minIntensity(intensity), cone(coneOfSet) {}

LightNodeSetData LightNodeSetData::operator+(const LightNodeSetData& other) const {
    LightNodeSetData sum;
    sum.box.min = Min(box.min, other.box.min);
    sum.box.max = Max(box.max, other.box.max);
    sum.minIntensity = std::min(minIntensity, other.minIntensity);
    sum.cone = cone.unite(other.cone);
    return sum;
}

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

void VirtualLightsTreeNode::SelectRepresentatives(bool banding, RandomNumberGenerator& gen) {
    representatives = WeightedDistributionSet<const GILight>();
    if (banding || IsLeaf()) {
        representatives.Add(&light, Intensity(light.photon->colour));
        representatives.NormaliseOrEven();
        return;
    }
    representatives = WeightedDistributionSet<const GILight>::SelectFrom(
        first->representatives, second->representatives, MaxRepresentatives, gen);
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

float VirtualLightsTree::DistanceFunctor::Distance(const VirtualLightsTreeNode& q,
                                                   const VirtualLightsTreeNode& e) const {
    const Colour& a = q.light.colour;
    const Colour& b = e.light.colour;
    const float intensity = (a.r + a.g + a.b + b.r + b.g + b.b) * b.a / 3.0f;
    const float size = (q.box + e.box).GetDiagonalLength();
    const float phi = q.cone.unite(e.cone).halfAngle;
    return Apply(intensity, size, std::cos(phi));
}

float VirtualLightsTree::DistanceFunctor::LowerBound(const VirtualLightsTreeNode& q,
                                                     const LightNodeSetData& set) const {
    const float size = q.box.GetMaxMinDistance(set.box);
    const float delta = q.cone.difference(set.cone);
    return Apply(q.GetIntensity() + set.minIntensity, size, std::cos(delta));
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
    std::vector<VirtualLightsTreeNode> nodes;
    // A tree of N leaves has 2N - 1 nodes: with this room node pointers never move.
    nodes.reserve(2 * photons.size());
    for (const Photon* photon : photons)
        nodes.emplace_back(*photon);

    const DistanceFunctor functor(sceneDiagonalLength * sceneDiagonalLength);
    std::vector<const VirtualLightsTreeNode*> leaves;
    leaves.reserve(nodes.size());
    for (const VirtualLightsTreeNode& leaf : nodes)
        leaves.push_back(&leaf);
    PairingTree tree(leaves, functor);
    RandomNumberGenerator& generator = GetThreadRandomGen();

    PairQueue queue;
    for (VirtualLightsTreeNode& leaf : nodes) {
        if (Globals::isAborted)
            return;
        PushClosest(tree, leaf, queue);
    }

    VirtualLightsTreeNode* latest = nullptr;
    while (!queue.empty()) {
        if (Globals::isAborted)
            return;
        const LightPair pair = queue.top();
        queue.pop();
        if (pair.a->merged)
            continue;
        if (pair.b->merged) {
            PushClosest(tree, *pair.a, queue);
            continue;
        }
        VirtualLightsTreeNode* first = nullptr;
        VirtualLightsTreeNode* second = nullptr;
        ChooseRandomNodes(*pair.a, *pair.b, first, second, generator);
        nodes.emplace_back(*first, *second);
        VirtualLightsTreeNode& made = nodes.back();
        first->merged = true;
        second->merged = true;
        tree.Delete(*second);
        tree.Update(*first, made);
        PushClosest(tree, made, queue);
        latest = &made;
    }

    if (!latest && nodes.size() == 1)
        latest = &nodes.front();
    nodes_ = std::move(nodes);
    root_ = latest;
    // Children precede their parents in the vector: one pass in order selects bottom-up, without
    // a recursion as deep as the tree.
    const bool banding = Globals::giBanding;
    for (VirtualLightsTreeNode& node : nodes_)
        node.SelectRepresentatives(banding, generator);
    BuildCutData();
}

void VirtualLightsTree::BuildCutData() {
    const std::size_t count = nodes_.size();
    cutNodes_.assign(count, CutNode());
    cutLeafOf_.assign(count, NoNode);
    cutLeaves_.clear();
    cutRepresentativesBegin_.assign(count + 1, 0);
    cutRepresentatives_.clear();
    // Children precede their parents, and a merged node's photon is its first child's.
    for (std::uint32_t i = 0; i < count; ++i) {
        const VirtualLightsTreeNode& node = nodes_[i];
        CutNode& cut = cutNodes_[i];
        cut.box = node.box;
        cut.intensity = node.GetIntensity();
        cut.halfAngle = node.cone.halfAngle;
        cut.rotation = ConeRotation::Of(node.cone);
        if (node.IsLeaf()) {
            cutLeafOf_[i] = std::uint32_t(cutLeaves_.size());
            cutLeaves_.push_back({node.light.photon->position, node.light.photon->normal});
        } else {
            cut.first = GetIndex(*node.first);
            cut.second = GetIndex(*node.second);
            cutLeafOf_[i] = cutLeafOf_[cut.first];
        }
    }
    // Every representative is the light of some node: a leaf's, or with banding the node's own.
    std::unordered_map<const GILight*, std::uint32_t> nodeOfLight;
    nodeOfLight.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        nodeOfLight.emplace(&nodes_[i].light, i);
    for (std::uint32_t i = 0; i < count; ++i) {
        cutRepresentativesBegin_[i] = std::uint32_t(cutRepresentatives_.size());
        for (const auto& entry : nodes_[i].representatives.entries()) {
            const std::uint32_t light = nodeOfLight.at(entry.object);
            cutRepresentatives_.push_back({entry.cumulative, light, cutLeafOf_[light]});
        }
    }
    cutRepresentativesBegin_[count] = std::uint32_t(cutRepresentatives_.size());
}

const VirtualLightsTree::CutRepresentative&
VirtualLightsTree::DrawRepresentative(std::uint32_t node, float u) const {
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
