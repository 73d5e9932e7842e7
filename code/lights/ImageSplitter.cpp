#include "lights/ImageSplitter.h"

#include "core/Parallel.h"
#include "maps/ColourMap2D.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace Vorel {

ImageSplitter::ImageSplitter(const ColourMap2D& map, float minIntensity, float balanceTolerance,
                             std::uint64_t maxSubImages, bool collectStatistics)
    : helper_(map), table_(std::make_unique<SummedAreaTable>(helper_)),
      minIntensity_(minIntensity), balanceTolerance_(balanceTolerance),
      maxSubImages_(maxSubImages), collectStatistics_(collectStatistics) {
    SplitImage();
}

ImageSplitter::~ImageSplitter() = default;

double ImageSplitter::GetTotalIntensity() const {
    return table_->QueryGrey(0, 0, helper_.width, helper_.height);
}

const SubImage* ImageSplitter::GetSubImage(int x, int y) const {
    const SubImage* node = root_;
    while (node && !node->IsLeaf())
        node = node->children[0]->region.Contains(x, y) ? node->children[0] : node->children[1];
    return node;
}

std::size_t ImageSplitter::GetLeafIndex(int x, int y) const {
    assert(x >= 0 && x < helper_.width && y >= 0 && y < helper_.height);
    // For a pixel inside a node, being in its first child is being before the cut line.
    const LookupNode* node = lookup_.data();
    while (!(node->link & LeafBit)) {
        const int along = node->link & RowBit ? y : x;
        node = &lookup_[(node->link & ~RowBit) + (along < node->line ? 0 : 1)];
    }
    return node->link & ~LeafBit;
}

void ImageSplitter::BuildLookup() {
    // Breadth first from the root: each node's two children are written next to each other.
    std::vector<const SubImage*> order{root_};
    order.reserve(subImages_.size());
    lookup_.resize(subImages_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const SubImage& node = *order[i];
        if (node.IsLeaf()) {
            lookup_[i] = {0, LeafBit | std::uint32_t(node.leafIndex)};
            continue;
        }
        const RectangularRegion& first = node.children[0]->region;
        const bool byRows = first.x1 == node.region.x1;
        lookup_[i] = {byRows ? first.y1 : first.x1,
                      std::uint32_t(order.size()) | (byRows ? RowBit : 0u)};
        order.push_back(node.children[0]);
        order.push_back(node.children[1]);
    }
}

void ImageSplitter::BuildMoments() {
    const int w = helper_.width, h = helper_.height;
    const std::size_t stride = std::size_t(w) + 1;
    const double cx = 0.5 * w, cy = 0.5 * h;
    // Left unset but for the zero row and column: the rest is written below.
    moments_ = std::make_unique<HugePageArray<Moments>>(stride * (std::size_t(h) + 1));
    HugePageArray<Moments>& moments = *moments_;
    for (std::size_t x = 0; x < stride; ++x)
        moments[x] = Moments{0, 0, 0};
    // Each row's running sums on its worker, then down the columns in bands: the same additions
    // in the same order as one pass would make.
    ParallelFor(0, (unsigned long)h, [&](unsigned long y) {
        Moments row{0, 0, 0};
        const double v = double(y) - cy;
        Moments* here = &moments[(y + 1) * stride];
        here[0] = row;
        for (int x = 0; x < w; ++x) {
            const double g = double(table_->GreyValue(x, int(y))), u = double(x) - cx;
            row.gu += g * u;
            row.gv += g * v;
            row.gq += g * (u * u + v * v);
            here[x + 1] = row;
        }
    });
    const unsigned long bands = std::min<unsigned long>(GetMaxThreads(), (unsigned long)w);
    ParallelFor(0, bands, [&](unsigned long band) {
        const std::size_t x0 = 1 + band * w / bands, x1 = 1 + (band + 1) * w / bands;
        for (std::size_t y = 2; y <= std::size_t(h); ++y) {
            const Moments* above = &moments[(y - 1) * stride];
            Moments* here = &moments[y * stride];
            for (std::size_t x = x0; x < x1; ++x) {
                const Moments& a = above[x];
                Moments& m = here[x];
                m = {m.gu + a.gu, m.gv + a.gv, m.gq + a.gq};
            }
        }
    });
}

ImageSplitter::RegionMoments ImageSplitter::MomentsOf(const RectangularRegion& r) const {
    const std::size_t stride = std::size_t(helper_.width) + 1;
    const Moments& a = (*moments_)[std::size_t(r.y1) * stride + std::size_t(r.x1)];
    const Moments& b = (*moments_)[std::size_t(r.y0) * stride + std::size_t(r.x0)];
    const Moments& c = (*moments_)[std::size_t(r.y0) * stride + std::size_t(r.x1)];
    const Moments& d = (*moments_)[std::size_t(r.y1) * stride + std::size_t(r.x0)];
    const double ag = table_->GreySumBefore(r.x1, r.y1), bg = table_->GreySumBefore(r.x0, r.y0),
                 cg = table_->GreySumBefore(r.x1, r.y0), dg = table_->GreySumBefore(r.x0, r.y1);
    return {(ag + bg) - (cg + dg), (a.gu + b.gu) - (c.gu + d.gu), (a.gv + b.gv) - (c.gv + d.gv),
            (a.gq + b.gq) - (c.gq + d.gq)};
}

