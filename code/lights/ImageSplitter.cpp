#include "lights/ImageSplitter.h"

#include "maps/ColourMap2D.h"

#include <algorithm>
#include <cmath>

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

void ImageSplitter::SplitImage() {
    subImages_.clear();
    splits_.clear();
    maxLevel_ = 0;
    root_ = BuildAndAddSubImageFor({0, 0, helper_.width, helper_.height}, 0);
    // The shallowest splittable leaf is cut next, the last in leaf order first, so each level is
    // finished before the next starts. Working level by level from the back gives that order
    // without collecting the leaves after every cut.
    std::uint64_t leaves = 1;
    std::vector<SubImage*> level{root_};
    while (!level.empty() && leaves < maxSubImages_) {
        std::vector<SubImage*> next;
        next.reserve(level.size() * 2);
        for (auto it = level.rbegin(); it != level.rend() && leaves < maxSubImages_; ++it) {
            if (!Split(**it))
                continue;
            ++leaves;
            next.push_back((*it)->children[1]);
            next.push_back((*it)->children[0]);
        }
        std::reverse(next.begin(), next.end());
        level = std::move(next);
    }
    CollectLeaves();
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

bool ImageSplitter::Split(SubImage& leaf) {
    const RectangularRegion& r = leaf.region;
    if (r.Area() < 2 || table_->QueryGrey(r.x0, r.y0, r.x1, r.y1) < double(minIntensity_)) {
        leaf.splittable = false;
        return false;
    }
    RectangularRegion first, second;
    ChooseCut(r, r.Height() <= r.Width(), first, second);
    leaf.children[0] = BuildAndAddSubImageFor(first, leaf.level + 1);
    leaf.children[1] = BuildAndAddSubImageFor(second, leaf.level + 1);
    maxLevel_ = std::max(maxLevel_, leaf.level + 1);
    return true;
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

void ImageSplitter::ChooseCut(const RectangularRegion& r, bool byColumns,
                              RectangularRegion& first, RectangularRegion& second) const {
    int lo = byColumns ? r.x0 : r.y0;
    int hi = byColumns ? r.x1 : r.y1;
    int f = (lo + hi) / 2;
    auto spreadOf = [&](const RectangularRegion& half) {
        if (half.Area() < 2)
            return Spread(half, half.x0, half.y0);
        return Spread(half, BalancingLine(half, true), BalancingLine(half, false));
    };
    for (;;) {
        first = FirstPart(r, byColumns, f);
        second = SecondPart(r, byColumns, f);
        if (spreadOf(first) > spreadOf(second))
            hi = f;
        else
            lo = f;
        const int m = (lo + hi) / 2;
        if (m == lo || m == hi)
            return;
        f = m;
    }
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
    auto node = std::make_unique<SubImage>();
    node->region = region;
    node->level = level;
    if (region.Area() > 1) {
        node->splitX = BalancingLine(region, true);
        node->splitY = BalancingLine(region, false);
    } else {
        node->splitX = region.x0;
        node->splitY = region.y0;
    }
    node->intensity = table_->QueryGrey(region.x0, region.y0, region.x1, region.y1);
    const Colour sum = table_->QueryColour(region.x0, region.y0, region.x1, region.y1);
    const float inverseArea = 1.0f / float(region.Area());
    node->averageColour = Colour(sum.r * inverseArea, sum.g * inverseArea, sum.b * inverseArea, sum.a);
    if (collectStatistics_) {
        node->variance = float(Spread(region, node->splitX, node->splitY));
        node->contrast = float(Contrast(*node));
    }
    subImages_.push_back(std::move(node));
    return subImages_.back().get();
}

} // namespace Vorel
