#pragma once

#include "core/Colour.h"
#include "core/HugePages.h"
#include "lights/SummedAreaTable.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vorel {

class ColourMap2D;

// Pixels [x0, x1) x [y0, y1).
struct RectangularRegion {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    int Width() const { return x1 - x0; }
    int Height() const { return y1 - y0; }
    long long Area() const { return (long long)Width() * Height(); }
    bool Contains(int x, int y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
};

// A node of the split tree: a leaf until it is cut in two.
struct SubImage {
    RectangularRegion region;
    // First: the left or upper half.
    SubImage* children[2] = {nullptr, nullptr};
    unsigned level = 0;
    bool splittable = true;
    // The intensity centre: the balancing column and row.
    int splitX = 0, splitY = 0;
    // The grey table's sum over the region.
    double intensity = 0;
    Colour averageColour;
    // Statistics for the debug images only.
    float variance = 0;
    float contrast = 0;
    // The leaf's place in the leaf order once the split is done.
    std::size_t leafIndex = 0;

    bool IsLeaf() const { return !children[0]; }
};

// Cuts a map into a binary tree of rectangles whose leaves become the environment sampler's
// regions: small where the map is bright and concentrated, large where it is dark or even.
//
// Each cut balances how the brightness of the two halves spreads about each half's own
// brightness centre (a median cut in the manner of Debevec's light-probe sampling, balanced by
// spread rather than by sum), and the tree is refined breadth-first, the last leaf of the
// shallowest level first, until the leaf budget is reached. Area sums come from summed-area
// tables (Crow 1984) over the map's working grid of at most 1024 by 1024 pixels.
class ImageSplitter {
public:
    ImageSplitter(const ColourMap2D& map, float minIntensity, float balanceTolerance,
                  std::uint64_t maxSubImages, bool collectStatistics);
    ~ImageSplitter();
    ImageSplitter(const ImageSplitter&) = delete;
    ImageSplitter& operator=(const ImageSplitter&) = delete;

    // The leaf whose region holds the pixel; the root for a pixel outside the grid.
    const SubImage* GetSubImage(int x, int y) const;
    // The leaf index of a pixel inside the grid, as GetSubImage(x, y)->leafIndex, through a
    // compact copy of the tree (the sampler asks this for every density).
    std::size_t GetLeafIndex(int x, int y) const;
    double GetTotalIntensity() const;

    const TextureMap2DSATHelper& GetHelper() const { return helper_; }
    const SummedAreaTable& GetTable() const { return *table_; }
    // The leaves in leaf order: depth first, first child before second.
    const std::vector<SubImage*>& GetSplits() const { return splits_; }
    unsigned GetMaxLevel() const { return maxLevel_; }

private:
    void SplitImage();
    // False when the leaf may not be cut (below 2 pixels, or too dark).
    bool IsSplittable(const SubImage& leaf) const;
    // A region with its intensity centre: the balancing column and row.
    struct Centred {
        RectangularRegion region;
        int x = 0, y = 0;
    };
    Centred WithCentre(const RectangularRegion& region) const;
    SubImage* BuildAndAddSubImageFor(const RectangularRegion& region, unsigned level);
    std::unique_ptr<SubImage> BuildSubImageFor(const Centred& half, unsigned level) const;
    // The cut of region across its columns (byColumns) or rows, balancing the halves' spreads;
    // the halves come with the centres the last comparison found.
    void ChooseCut(const RectangularRegion& region, bool byColumns, Centred& first,
                   Centred& second) const;
    // The column (byColumns) or row that balances the grey sum.
    int BalancingLine(const RectangularRegion& region, bool byColumns) const;
    // sqrt of the sum of grey x squared distance to (px, py) over the region, pixel by pixel.
    double Spread(const RectangularRegion& region, int px, int py) const;
    // The squared spread from the moment tables, and a bound on its rounding error.
    struct SpreadEstimate {
        double value = 0, bound = 0;
    };
    SpreadEstimate EstimateSquaredSpread(const RectangularRegion& region, int px, int py) const;
    // Whether the first half spreads more than the second, as Spread compares them.
    bool SpreadsMore(const Centred& first, const Centred& second) const;
    double Contrast(const SubImage& node) const;
    void CollectLeaves();
    void BuildLookup();
    void BuildMoments();

    // Running sums over [0, x) x [0, y) of g u, g v and g (u^2 + v^2), with (u, v) the pixel
    // measured from the grid's centre (smaller terms, less cancellation): with the grey table's
    // sums of g, a spread in O(1).
    struct Moments {
        double gu, gv, gq;
    };
    struct RegionMoments {
        double g, gu, gv, gq;
    };
    RegionMoments MomentsOf(const RectangularRegion& region) const;

    TextureMap2DSATHelper helper_;
    std::unique_ptr<SummedAreaTable> table_;
    float minIntensity_;
    float balanceTolerance_;
    std::uint64_t maxSubImages_;
    unsigned maxLevel_ = 0;
    bool collectStatistics_;
    SubImage* root_ = nullptr;
    std::vector<std::unique_ptr<SubImage>> subImages_;
    std::vector<SubImage*> splits_;
    // The tree for GetLeafIndex, children side by side: 8 bytes a node, so that a walk reads a
    // few cache lines instead of a node object and its child's region at every level.
    struct LookupNode {
        // The first column (or row) of the second child.
        std::int32_t line;
        // LeafBit: low bits are the leaf index; else the first child's index, and RowBit when
        // the node is cut across its rows.
        std::uint32_t link;
    };
    static constexpr std::uint32_t LeafBit = 1u << 31, RowBit = 1u << 30;
    std::vector<LookupNode> lookup_;
    // (width + 1) x (height + 1), kept only while splitting.
    std::unique_ptr<HugePageArray<Moments>> moments_;
};

} // namespace Vorel