void ImageSplitter::SplitImage() {
    subImages_.clear();
    splits_.clear();
    maxLevel_ = 0;
    BuildMoments();
    root_ = BuildAndAddSubImageFor({0, 0, helper_.width, helper_.height}, 0);
    // The shallowest splittable leaf is cut next, the last in leaf order first, so each level is
    // finished before the next starts. Working level by level from the back gives that order
    // without collecting the leaves after every cut. Which leaves of a level are cut depends only
    // on the budget, so their cuts are chosen on every worker at once and joined in that order.
    std::uint64_t leaves = 1;
    std::vector<SubImage*> level{root_};
    while (!level.empty() && leaves < maxSubImages_) {
        std::vector<SubImage*> toCut;
        for (auto it = level.rbegin(); it != level.rend() && leaves < maxSubImages_; ++it) {
            if (!IsSplittable(**it)) {
                (*it)->splittable = false;
                continue;
            }
            toCut.push_back(*it);
            ++leaves;
        }
        std::vector<std::unique_ptr<SubImage>> children(2 * toCut.size());
        ParallelForDynamic(0, toCut.size(), 1, [&](unsigned long i) {
            const SubImage& leaf = *toCut[i];
            Centred first, second;
            ChooseCut(leaf.region, leaf.region.Height() <= leaf.region.Width(), first, second);
            children[2 * i] = BuildSubImageFor(first, leaf.level + 1);
            children[2 * i + 1] = BuildSubImageFor(second, leaf.level + 1);
        });
        std::vector<SubImage*> next;
        next.reserve(2 * toCut.size());
        for (std::size_t i = 0; i < toCut.size(); ++i) {
            SubImage& leaf = *toCut[i];
            for (int k = 0; k < 2; ++k) {
                leaf.children[k] = children[2 * i + k].get();
                subImages_.push_back(std::move(children[2 * i + k]));
            }
            maxLevel_ = std::max(maxLevel_, leaf.level + 1);
            next.push_back(leaf.children[1]);
            next.push_back(leaf.children[0]);
        }
        std::reverse(next.begin(), next.end());
        level = std::move(next);
    }
    CollectLeaves();
    BuildLookup();
    moments_.reset();
}

void ImageSplitter::CollectLeaves() {
    splits_.clear();
    std::vector<SubImage*> pending{root_};
    while (!pending.empty()) {
        SubImage* node = pending.back();
        pending.pop_back();
        if (node->IsLeaf()) {
            node->leafIndex = splits_.size();
            splits_.push_back(node);
        } else {
            pending.push_back(node->children[1]);
            pending.push_back(node->children[0]);
        }
    }
}

bool ImageSplitter::IsSplittable(const SubImage& leaf) const {
    const RectangularRegion& r = leaf.region;
    return r.Area() >= 2 && !(table_->QueryGrey(r.x0, r.y0, r.x1, r.y1) < double(minIntensity_));
}

namespace {

RectangularRegion FirstPart(const RectangularRegion& r, bool byColumns, int f) {
    return byColumns ? RectangularRegion{r.x0, r.y0, f, r.y1} : RectangularRegion{r.x0, r.y0, r.x1, f};
}

RectangularRegion SecondPart(const RectangularRegion& r, bool byColumns, int f) {
    return byColumns ? RectangularRegion{f, r.y0, r.x1, r.y1} : RectangularRegion{r.x0, f, r.x1, r.y1};
}

} // namespace

int ImageSplitter::BalancingLine(const RectangularRegion& r, bool byColumns) const {
    int lo = byColumns ? r.x0 : r.y0;
    int hi = byColumns ? r.x1 : r.y1;
    int f = (lo + hi) / 2;
    for (;;) {
        const RectangularRegion a = FirstPart(r, byColumns, f), b = SecondPart(r, byColumns, f);
        const double left = table_->QueryGrey(a.x0, a.y0, a.x1, a.y1);
        const double right = table_->QueryGrey(b.x0, b.y0, b.x1, b.y1);
        if (!(std::abs(left - right) > double(balanceTolerance_)))
            return f;
        if (left > right)
            hi = f;
        else
            lo = f;
        const int m = (lo + hi) / 2;
        if (m == lo || m == hi)
            return f;
        f = m;
    }
}

void ImageSplitter::ChooseCut(const RectangularRegion& r, bool byColumns, Centred& first,
                              Centred& second) const {
    int lo = byColumns ? r.x0 : r.y0;
    int hi = byColumns ? r.x1 : r.y1;
    int f = (lo + hi) / 2;
    for (;;) {
        first = WithCentre(FirstPart(r, byColumns, f));
        second = WithCentre(SecondPart(r, byColumns, f));
        if (SpreadsMore(first, second))
            hi = f;
        else
            lo = f;
        const int m = (lo + hi) / 2;
        if (m == lo || m == hi)
            return;
        f = m;
    }
}

