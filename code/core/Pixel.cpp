#include "core/Pixel.h"

#include <algorithm>
#include <ostream>

namespace Vorel {
namespace Pixel {

Region::Region(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1)
    : min(x0, y0), max(x1, y1) {
    ValidateRegion();
}

Region::Region(const Position& a, const Position& b) : min(a), max(b) {
    ValidateRegion();
}

void Region::Expand(std::uint64_t n) {
    max.x += n;
    max.y += n;
    min.x = min.x > n ? min.x - n : 0;
    min.y = min.y > n ? min.y - n : 0;
}

bool Region::ValidateRegion() {
    if (min.x <= max.x && min.y <= max.y)
        return false;
    const Position low(std::min(min.x, max.x), std::min(min.y, max.y));
    const Position high(std::max(min.x, max.x), std::max(min.y, max.y));
    min = low;
    max = high;
    return true;
}

Region Intersect(const Region& a, const Region& b) {
    Region result(std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y),
                  std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y));
    // Disjoint inputs get sorted corners that can reach past b; pull the maximum back.
    if (result.max.x > b.max.x || result.max.y > b.max.y)
        result.max = b.max;
    return result;
}

Region MakeRegion(std::uint64_t width, std::uint64_t height,
                  const std::optional<Region>& requested) {
    const Region image(0, 0, width, height);
    if (!requested)
        return image;
    // Both corners are clipped: a minimum past the image edge would otherwise index outside
    // the pixel grids that callers size from width and height.
    const Region clipped(std::min(requested->min.x, width), std::min(requested->min.y, height),
                         std::min(requested->max.x, width), std::min(requested->max.y, height));
    return clipped.HasArea() ? clipped : image;
}

std::ostream& operator<<(std::ostream& out, const Position& p) {
    return out << "Pixel::Position x:" << p.x << " y:" << p.y << '\n';
}

std::ostream& operator<<(std::ostream& out, const Region& r) {
    return out << "Pixel::Region\n"
               << "MinPos " << r.min << "MaxPos" << r.max;
}

} // namespace Pixel
} // namespace Vorel
