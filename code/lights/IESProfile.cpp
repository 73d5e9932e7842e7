/*
 * Reads the text of an IES photometric file into a grid of candela values over vertical and
 * horizontal angles, and makes from it a function that can be looked up by direction. LoadFromData
 * runs the steps in a fixed order on the same member vectors: parse, or fall back to a uniform
 * grid, then fill in missing angles while they are still ascending degrees, flip them to radians,
 * scale the values and reverse everything back to ascending order. SphericalFunction then
 * interpolates bilinearly in its own copy of that grid.
 */
#include "lights/IESProfile.h"

#include "core/Logstream.h"
#include "core/Pi.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

namespace Vorel {

namespace {

constexpr float ValueScale = 0.0020943952f; // 2 pi / 3000
constexpr float Epsilon = 1.1920929e-7f;

// Whitespace-separated numbers, so LF, CR and CRLF line ends read alike.
class NumberReader {
public:
    // Keeps a reference to the text, so the string must outlive the reader.
    NumberReader(const std::string& text, std::size_t start) : text_(text), at_(start) {}

    // The numbers left to read: what the counts of a header must fit in.
    std::uint64_t CountTokens() const {
        std::uint64_t count = 0;
        bool inToken = false;
        for (std::size_t i = at_; i < text_.size(); ++i) {
            const bool space = std::isspace(static_cast<unsigned char>(text_[i])) != 0;
            // Counts a token at its first character, so "10 20" gives 2. The read position stays
            // where it is.
            count += !space && !inToken;
            inToken = !space;
        }
        return count;
    }

    // Independent of the process locale (a GUI may set one that writes decimal commas).
    bool Read(double& value) {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])))
            ++at_;
        const char* begin = text_.data() + at_;
        const char* last = text_.data() + text_.size();
        // std::from_chars does not accept a leading plus sign, so it is stepped over here.
        if (begin != last && *begin == '+')
            ++begin;
        const std::from_chars_result read = std::from_chars(begin, last, value);
        // A number must run up to whitespace or the end of the text: "1,5" stops at the comma and
        // is refused, not read as 1.
        if (read.ec != std::errc() ||
            (read.ptr != last && !std::isspace(static_cast<unsigned char>(*read.ptr))))
            return false;
        at_ = static_cast<std::size_t>(read.ptr - text_.data());
        // std::from_chars also accepts "inf" and "nan"; neither may reach the angles or values.
        return std::isfinite(value);
    }

    bool ReadFloat(float& value) {
        double d = 0;
        // The range is tested before narrowing, so 1e39 is refused and does not become an infinite
        // float.
        if (!Read(d) || std::fabs(d) > 3.4028235e38)
            return false;
        value = static_cast<float>(d);
        return true;
    }

    // A non-negative whole number no larger than limit.
    bool ReadCount(std::uint64_t& value, double limit) {
        double d = 0;
        // 3.0 passes as a count, 2.5 fails the floor test. The bounds come before the cast, since
        // converting a negative or too large double to an integer is undefined.
        if (!Read(d) || d < 0 || d > limit || d != std::floor(d))
            return false;
        value = static_cast<std::uint64_t>(d);
        return true;
    }

private:
    const std::string& text_;
    std::size_t at_;
};

// Where the line holding "TILT" ends, or npos when no line holds it.
std::size_t FindTiltLine(const std::string& text, std::string& line) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        line = text.substr(start, end - start);
        if (line.find("TILT") != std::string::npos)
            return end;
        // With CRLF the next search starts on the LF and yields an empty line, which does no harm.
        start = end + 1;
    }
    return std::string::npos;
}

// Finds the first neighbours where the left is greater than or equal to the right, so a repeated
// angle fails as well: {0, 45, 45} is refused.
bool StrictlyAscending(const std::vector<float>& angles) {
    return std::adjacent_find(angles.begin(), angles.end(), std::greater_equal<float>()) ==
           angles.end();
}

} // namespace

