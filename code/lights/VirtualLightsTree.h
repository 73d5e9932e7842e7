#pragma once

// The virtual-lights tree: every stored photon is a leaf (a virtual point light), and clusters
// are merged bottom-up, near pairs first, as in the agglomerative light tree of Walter et al.,
// "Lightcuts: a scalable approach to illumination" (SIGGRAPH 2005). The pair metric joins
// bright clusters only when they are close in space and alike in orientation:
//     (I + 1) x (D^2 + C (1 - cos phi)^2),
// I the pair's intensity, D the diagonal of the united boxes, phi the half-angle of the united
// normal cones and C the squared scene diagonal.
//
// The merges follow the parallel locally-ordered clustering (PLOC) of Meister and Bittner,
// "Parallel Locally-Ordered Clustering for Bounding Volume Hierarchy Construction" (IEEE TVCG
// 2018), itself after Walter et al., "Fast agglomerative clustering for rendering" (RT 2008):
// the leaves are sorted along a space-filling curve, and in rounds every cluster finds its
// nearest among the 16 on either side of it; pairs that are each other's nearest merge, and
// the merged cluster takes the earlier one's place. A round is two loops of the worker team:
// in the first each job finds the nearest of its clusters (weighing again the pairs near its
// ends, so that it waits for no other job) and counts the nodes it will make; in the second
// each merges its pairs where the counts say and draws the new nodes' representatives. The last
// rounds, of few clusters, run on the calling thread. What a round merges, the order of the new
// nodes and every random draw (keyed by the node's index) are fixed by the photons and the seed,
// so any team builds the same tree. The greedy nearest-pair order with a kd-tree search per
// merge built much the same clusters on one thread only, at about 8 s for the photons of
// 100,000 paths (LightCutBench, BM_BuildHierarchy).
//
// Where we differ from the papers: the sort key puts the axis the photon's normal leans to
// most before the Morton code, since the metric weighs a right angle between normals like the
// scene's whole diagonal; a cluster keeps a small set of representative lights (up to 16),
// drawn from its children's sets in proportion to the children's intensities, instead of one;
// the error bound of a cluster uses only the cosine at its photons (the receiver's cosine is
// taken as 1).

#include "core/Colour.h"
#include "core/PointBox.h"
#include "core/WeightedDistributionSet.h"
#include "lights/GILight.h"
#include "lights/LightCone.h"
#include "lights/TeamArray.h"
#include "scene/Photon.h"

#include <cstdint>
#include <vector>

namespace Vorel {

class Photons;
class RandomNumberGenerator;

// (red + green + blue) x alpha / 3: the one scalar every bound and weight of the GI uses.
inline float Intensity(const Colour& c) {
    return (c.r + c.g + c.b) * c.a / 3.0f;
}

class VirtualLightsTreeNode;

// What the cosine bound needs of a cone that does not depend on the shading point: the rotation
// taking the cone's axis to +z.
struct ConeRotation {
    enum class Kind : std::uint8_t { AnyDirection, None, Rotate };
    static ConeRotation Of(const LightCone& cone);

