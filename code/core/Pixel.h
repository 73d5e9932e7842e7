#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>

namespace Vorel {
namespace Pixel {

// Column x grows to the right, row y downwards: row 0 is the top of the image.
struct Position {
    std::uint64_t x = 0;
    std::uint64_t y = 0;

    constexpr Position() = default;
    constexpr Position(std::uint64_t x_, std::uint64_t y_) : x(x_), y(y_) {}
};

inline bool operator==(const Position& a, const Position& b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const Position& a, const Position& b) {
    return !(a == b);
}

// A pixel rectangle: min inclusive, max exclusive. Every constructor puts the corners in order,
// so min <= max on both axes; min == max on an axis makes it empty.
class Region {
public:
    Position min;
    Position max;

    constexpr Region() = default;
    Region(std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1);
    Region(const Position& a, const Position& b);

    bool Contains(const Position& p) const {
        return min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y;
    }
    bool HasArea() const { return min.x < max.x && min.y < max.y; }

    // Grows by n on every side; the minimum stops at 0, the maximum is not limited.
    void Expand(std::uint64_t n);

    // Puts the corners in order; false when they already were (and nothing changed).
    bool ValidateRegion();
};

inline bool operator==(const Region& a, const Region& b) {
    return a.min == b.min && a.max == b.max;
}
inline bool operator!=(const Region& a, const Region& b) {
    return !(a == b);
}

// The overlap of a with b, where b is the whole image from (0, 0); a region without area when
// they do not overlap.
Region Intersect(const Region& a, const Region& b);

// The requested region clipped to a width x height image, or the whole image when there is no
// request or the clipped request has no area. The result always lies inside the image.
Region MakeRegion(std::uint64_t width, std::uint64_t height,
                  const std::optional<Region>& requested = std::nullopt);

std::ostream& operator<<(std::ostream& out, const Position& p);
std::ostream& operator<<(std::ostream& out, const Region& r);

} // namespace Pixel
} // namespace Vorel