IESProfile::IESProfile(const std::string& text, std::uint32_t lightId) {
    LoadFromData(text, lightId);
}

// Leaves a usable grid whatever the text holds: a failed parse or a type other than 1 is logged
// and replaced by the uniform profile, which then passes through the same steps as a parsed one.
void IESProfile::LoadFromData(const std::string& text, std::uint32_t lightId) {
    std::string reason = ParseData(text);
    if (reason.empty() && photometricType != 1)
        reason = "photometric type " + std::to_string(photometricType) + " is not type C";
    if (!reason.empty()) {
        std::ostringstream line;
        line << "IES profile of light " << lightId << " is not used (" << reason
             << "): the light shines uniformly";
        Logstream::Out().TimeStamp(line.str());
        CreateUniformDistributionProfile();
    }
    CompleteMissingData();
    TransformAngles();
    TransformValues();
    SortData();
}

// Returns an empty string on success, else the reason. Members are written along the way, so after
// a failure they may hold part of the file.
std::string IESProfile::ParseData(const std::string& text) {
    std::string tilt;
    const std::size_t afterTilt = FindTiltLine(text, tilt);
    if (afterTilt == std::string::npos)
        return "no TILT line";
    if (tilt.find("NONE") == std::string::npos)
        return "tilt data is not supported";

    NumberReader in(text, afterTilt);
    const std::uint64_t available = in.CountTokens();
    std::uint64_t lamps = 0, vertical = 0, horizontal = 0, photometric = 0, units = 0;
    // Counts are bounded by what the text holds before anything is sized by them.
    const double limit = static_cast<double>(available);
    // The limits on lamps, photometric and units also make the narrowing casts below lossless.
    if (!in.ReadCount(lamps, 4294967295.0) || !in.ReadFloat(lumensPerLamp) ||
        !in.ReadFloat(candelaMultiplier) || !in.ReadCount(vertical, limit) ||
        !in.ReadCount(horizontal, limit) || !in.ReadCount(photometric, 3) ||
        !in.ReadCount(units, 2) || !in.ReadFloat(width) || !in.ReadFloat(length) ||
        !in.ReadFloat(height))
        return "unreadable header";
    lampsCount = static_cast<std::uint32_t>(lamps);
    photometricType = static_cast<std::uint16_t>(photometric);
    unitsType = static_cast<std::uint16_t>(units);
    float futureUse = 0;
    if (!in.ReadFloat(ballastFactor) || !in.ReadFloat(futureUse) || !in.ReadFloat(inputWatts))
        return "unreadable ballast line";
    if (!(candelaMultiplier >= 0) || !(ballastFactor >= 0))
        return "negative multiplier";
    if (vertical == 0 || horizontal == 0)
        return "no angles";
    // 13 header numbers are read; the angles and the value table must fit in what is left.
    const std::uint64_t left = available - 13;
    // Dividing keeps vertical * horizontal from overflowing; vertical is known to be non-zero
    // here. With 3 vertical and 2 horizontal angles and 10 numbers left, (10 - 5) / 3 = 1 is less
    // than 2, so the text is refused: it needs 5 + 6 = 11.
    if (vertical + horizontal > left || horizontal > (left - vertical - horizontal) / vertical)
        return "fewer numbers than the counts ask for";
    verticalAnglesCount = vertical;
    horizontalAnglesCount = horizontal;

    verticalAngles.assign(vertical, 0.0f);
    for (float& angle : verticalAngles)
        if (!in.ReadFloat(angle))
            return "unreadable vertical angle";
    // Once the list ascends, checking its two ends bounds every angle in it.
    if (verticalAngles.front() < 0 || verticalAngles.back() > 180 ||
        !StrictlyAscending(verticalAngles))
        return "vertical angles not ascending within 0 to 180";

    horizontalAngles.assign(horizontal, 0.0f);
    for (float& angle : horizontalAngles)
        if (!in.ReadFloat(angle))
            return "unreadable horizontal angle";
    if (horizontalAngles.front() != 0 || horizontalAngles.back() > 360 ||
        !StrictlyAscending(horizontalAngles))
        return "horizontal angles not ascending from 0 to at most 360";

    // One list per horizontal angle, each with one value per vertical angle. The lookup indexes it
    // in the same order.
    candelaValues.assign(horizontal, std::vector<float>(vertical, 0.0f));
    for (std::vector<float>& list : candelaValues)
        for (float& value : list)
            if (!in.ReadFloat(value) || value < 0)
                return "unreadable or negative candela value";
    return {};
}