    Vector axis;
    float cosine = 1.0f;
    float sine = 0.0f;
    Kind kind = Kind::AnyDirection;
};

// The smallest and largest coordinates of the eight corners of the box [low, high] rotated by
// rotation, four corners at a time in SSE (a bound costs eight rotations, and a cut asks for two
// bounds per refinement; LightCutBench). The scalar version is the reference: the two agree
// except perhaps in the sign of a zero, which no bound reads.
void RotatedCornerBounds(const Vector& low, const Vector& high, const ConeRotation& rotation,
                         Vector& lo, Vector& hi);
void RotatedCornerBoundsScalar(const Vector& low, const Vector& high,
                               const ConeRotation& rotation, Vector& lo, Vector& hi);

// At least the cosine between any photon normal in a cone of the given half-angle and the
// direction from any point of box to p.
float UpperBoundCosine(const PointBox& box, const ConeRotation& rotation, float halfAngle,
                       const Point& p);

// At least what a cluster of the given intensity can send to p, counting only the cosine at its
// photons; +FLT_MAX when p lies in the box.
float UpperBoundRadiance(const PointBox& box, const ConeRotation& rotation, float halfAngle,
                         float intensity, const Point& p);

// A node's representatives: a range of a table the tree holds, drawn from as a
// WeightedDistributionSet draws. A set of its own on the heap for each of a million nodes made
// the heap most of the tree's build (GIBench, BuildHierarchy).
class RepresentativeSet {
public:
    using Entry = WeightedDistributionData<const GILight>;
    struct Entries {
        const Entry* first;
        const Entry* last;
        const Entry* begin() const { return first; }
        const Entry* end() const { return last; }
        std::size_t size() const { return std::size_t(last - first); }
        bool empty() const { return first == last; }
        const Entry& back() const { return last[-1]; }
        const Entry& operator[](std::size_t i) const { return first[i]; }
    };

    RepresentativeSet() = default;
    RepresentativeSet(const Entry* entries, std::size_t count)
        : entries_(entries), count_(std::uint32_t(count)) {}

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Entries entries() const { return {entries_, entries_ + count_}; }
    // The first entry whose cumulative weight reaches u, with its probability.
    const GILight* GetObjectAndRange(float u, float& probability) const;

private:
    const Entry* entries_ = nullptr;
    std::uint32_t count_ = 0;
};

class VirtualLightsTreeNode {
public:
    // A leaf: the photon's own light.
    explicit VirtualLightsTreeNode(const Photon& photon);
    // A merged node; first gives the representative photon and the alpha.
    VirtualLightsTreeNode(VirtualLightsTreeNode& first, VirtualLightsTreeNode& second);

    bool IsLeaf() const { return first == nullptr; }
    float GetIntensity() const { return Intensity(light.colour); }
    Point GetPosition() const { return light.photon->position; }

    // A representative drawn by weight with the calling thread's generator.
    const GILight& GetRepresentativeLight() const;
    const GILight& GetRepresentativeLight(RandomNumberGenerator& generator) const;
    // At least what the cluster's lights can send to p, counting only the cosine at the photons;
    // +FLT_MAX when p lies in the cluster's box.
    float GetUpperBoundRadiance(const Point& p) const;
    // At least the cosine between any photon normal of the cluster and the direction from any of
    // its points to p.
    float GetUpperBoundCosine(const Point& p) const;
    // Writes the set to place, which has room for one entry for a leaf or with banding, else
    // for the children's entries together, at most 16; the children's sets must be chosen first.
    void SelectRepresentatives(bool banding, RandomNumberGenerator& generator,
                               RepresentativeSet::Entry* place);
    // The leaf's photon colour, or the sum of the children's (their alpha: the first child's).
    void UpdateLightColour();

    VirtualLightsTreeNode* first = nullptr;
    VirtualLightsTreeNode* second = nullptr;
    GILight light;
    PointBox box;
    LightCone cone;
    bool merged = false;
    std::uint32_t photonCount = 1;
    RepresentativeSet representatives;
};

class VirtualLightsTree {
public:
    VirtualLightsTree() = default;
    VirtualLightsTree(const VirtualLightsTree&) = delete;
    VirtualLightsTree& operator=(const VirtualLightsTree&) = delete;

    void SetPhotons(const Photons& photons) { photons_ = &photons; }
    // Clusters the photons. An abort (Globals::isAborted) keeps the previous tree; an empty store
    // gives no root; a single photon is its own root.
    void BuildHierarchy(float sceneDiagonalLength);
    // Recolours every node from its photons' current colours: leaves first, as stored.
    void UpdateColours();

    const VirtualLightsTreeNode* GetRoot() const { return root_; }
    const TeamArray<VirtualLightsTreeNode>& GetNodes() const { return nodes_; }
    std::size_t GetLeafCount() const;