ImageSplitter::Centred ImageSplitter::WithCentre(const RectangularRegion& region) const {
    if (region.Area() < 2)
        return {region, region.x0, region.y0};
    return {region, BalancingLine(region, true), BalancingLine(region, false)};
}

// The spreads come from the moment tables in O(1) instead of a pass over both halves at every
// step of the search (with the levels cut on all workers, EnvironmentLightBench build_over_eval,
// best of five on a loaded machine: analytic 1024 x 1024 sky 20-24 -> 6-10, stored 1024 x 512
// image with a sun 36-74 -> 28-38). Where the two estimates lie within their rounding bounds of
// each other (the mirrored halves of an even region tie exactly) the pixel sums decide as they
// always did, so every cut stays the one the pixel sums give.
bool ImageSplitter::SpreadsMore(const Centred& first, const Centred& second) const {
    const SpreadEstimate a = EstimateSquaredSpread(first.region, first.x, first.y);
    const SpreadEstimate b = EstimateSquaredSpread(second.region, second.x, second.y);
    if (std::abs(a.value - b.value) > a.bound + b.bound)
        return a.value > b.value;
    return Spread(first.region, first.x, first.y) > Spread(second.region, second.x, second.y);
}

// Sum g ((px - x)^2 + (py - y)^2) = sum g (u^2 + v^2) - 2 pu sum g u - 2 pv sum g v +
// (pu^2 + pv^2) sum g, with u, v, pu, pv measured from the grid's centre. Each table entry is
// a sum of at most width + height rounded additions of terms no larger in size than g (u^2 + v^2),
// g w / 2, g h / 2 and g; the bound adds those errors up, with room for the products, for the
// pixel sums' own rounding (one per pixel) and for the square root they compare after.
ImageSplitter::SpreadEstimate ImageSplitter::EstimateSquaredSpread(const RectangularRegion& r,
                                                                   int px, int py) const {
    if (r.Area() < 2)
        return {};
    const std::size_t stride = std::size_t(helper_.width) + 1;
    const int cornerX[4] = {r.x1, r.x0, r.x1, r.x0}, cornerY[4] = {r.y1, r.y0, r.y0, r.y1};
    const RegionMoments m = MomentsOf(r);
    const double w = helper_.width, h = helper_.height;
    const double pu = double(px) - 0.5 * w, pv = double(py) - 0.5 * h;
    const double value = m.gq - 2.0 * (pu * m.gu + pv * m.gv) + (pu * pu + pv * pv) * m.g;
    double gq = 0, g = 0;
    for (int k = 0; k < 4; ++k) {
        gq += (*moments_)[std::size_t(cornerY[k]) * stride + std::size_t(cornerX[k])].gq;
        g += table_->GreySumBefore(cornerX[k], cornerY[k]);
    }
    const double magnitude = gq + (std::abs(pu) * w + std::abs(pv) * h + pu * pu + pv * pv) * g;
    constexpr double Epsilon = std::numeric_limits<double>::epsilon();
    const double bound = 2.0 * (w + h + 16.0) * Epsilon * magnitude +
                         (double(r.Area()) + 8.0) * Epsilon * std::abs(value);
    return {value, bound};
}

double ImageSplitter::Spread(const RectangularRegion& r, int px, int py) const {
    if (r.Area() < 2)
        return 0.0;
    double sum = 0;
    for (int y = r.y0; y < r.y1; ++y) {
        const double dy = double(py - y);
        for (int x = r.x0; x < r.x1; ++x) {
            const double dx = double(px - x);
            sum += double(table_->GreyValue(x, y)) * (dx * dx + dy * dy);
        }
    }
    return std::sqrt(sum);
}

double ImageSplitter::Contrast(const SubImage& node) const {
    const RectangularRegion& r = node.region;
    if (r.Area() < 2)
        return 0.0;
    const double area = double(r.Area());
    const double mean = table_->QueryGrey(r.x0, r.y0, r.x1, r.y1) / area;
    double sum = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const double d = double(table_->GreyValue(x, y)) - mean;
            sum += d * d;
        }
    return std::sqrt(sum / area);
}

SubImage* ImageSplitter::BuildAndAddSubImageFor(const RectangularRegion& region, unsigned level) {
    subImages_.push_back(BuildSubImageFor(WithCentre(region), level));
    return subImages_.back().get();
}

std::unique_ptr<SubImage> ImageSplitter::BuildSubImageFor(const Centred& half,
                                                          unsigned level) const {
    const RectangularRegion& region = half.region;
    auto node = std::make_unique<SubImage>();
    node->region = region;
    node->level = level;
    node->splitX = half.x;
    node->splitY = half.y;
    node->intensity = table_->QueryGrey(region.x0, region.y0, region.x1, region.y1);
    const Colour sum = table_->QueryColour(region.x0, region.y0, region.x1, region.y1);
    const float inverseArea = 1.0f / float(region.Area());
    node->averageColour = Colour(sum.r * inverseArea, sum.g * inverseArea, sum.b * inverseArea, sum.a);
    if (collectStatistics_) {
        node->variance = float(Spread(region, node->splitX, node->splitY));
        node->contrast = float(Contrast(*node));
    }
    return node;
}

} // namespace Vorel