// Overwrites each member that the later steps read, as a failed parse may have left them half
// filled. After TransformValues each entry is 1500 * 2 pi / 3000 = pi.
void IESProfile::CreateUniformDistributionProfile() {
    candelaMultiplier = 1;
    ballastFactor = 1;
    horizontalAngles = {0, 360};
    verticalAngles = {0, 180};
    horizontalAnglesCount = 2;
    verticalAnglesCount = 2;
    candelaValues.assign(2, std::vector<float>(2, 1500.0f));
}

void IESProfile::CompleteMissingData() {
    // Outside the measured range the light is dark. A zero is put right beside the first angle and
    // another at 0, so the value drops abruptly instead of fading across the gap. At larger angles
    // Epsilon is lost in rounding: 30 - Epsilon is 30 again, giving {0, 30, 30, ...}, and Locate
    // copes with such a repeated angle.
    if (verticalAngles.front() != 0) {
        verticalAngles.insert(verticalAngles.begin(),
                              std::max(verticalAngles.front() - Epsilon, 0.0f));
        for (std::vector<float>& list : candelaValues)
            list.insert(list.begin(), 0.0f);
        if (verticalAngles.front() != 0) {
            verticalAngles.insert(verticalAngles.begin(), 0.0f);
            for (std::vector<float>& list : candelaValues)
                list.insert(list.begin(), 0.0f);
        }
    }
    if (verticalAngles.back() != 180) {
        verticalAngles.push_back(std::min(verticalAngles.back() + Epsilon, 180.0f));
        for (std::vector<float>& list : candelaValues)
            list.push_back(0.0f);
        if (verticalAngles.back() != 180) {
            verticalAngles.push_back(180.0f);
            for (std::vector<float>& list : candelaValues)
                list.push_back(0.0f);
        }
    }
    verticalAnglesCount = verticalAngles.size();

    // An axially symmetric profile gains 90 with a copy of its list, and nothing to mirror.
    std::size_t count = horizontalAngles.size();
    // count stays 1 here, so mirrorAbout adds nothing and the grid remains {0, 90}. Lookups clamp
    // phi into it, and both lists are equal, so the result does not depend on phi.
    if (count == 1) {
        horizontalAngles.push_back(90.0f);
        candelaValues.push_back(candelaValues.front());
    }
    // Mirrors the angles read so far about the last one, each new list a copy of its mirror.
    const auto mirrorAbout = [this, &count](float axis) {
        // The bound is the old count, since the vectors grow inside the loop. As the lists grow by
        // one each pass, going back 2 * i moves one list towards the front: with three lists the
        // copies are of index 1, then 0.
        for (std::size_t i = 1; i < count; ++i) {
            horizontalAngles.push_back(horizontalAngles[i] + axis);
            candelaValues.push_back(candelaValues[candelaValues.size() - 2 * i]);
        }
        count = horizontalAngles.size();
    };
    // The order matters: mirroring a quarter ends the angles at 180, which the next test then
    // extends to 360.
    if (horizontalAngles.back() == 90)
        mirrorAbout(90.0f);
    if (horizontalAngles.back() == 180)
        mirrorAbout(180.0f);
    horizontalAnglesCount = horizontalAngles.size();
}