    // What a cut reads of a node at each refinement, packed in one cache line and indexed like
    // the nodes. A cut visits clusters scattered over the node vector; reading each child's
    // full node, its representative set, the drawn light's node and its photon missed the cache
    // about five times per child, and the refinements of a cut are most of its cost
    // (LightCutBench).
    struct alignas(64) CutNode {
        PointBox box{Point()};
        float intensity = 0.0f;
        float halfAngle = 0.0f;
        ConeRotation rotation;
        std::uint32_t first = NoNode;
        std::uint32_t second = NoNode;
    };
    // A representative: its cumulative weight, the node whose light it is, and the leaf of that
    // light's photon (two representatives share a photon exactly when they share this leaf).
    struct CutRepresentative {
        float cumulative;
        std::uint32_t light;
        std::uint32_t leaf;
    };
    // A leaf's photon as the facing test reads it.
    struct CutLeaf {
        Point position;
        Normal normal;
    };
    static constexpr std::uint32_t NoNode = 0xffffffffu;

    const TeamArray<CutNode>& GetCutNodes() const { return cutNodes_; }
    const CutLeaf& GetCutLeaf(std::uint32_t leaf) const { return cutLeaves_[leaf]; }
    std::uint32_t GetIndex(const VirtualLightsTreeNode& node) const {
        return std::uint32_t(&node - nodes_.data());
    }
    // The node's representative for the uniform number u, as GetRepresentativeLight draws it.
    // The leaves are the first nodes, each its own photon's leaf and its set its own light
    // alone: a leaf's is known without reading the table, two cache misses of each refinement
    // into a leaf (GIBench, FirstPass).
    CutRepresentative DrawRepresentative(std::uint32_t node, float u) const {
        if (node < cutLeaves_.size())
            return {1.0f, node, node};
        return DrawFromSet(node, u);
    }
    // Whether drawing a representative of the node takes a random number.
    bool HasRepresentatives(std::uint32_t node) const {
        return node < cutLeaves_.size() ||
               cutRepresentativesBegin_[node] != cutRepresentativesBegin_[node + 1];
    }
    // The node's own light as a representative (a node without a set answers it).
    CutRepresentative OwnLight(std::uint32_t node) const { return {1.0f, node, cutLeafOf_[node]}; }
    // Asks the cache for what refining into node will read first: a cut knows its next children
    // before it needs them.
    void PrefetchCutNode(std::uint32_t node) const {
        __builtin_prefetch(&cutNodes_[node]);
        __builtin_prefetch(&cutRepresentativesBegin_[node]);
    }
    // Bytes held by the cut's copy of the tree.
    std::size_t GetCutDataBytes() const;

    // a first with probability I(a) / (I(a) + I(b)); one half when both are black.
    static void ChooseRandomNodes(VirtualLightsTreeNode& a, VirtualLightsTreeNode& b,
                                  VirtualLightsTreeNode*& first, VirtualLightsTreeNode*& second,
                                  RandomNumberGenerator& generator);

private:
    // leafOf: for each node, the leaf of its photon.
    void BuildCutData(TeamArray<std::uint32_t> leafOf);
    const CutRepresentative& DrawFromSet(std::uint32_t node, float u) const;

    const Photons* photons_ = nullptr;
    // The nodes' representative sets: one table for the leaves and one for each round's nodes.
    std::vector<TeamArray<RepresentativeSet::Entry>> representativeTables_;
    TeamArray<VirtualLightsTreeNode> nodes_;
    VirtualLightsTreeNode* root_ = nullptr;
    TeamArray<CutNode> cutNodes_;
    TeamArray<std::uint32_t> cutLeafOf_;
    TeamArray<CutLeaf> cutLeaves_;
    TeamArray<std::uint32_t> cutRepresentativesBegin_;
    TeamArray<CutRepresentative> cutRepresentatives_;
};

} // namespace Vorel
