#pragma once

// The virtual-lights tree: every stored photon is a leaf (a virtual point light), and clusters
// are merged bottom-up, nearest pair first, as in the agglomerative light tree of Walter et al.,
// "Lightcuts: a scalable approach to illumination" (SIGGRAPH 2005). The pair metric joins
// bright clusters only when they are close in space and alike in orientation:
//     (I + 1) x (D^2 + C (1 - cos phi)^2),
// I the pair's intensity, D the diagonal of the united boxes, phi the half-angle of the united
// normal cones and C the squared scene diagonal. Nearest clusters come from the GI kd-tree with
// deletion and in-place replacement, so a merge costs a few logarithmic searches.
//
// Where we differ from the paper: a cluster keeps a small set of representative lights (up to
// 16), drawn half from each child whatever the children's intensities, instead of one; the
// error bound of a cluster uses only the cosine at its photons (the receiver's cosine is taken
// as 1).

#include "core/Colour.h"
#include "core/PointBox.h"
#include "core/WeightedDistributionSet.h"
#include "lights/GILight.h"
#include "lights/LightCone.h"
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

// The bound of a subtree in the pairing kd-tree.
struct LightNodeSetData {
    LightNodeSetData();
    LightNodeSetData(const PointBox& box, float intensity, const LightCone& cone);
    LightNodeSetData operator+(const LightNodeSetData& other) const;

    PointBox box;
    float minIntensity;
    LightCone cone;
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
    LightNodeSetData GetSetData() const { return {box, GetIntensity(), cone}; }

    // A representative drawn by weight with the calling thread's generator.
    const GILight& GetRepresentativeLight() const;
    const GILight& GetRepresentativeLight(RandomNumberGenerator& generator) const;
    // At least what the cluster's lights can send to p, counting only the cosine at the photons;
    // +FLT_MAX when p lies in the cluster's box.
    float GetUpperBoundRadiance(const Point& p) const;
    // At least the cosine between any photon normal of the cluster and the direction from any of
    // its points to p.
    float GetUpperBoundCosine(const Point& p) const;
    // The children's sets must be chosen first.
    void SelectRepresentatives(bool banding, RandomNumberGenerator& generator);
    // The leaf's photon colour, or the sum of the children's (their alpha: the first child's).
    void UpdateLightColour();

    VirtualLightsTreeNode* first = nullptr;
    VirtualLightsTreeNode* second = nullptr;
    GILight light;
    PointBox box;
    LightCone cone;
    bool merged = false;
    std::uint32_t photonCount = 1;
    WeightedDistributionSet<const GILight> representatives;
};

class VirtualLightsTree {
public:
    // Metric of the pairing search. C is the squared scene diagonal.
    class DistanceFunctor {
    public:
        explicit DistanceFunctor(float c) : c_(c) {}
        bool IsCandidate(const VirtualLightsTreeNode& query,
                         const VirtualLightsTreeNode& item) const {
            return &query != &item && !item.merged;
        }
        float Distance(const VirtualLightsTreeNode& query,
                       const VirtualLightsTreeNode& item) const;
        float LowerBound(const VirtualLightsTreeNode& query, const LightNodeSetData& set) const;
        float Apply(float intensity, float size, float cosine) const {
            const float a = 1.0f - cosine;
            return (intensity + 1.0f) * (size * size + c_ * a * a);
        }

    private:
        float c_;
    };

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
    const std::vector<VirtualLightsTreeNode>& GetNodes() const { return nodes_; }
    std::size_t GetLeafCount() const;

    // a first with probability I(a) / (I(a) + I(b)); one half when both are black.
    static void ChooseRandomNodes(VirtualLightsTreeNode& a, VirtualLightsTreeNode& b,
                                  VirtualLightsTreeNode*& first, VirtualLightsTreeNode*& second,
                                  RandomNumberGenerator& generator);

private:
    const Photons* photons_ = nullptr;
    std::vector<VirtualLightsTreeNode> nodes_;
    VirtualLightsTreeNode* root_ = nullptr;
};

} // namespace Vorel