// Vertical angle 0 becomes theta = pi, which is the -z direction in the lookup. Both subtractions
// turn ascending angles into descending ones, so SortData must follow.
void IESProfile::TransformAngles() {
    for (float& angle : verticalAngles)
        angle = (180.0f - angle) * DegreesToRadians;
    for (float& angle : horizontalAngles)
        angle = (360.0f - angle) * DegreesToRadians;
}

void IESProfile::TransformValues() {
    const float factor = candelaMultiplier * ballastFactor * ValueScale;
    for (std::vector<float>& list : candelaValues)
        for (float& value : list)
            value *= factor;
}

// Values are reversed along both axes together with the angles, so each value stays with its own
// pair.
void IESProfile::SortData() {
    std::reverse(verticalAngles.begin(), verticalAngles.end());
    std::reverse(horizontalAngles.begin(), horizontalAngles.end());
    for (std::vector<float>& list : candelaValues)
        std::reverse(list.begin(), list.end());
    std::reverse(candelaValues.begin(), candelaValues.end());
}

std::shared_ptr<const IESProfile::SphericalFunction> IESProfile::CreateSphericalFunction() const {
    // The vectors are copied, so loading other data into this profile later does not change a
    // function already handed out.
    return std::make_shared<const SphericalFunction>(verticalAngles, horizontalAngles,
                                                     candelaValues);
}

IESProfile::SphericalFunction::SphericalFunction(std::vector<float> vertical,
                                                 std::vector<float> horizontal,
                                                 std::vector<std::vector<float>> values)
    : vertical_(std::move(vertical)), horizontal_(std::move(horizontal)),
      values_(std::move(values)), distribution_(vertical_, horizontal_, values_) {}

namespace {

// The grid cell holding x, clamped into the grid: indices i0 <= i1 and the weight of i1.
void Locate(const std::vector<float>& grid, float x, std::size_t& i0, std::size_t& i1,
            float& weight) {
    x = std::min(std::max(x, grid.front()), grid.back());
    // The first grid angle greater than x, so i0 is the last one not above it and the cell has a
    // positive width even where an angle is repeated. In {0, 1, 3}, x = 2 gives i0 = 1, i1 = 2 and
    // weight 0.5.
    i1 = static_cast<std::size_t>(std::upper_bound(grid.begin(), grid.end(), x) - grid.begin());
    if (i1 == grid.size()) {
        i0 = i1 = grid.size() - 1;
        weight = 0;
        return;
    }
    i0 = i1 == 0 ? 0 : i1 - 1;
    weight = i0 == i1 ? 0.0f : (x - grid[i0]) / (grid[i1] - grid[i0]);
}

} // namespace

float IESProfile::SphericalFunction::f(float theta, float phi) const {
    if (!std::isfinite(theta) || !std::isfinite(phi))
        return 0.0f;
    std::size_t j0, j1, i0, i1;
    float t, w;
    Locate(vertical_, theta, j0, j1, t);
    Locate(horizontal_, phi, i0, i1, w);
    // Interpolates along phi at the two enclosing thetas, then between those results along theta.
    const float lower = values_[i0][j0] + w * (values_[i1][j0] - values_[i0][j0]);
    const float upper = values_[i0][j1] + w * (values_[i1][j1] - values_[i0][j1]);
    return lower + t * (upper - lower);
}

float IESProfile::SphericalFunction::f(const Vector& direction) const {
    const float length =
        std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // Rounding can push the ratio just past 1, where acos gives NaN. A zero vector makes it NaN
    // regardless, and f(theta, phi) answers that with 0.
    const float z = std::min(std::max(direction.z / length, -1.0f), 1.0f);
    float phi = std::atan2(direction.y, direction.x);
    // atan2 returns -pi to pi while the grid counts up to 2 pi: direction (0, -1, 0) gives -pi /
    // 2, which becomes 3 pi / 2.
    if (phi < 0)
        phi += TwoPi;
    return f(std::acos(z), phi);
}

} // namespace Vorel
