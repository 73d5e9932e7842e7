/*
 * Walks an OpenEXR file from front to back without decoding a pixel: version field, headers,
 * offset tables, then the chunks those tables name. Each header is boiled down to a Part, which
 * gives or lets CountChunks work out the length of that part's offset table. Reader refuses to
 * read past its end, and is passed by value where a look elsewhere in the file must not move the
 * main position. The first thing that does not fit ends the check with false.
 */
#include "core/OpenExrCheck.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vorel {

namespace {

constexpr std::uint32_t Magic = 20000630;
constexpr std::uint32_t TiledFlag = 0x200;
constexpr std::uint32_t LongNamesFlag = 0x400;
constexpr std::uint32_t NonImageFlag = 0x800;
constexpr std::uint32_t MultiPartFlag = 0x1000;
// A version field with a flag outside this set is refused in IsWholeOpenExr.
constexpr std::uint32_t KnownFlags = TiledFlag | LongNamesFlag | NonImageFlag | MultiPartFlag;

enum class PartKind { Scanline, Tiled, DeepScanline, DeepTiled };

// What one header said. The has... flags tell an attribute that is absent or malformed from one
// with a real value; compression does the same with -1, for which LinesPerChunk answers 0.
struct Part {
    bool hasKind = false;
    PartKind kind = PartKind::Scanline;
    bool hasDataWindow = false;
    std::int32_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    int compression = -1;
    bool hasTiles = false;
    std::uint32_t tileWidth = 0, tileHeight = 0;
    std::uint8_t tileMode = 0;
    bool hasChunkCount = false;
    std::int32_t chunkCount = 0;
};

// Little-endian reads that fail, rather than run past the end, on a short file.
class Reader {
public:
    Reader(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // Compares with the bytes left instead of adding n to the position, because a 64-bit n taken
    // from the file could make that sum wrap. The position never passes size_, so the subtraction
    // cannot go below zero.
    bool Has(std::uint64_t n) const { return n <= size_ - position_; }
    std::size_t Position() const { return position_; }
    std::size_t Size() const { return size_; }
    // The end itself is a valid position; the next read from there fails.
    bool Seek(std::uint64_t position) {
        if (position > size_)
            return false;
        position_ = std::size_t(position);
        return true;
    }
    bool Skip(std::uint64_t n) {
        if (!Has(n))
            return false;
        position_ += std::size_t(n);
        return true;
    }
    bool Peek(std::uint8_t& value) const {
        if (!Has(1))
            return false;
        value = bytes_[position_];
        return true;
    }
    // Puts the lowest byte first whatever the byte order of the host. Four bytes FF read as a
    // signed 32-bit value give -1. On failure neither the value nor the position changes.
    template <class T> bool Read(T& value) {
        if (!Has(sizeof(T)))
            return false;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bits |= std::uint64_t(bytes_[position_ + i]) << (8 * i);
        value = T(bits);
        position_ += sizeof(T);
        return true;
    }
    // A NUL-terminated name of at most maxLength characters.
    bool Name(std::string& name, std::size_t maxLength) {
        name.clear();
        while (Has(1)) {
            const char c = char(bytes_[position_++]);
            if (c == '\0')
                return true;
            // Tested after the NUL, so a name of exactly maxLength characters still passes when
            // its terminator comes next.
            if (name.size() == maxLength)
                return false;
            name += c;
        }
        return false;
    }

private:
    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// The attributes that settle how many chunks a part has and how they begin.
void TakeAttribute(const std::string& name, const std::string& type, Reader value,
                   std::int32_t size, Part& part) {
    // Name, type and size must all match; otherwise the attribute is ignored and the part keeps
    // what it had. A repeated attribute overwrites the earlier one.
    if (name == "dataWindow" && type == "box2i" && size == 16) {
        part.hasDataWindow = value.Read(part.xMin) && value.Read(part.yMin) &&
                             value.Read(part.xMax) && value.Read(part.yMax);
    } else if (name == "compression" && type == "compression" && size == 1) {
        std::uint8_t compression = 0;
        if (value.Read(compression))
            part.compression = compression;
    } else if (name == "tiles" && type == "tiledesc" && size == 9) {
        part.hasTiles =
            value.Read(part.tileWidth) && value.Read(part.tileHeight) && value.Read(part.tileMode);
    } else if (name == "chunkCount" && type == "int" && size == 4) {
        part.hasChunkCount = value.Read(part.chunkCount);
    }
}

// OpenEXR reads a value of these types by its type, not by the size the file gives, and goes on
// from where that read ended: a size that says otherwise leaves it reading attributes from the
// middle of a value, and past the end of the file, where it never returns. How many bytes OpenEXR
// reads of the value; nothing for a type it reads by the size.
std::optional<std::uint64_t> ReadByType(const std::string& type, Reader value,
                                        std::size_t maxNameLength) {
    static const std::pair<const char*, std::uint64_t> fixed[] = {
        {"box2i", 16},          {"box2f", 16},    {"chromaticities", 32}, {"compression", 1},
        {"double", 8},          {"envmap", 1},    {"float", 4},           {"int", 4},
        {"keycode", 28},        {"lineOrder", 1}, {"m33f", 36},           {"m33d", 72},
        {"m44f", 64},           {"m44d", 128},    {"rational", 8},        {"tiledesc", 9},
        {"timecode", 8},        {"v2i", 8},       {"v2f", 8},             {"v2d", 16},
        {"v3i", 12},            {"v3f", 12},      {"v3d", 24},            {"deepImageState", 1}};
    for (const auto& [name, bytes] : fixed)
        if (type == name)
            return bytes;
    if (type == "chlist") {
        // Named channels of 16 bytes each, up to an empty name.
        for (std::string channel;;) {
            // No 32-bit size can equal this largest value, so the caller's comparison refuses a
            // list that is cut short.
            if (!value.Name(channel, maxNameLength))
                return std::numeric_limits<std::uint64_t>::max();
            // The reader began at 0, so its position is the length including the closing NUL: a
            // single channel "R" takes 2 + 16 + 1 = 19 bytes.
            if (channel.empty())
                return value.Position();
            if (!value.Skip(16))
                return std::numeric_limits<std::uint64_t>::max();
        }
    }
    if (type == "preview") {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (!value.Read(width) || !value.Read(height))
            return std::numeric_limits<std::uint64_t>::max();
        // Two 4-byte sides, then four bytes a pixel: a 100 by 50 preview must be 20008 bytes long.
        return 8 + 4 * std::uint64_t(width) * height;
    }
    return std::nullopt;
}

// Reads attributes (name, type, size, value) up to the empty name that closes the header, and
// leaves the reader just behind it. False means the header is cut short, a size disagrees with its
// type, or the part is of an unknown kind.
bool ReadHeader(Reader& in, std::size_t maxNameLength, const unsigned char* bytes, Part& part) {
    for (;;) {
        std::string name;
        if (!in.Name(name, maxNameLength))
            return false;
        if (name.empty())
            return true;
        std::string type;
        std::int32_t size = 0;
        // Has(size) is what keeps the value's own Reader, the string built from it and the final
        // Skip inside the buffer. The sign is checked first, so the casts to unsigned below keep
        // the number.
        if (!in.Name(type, maxNameLength) || !in.Read(size) || size < 0 || !in.Has(size))
            return false;
        const std::size_t start = in.Position();
        const std::optional<std::uint64_t> read =
            ReadByType(type, Reader(bytes + start, std::size_t(size)), maxNameLength);
        if (read && *read != std::uint64_t(size))
            return false;
        // The kind is compared over the full size given, so a string stored with a trailing NUL
        // matches none of the four and fails the header.
        if (name == "type" && type == "string") {
            const std::string kind(reinterpret_cast<const char*>(bytes) + start, std::size_t(size));
            part.hasKind = true;
            if (kind == "scanlineimage")
                part.kind = PartKind::Scanline;
            else if (kind == "tiledimage")
                part.kind = PartKind::Tiled;
            else if (kind == "deepscanline")
                part.kind = PartKind::DeepScanline;
            else if (kind == "deeptile")
                part.kind = PartKind::DeepTiled;
            else
                return false;
        } else {
            Reader value(bytes + start, std::size_t(size));
            TakeAttribute(name, type, value, size, part);
        }
        in.Skip(std::uint64_t(size));
    }
}

// Scanlines in one chunk, indexed by the compression byte. 0 stands for a value outside the table,
// including the -1 of a header without the attribute, and CountChunks passes it on as "cannot
// say".
int LinesPerChunk(int compression) {
    // None, RLE, ZIPS, ZIP, PIZ, PXR24, B44, B44A, DWAA, DWAB.
    static const int lines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    if (compression < 0 || compression >= int(sizeof lines / sizeof lines[0]))
        return 0;
    return lines[compression];
}

// 1 gives 0, 5 gives 2, 8 gives 3; 0 also gives 0.
int FloorLog2(std::uint64_t x) {
    int y = 0;
    while (x > 1) {
        x >>= 1;
        ++y;
    }
    return y;
}

// 5 gives 3, while an exact power such as 8 stays at 3.
int CeilLog2(std::uint64_t x) {
    const int floor = FloorLog2(x);
    return (std::uint64_t(1) << floor) == x ? floor : floor + 1;
}

// A side of a mip or rip level, as OpenEXR's tiled files size it.
std::uint64_t LevelSide(std::uint64_t side, int level, bool roundUp) {
    // A side of 5 at level 1 is 2 rounded down and 3 rounded up. The floor of 1 at the end matters
    // for the shorter side of a mip chain, which runs out before the longer one.
    const std::uint64_t step = std::uint64_t(1) << level;
    std::uint64_t levelSide = side / step;
    if (roundUp && levelSide * step < side)
        ++levelSide;
    return std::max<std::uint64_t>(levelSide, 1);
}

// Tile counts of a data window near 2^32 on a side overflow 64 bits; a saturated count is then
// refused as more than the file can hold.
std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
    // The test for a = 0 guards the division.
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}
std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// The chunks of a part without a chunk count, or 0 when the header cannot say.
std::uint64_t CountChunks(const Part& part) {
    if (!part.hasDataWindow || part.xMax < part.xMin || part.yMax < part.yMin)
        return 0;
    // The window includes both its edges, hence the + 1. Widening before the subtraction matters:
    // a window over the whole 32-bit range is 2^32 wide.
    const std::uint64_t width = std::uint64_t(std::int64_t(part.xMax) - part.xMin + 1);
    const std::uint64_t height = std::uint64_t(std::int64_t(part.yMax) - part.yMin + 1);
    if (part.kind == PartKind::Scanline) {
        const int lines = LinesPerChunk(part.compression);
        // Rounds up, since the last chunk may be partly filled: 1080 lines at 16 a chunk give 1095
        // / 16 = 68.
        return lines == 0 ? 0 : (height + std::uint64_t(lines) - 1) / std::uint64_t(lines);
    }
    // Deep parts end here too, so they pass only with a chunkCount attribute.
    if (part.kind != PartKind::Tiled || !part.hasTiles || part.tileWidth == 0 ||
        part.tileHeight == 0)
        return 0;
    // The low four bits choose the levels (0 a single one, 1 mip, 2 rip), the high four the
    // rounding: 0x11 is a mip chain rounded up.
    const int levelMode = part.tileMode & 15;
    const int rounding = part.tileMode >> 4;
    if (levelMode > 2 || rounding > 1)
        return 0;
    const bool roundUp = rounding == 1;
    // A side of 5 has three levels rounded down (5, 2, 1) and four rounded up (5, 3, 2, 1).
    auto levels = [&](std::uint64_t side) {
        return (roundUp ? CeilLog2(side) : FloorLog2(side)) + 1;
    };
    auto tilesAcross = [&](int level) {
        return (LevelSide(width, level, roundUp) + part.tileWidth - 1) / part.tileWidth;
    };
    auto tilesDown = [&](int level) {
        return (LevelSide(height, level, roundUp) + part.tileHeight - 1) / part.tileHeight;
    };
    std::uint64_t count = 0;
    if (levelMode == 0) {
        count = SaturatingProduct(tilesAcross(0), tilesDown(0));
    } else if (levelMode == 1) {
        // Both sides shrink together, and the longer one sets the number of levels. An 8 by 4
        // window in 4 by 4 tiles has levels 8x4, 4x2, 2x1 and 1x1, so 2 + 1 + 1 + 1 = 5 tiles.
        for (int level = 0; level < levels(std::max(width, height)); ++level)
            count = SaturatingSum(count, SaturatingProduct(tilesAcross(level), tilesDown(level)));
    } else {
        // Every width level is paired with every height level, so the total is the product of the
        // two sums. The same 8 by 4 window gives 5 across and 3 down, 15 tiles. The sums need no
        // saturation: at most 33 terms, none above 2^32.
        std::uint64_t across = 0;
        std::uint64_t down = 0;
        for (int level = 0; level < levels(width); ++level)
            across += tilesAcross(level);
        for (int level = 0; level < levels(height); ++level)
            down += tilesDown(level);
        count = SaturatingProduct(across, down);
    }
    return count;
}

// The chunk at `offset` of part `index`, its own header and data, lies inside the file.
bool IsWholeChunk(Reader in, std::uint64_t offset, const Part& part, std::size_t index,
                  bool isMultiPart) {
    if (!in.Seek(offset))
        return false;
    // Only multi-part files put a part number before the chunk. It must name the part whose table
    // led here.
    if (isMultiPart) {
        std::int32_t partNumber = 0;
        if (!in.Read(partNumber) || partNumber < 0 || std::size_t(partNumber) != index)
            return false;
    }
    const bool isTiled = part.kind == PartKind::Tiled || part.kind == PartKind::DeepTiled;
    // A tile starts with four 32-bit coordinates, a scanline chunk with its line number. They are
    // stepped over, not checked.
    if (!in.Skip(isTiled ? 16 : 4))
        return false;
    if (part.kind == PartKind::Scanline || part.kind == PartKind::Tiled) {
        std::int32_t dataSize = 0;
        return in.Read(dataSize) && dataSize >= 0 && in.Has(std::uint64_t(dataSize));
    }
    // A deep chunk gives three sizes, then its sample table and packed data. The unpacked size is
    // read only to step past it.
    std::uint64_t tableSize = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t unpackedSize = 0;
    // Each size is checked alone first; with both no larger than the bytes left, their sum cannot
    // wrap.
    return in.Read(tableSize) && in.Read(packedSize) && in.Read(unpackedSize) &&
           in.Has(tableSize) && in.Has(packedSize) && in.Has(tableSize + packedSize);
}

} // namespace

bool IsWholeOpenExr(const unsigned char* bytes, std::size_t size) {
    Reader in(bytes, size);
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    if (!in.Read(magic) || magic != Magic || !in.Read(version))
        return false;
    // The low byte is the format version, the bits above it are flags.
    if ((version & 0xFF) != 2 || (version & ~(0xFFu | KnownFlags)) != 0)
        return false;
    const bool isMultiPart = (version & MultiPartFlag) != 0;
    const std::size_t maxNameLength = (version & LongNamesFlag) ? 255 : 31;

    std::vector<Part> parts;
    for (;;) {
        if (isMultiPart) {
            std::uint8_t next = 0;
            if (!in.Peek(next))
                return false;
            // A zero byte where a header would begin is the empty header that ends the list. It is
            // only peeked at, because otherwise it is the first letter of the next attribute name.
            if (next == 0) {
                in.Skip(1);
                break;
            }
        }
        Part part;
        if (!ReadHeader(in, maxNameLength, bytes, part))
            return false;
        // A plain single-part file may leave out its type, and the version flag then decides.
        // Multi-part and deep files must state it.
        if (!part.hasKind) {
            if (isMultiPart || (version & NonImageFlag))
                return false;
            part.kind = (version & TiledFlag) ? PartKind::Tiled : PartKind::Scanline;
        }
        parts.push_back(part);
        if (!isMultiPart)
            break;
    }
    if (parts.empty())
        return false;

    std::vector<std::uint64_t> chunkCounts;
    std::uint64_t tableEntries = 0;
    for (const Part& part : parts) {
        std::uint64_t count = 0;
        // A stated count wins over a computed one; zero or a negative count is refused below.
        if (part.hasChunkCount)
            count = part.chunkCount > 0 ? std::uint64_t(part.chunkCount) : 0;
        else
            count = CountChunks(part);
        // Each entry takes 8 bytes, so a count the file cannot hold is refused before any loop.
        if (count == 0 || count > (size - in.Position()) / 8 - tableEntries)
            return false;
        chunkCounts.push_back(count);
        // The check above keeps this sum within the entries that fit in the rest of the file, so
        // its subtraction cannot go below zero for the next part.
        tableEntries += count;
    }

    // The reader still stands behind the last header. All parts had to be counted first, as chunks
    // may begin only after the last table.
    const std::uint64_t tablesEnd = in.Position() + 8 * tableEntries;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        for (std::uint64_t chunk = 0; chunk < chunkCounts[index]; ++chunk) {
            std::uint64_t offset = 0;
            // The tables follow in part order, so one reader runs straight through them, while a
            // fresh one over the whole file visits the chunk. An offset into the headers or
            // tables, zero included, is refused.
            if (!in.Read(offset) || offset < tablesEnd ||
                !IsWholeChunk(Reader(bytes, size), offset, parts[index], index, isMultiPart))
                return false;
        }
    }
    return true;
}

} // namespace Vorel
