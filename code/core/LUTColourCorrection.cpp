/*
 * Builds three per-channel display curves from a LUT text file and applies them to linear colours.
 * The constructor reads the whole file, then walks it line by line: a depth header fixes the
 * divisor, a table header fixes the entry count, and the lines after it fill red, green and blue
 * in that order. These steps share one LineReader, whose position is the only record of progress,
 * so the order of reads matters. A file that cannot be used ends in a LutLoadError thrown out of
 * the constructor, so no object is left behind.
 */
#include "core/LUTColourCorrection.h"

#include "core/RegularFile.h"
#include "core/StringConversion.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace Vorel {
namespace ColourCorrection {

namespace {

// Outside the tables a line holds at most 199 characters, inside them at most 14.
constexpr std::size_t MaxTextLine = 199;
constexpr std::size_t MaxDataLine = 14;

const char* const ChannelErrors[3] = {
    "LUT Error: Failed to read red channel data. Unexpected values.",
    "LUT Error: Failed to read green channel data. Unexpected values.",
    "LUT Error: Failed to read blue Channel data. Unexpected values."};

// 2^depth - 1 kept in 16 bits, so depths from 16 up give 65535.
std::uint16_t MaximumForDepth(int depth) {
    // A depth of 10 gives 1023. Zero or less gives 0, which LoadLUT lets through only for the
    // input depth, since that maximum divides nothing here.
    if (depth <= 0)
        return 0;
    if (depth >= 16)
        return 0xFFFF;
    return static_cast<std::uint16_t>((1u << depth) - 1u);
}

// Hands out views into the text it was given, so that text must outlive both the reader and the
// lines. A final newline starts no extra line: "a\n" gives one line, while "\n\n" gives two empty
// ones.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    std::optional<std::string_view> Next() {
        if (position_ >= text_.size())
            return std::nullopt;
        const std::size_t end = text_.find('\n', position_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        const std::string_view line = text_.substr(position_, stop - position_);
        position_ = end == std::string_view::npos ? text_.size() : end + 1;
        return line;
    }

    std::size_t BytesLeft() const { return text_.size() - position_; }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// "\t%d": optional leading blanks, then a decimal integer that must fit in 32 bits.
std::optional<std::int32_t> ParseDataLine(std::string_view line) {
    if (line.size() > MaxDataLine)
        return std::nullopt;
    const std::string text(line);
    const char* start = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*start)))
        ++start;
    char* end = nullptr;
    // strtoll sets errno only on failure, so a stale ERANGE from an earlier call would reject a
    // good value.
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    // Text after the digits is ignored, so "512 x" gives 512; a blank line has no digits and fails
    // through end == start.
    if (end == start || errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Consumes up to count lines and divides each integer by the maximum: 512 with a maximum of 1023
// gives about 0.5005. Results are not clamped, and -1 becomes 4294967295 before the division. The
// caller must pass a non-zero maximum. One bad or missing line fails the channel, but the throw
// comes only after the loop has ended.
std::vector<float> ReadChannel(LineReader& lines, int count, std::uint16_t outputMaximum,
                               const char* error) {
    std::vector<float> entries(static_cast<std::size_t>(count));
    bool failed = false;
    for (float& entry : entries) {
        const std::optional<std::string_view> line = lines.Next();
        const std::optional<std::int32_t> value =
            line ? ParseDataLine(*line) : std::optional<std::int32_t>();
        if (!value) {
            failed = true;
            continue;
        }
        // The file's integer is taken as its unsigned 32-bit pattern.
        entry = static_cast<float>(static_cast<std::uint32_t>(*value)) /
                static_cast<float>(outputMaximum);
    }
    if (failed)
        throw LutLoadError(error);
    return entries;
}

} // namespace

LUTColourCorrection::LUTColourCorrection(const std::wstring& path) : path_(path) {
    LoadLUT();
}

void LUTColourCorrection::LoadLUT() {
    std::string nativePath;
    try {
        nativePath = ToNativeLocaleString(path_);
    } catch (const std::exception&) {
        throw LutLoadError("Failed to open LUT file.");
    }
    std::vector<unsigned char> bytes;
    const ReadOutcome outcome = ReadRegularFile(nativePath, bytes);
    if (outcome == ReadOutcome::NotAFile || outcome == ReadOutcome::Unreadable)
        throw LutLoadError("Failed to open LUT file.");
    const std::string text(bytes.begin(), bytes.end());
    LineReader lines(text);
    bool haveDepth = false;
    bool haveTable = false;
    while (const std::optional<std::string_view> line = lines.Next()) {
        if (line->size() > MaxTextLine)
            throw LutLoadError("LUT Error: Line longer than 199 characters.");
        const std::string buffer(*line);
        int inputDepth = 0;
        int outputDepth = 0;
        char word[200];
        // "# LUT to convert 12-bit linear to 10" gives depths 12 and 10, hence maxima 4095 and
        // 1023. The width of 199 leaves room in word for the terminator.
        if (std::sscanf(buffer.c_str(), "#   LUT to convert %d-bit%199s to %d", &inputDepth, word,
                        &outputDepth) == 3) {
            // The divisor of every entry: a depth outside 1 to 31 would divide by zero or
            // shift past the word.
            if (outputDepth < 1 || outputDepth > 31)
                throw LutLoadError("LUT Error: Unsupported output bit depth " +
                                   std::to_string(outputDepth) + ".");
            outputMaximum_ = MaximumForDepth(outputDepth);
            inputMaximum_ = MaximumForDepth(inputDepth);
            haveDepth = true;
            continue;
        }
        int channels = 0;
        int count = 0;
        if (std::sscanf(buffer.c_str(), "LUT: %d %d", &channels, &count) != 2)
            continue;
        if (channels != 3)
            throw LutLoadError("LUT Error: File containes unsupported number of channels.");
        // Each entry takes at least a digit and a line end, so a count the rest of the file
        // cannot hold is refused before anything is allocated.
        if (count <= 0 || lines.BytesLeft() + 1 < 6 * static_cast<std::size_t>(count))
            throw LutLoadError("LUT Error: Invalid table size");
        if (!haveDepth)
            throw LutLoadError("LUT Error: No bit depth header before the table.");
        // The three calls must keep this order, as each continues where the previous one stopped.
        // A later table in the same file replaces these curves.
        std::vector<float> red = ReadChannel(lines, count, outputMaximum_, ChannelErrors[0]);
        std::vector<float> green = ReadChannel(lines, count, outputMaximum_, ChannelErrors[1]);
        std::vector<float> blue = ReadChannel(lines, count, outputMaximum_, ChannelErrors[2]);
        red_.SetTable(std::move(red));
        green_.SetTable(std::move(green));
        blue_.SetTable(std::move(blue));
        haveTable = true;
    }
    // Without a table every display colour would be black.
    if (!haveTable)
        throw LutLoadError("LUT Error: File contains no table.");
}

Colour LUTColourCorrection::LinearToDeviceColour(const Colour& c) const {
    // The negated comparison sends NaN, which fails every ordered comparison, to 1 along with
    // values above 1; negatives become 0.
    const auto unit = [](float x) { return !(x <= 1.0f) ? 1.0f : (x > 0.0f ? x : 0.0f); };
    return Colour(red_.GetValueLerp(unit(c.r)), green_.GetValueLerp(unit(c.g)),
                  blue_.GetValueLerp(unit(c.b)), c.a);
}

Colour LUTColourCorrection::BitmapInToLinearColour(const Colour8& c) const {
    return BitmapInToLinearColour(GetColourFromColour8(c));
}

} // namespace ColourCorrection
} // namespace Vorel
