/*
 * Checks that an OpenEXR file is recognised as whole before FreeImage reads it. Small helpers
 * append fields to a byte vector, and builders on top of them write tiled and two-part files by
 * hand, while FreeImage itself writes the scanline ones. The whole files must pass the check and
 * load; copies with patched offsets, sizes or attributes must fail it. The last test loads cut
 * files in a child process, since a reader that hangs could not be stopped from within the test
 * program.
 */
#include "core/OpenExrCheck.h"

#include "core/ImageWrapper.h"

#include "ImageTestSupport.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ImageTestSupport;
using Bytes = std::vector<unsigned char>;

// The first 47 bytes of an OpenEXR file: magic, version and the start of its channel list.
const unsigned char TruncatedHeader[47] = {
    0x76, 0x2f, 0x31, 0x01, 0x02, 0x00, 0x00, 0x00, 'c',  'h',  'a',  'n',  'n',  'e',  'l',  's',
    0x00, 'c',  'h',  'l',  'i',  's',  't',  0x00, 0x37, 0x00, 0x00, 0x00, 'B',  0x00, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'G'};

// Writes the low byte first whatever the host's byte order, as OpenEXR stores its integers: 1
// becomes 01 00 00 00.
void Put32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}
void Put64(Bytes& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}
void PutFloat(Bytes& out, float value) {
    std::uint32_t bits = 0;
    // The bits are copied rather than cast, as reading a float through an integer pointer is
    // undefined behaviour.
    std::memcpy(&bits, &value, 4);
    Put32(out, bits);
}
void PutName(Bytes& out, const std::string& name) {
    out.insert(out.end(), name.begin(), name.end());
    // Names end with a zero byte. A lone zero byte where a name is due is therefore an empty name,
    // which the callers use to end a channel list or a header.
    out.push_back(0);
}
void PutAttribute(Bytes& out, const std::string& name, const std::string& type,
                  const Bytes& value) {
    PutName(out, name);
    PutName(out, type);
    // The size counts the value alone, not the two names before it, so a reader can skip an
    // attribute it does not know.
    Put32(out, std::uint32_t(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// A side of a level, written out from OpenEXR's documented rule rather than taken from the check.
int Side(int side, int level, bool roundUp) {
    const int step = 1 << level;
    // Side 5 at level 1 gives 5 / 2 = 2 rounding down and (5 + 1) / 2 = 3 rounding up. Side 3 at
    // level 2 gives 3 / 4 = 0, which the lower limit raises to 1.
    return std::max(1, roundUp ? (side + step - 1) / step : side / step);
}

// What every header of an uncompressed RGB float image holds.
void PutImageAttributes(Bytes& out, int width, int height) {
    Bytes channels;
    // Channels are listed in alphabetical order, as OpenEXR keeps them, and the pixel data of the
    // chunks follows the same order.
    for (const char* name : {"B", "G", "R"}) {
        PutName(channels, name);
        Put32(channels, 2); // float
        Put32(channels, 0); // linear flag and reserved bytes
        Put32(channels, 1);
        Put32(channels, 1);
    }
    // The empty name that ends the list. Three channels of 2 + 16 bytes and this byte make a value
    // of 55 bytes.
    channels.push_back(0);
    PutAttribute(out, "channels", "chlist", channels);
    PutAttribute(out, "compression", "compression", {0});
    Bytes window;
    // Both corners lie inside the window, hence the - 1: a 5 by 3 image has the window 0, 0, 4, 2.
    for (int v : {0, 0, width - 1, height - 1})
        Put32(window, std::uint32_t(v));
    PutAttribute(out, "dataWindow", "box2i", window);
    PutAttribute(out, "displayWindow", "box2i", window);
    PutAttribute(out, "lineOrder", "lineOrder", {0});
    Bytes one;
    PutFloat(one, 1.0f);
    PutAttribute(out, "pixelAspectRatio", "float", one);
    // Two floats of 0.0, whose bytes are all zero.
    PutAttribute(out, "screenWindowCenter", "v2f", Bytes(8, 0));
    PutAttribute(out, "screenWindowWidth", "float", one);
}

// An uncompressed tiled RGB float file, every level (x, y) of which a list names, with tiles of
// its levels in the order OpenEXR's offset table keeps them.
Bytes TiledExr(int width, int height, int tile, int mode,
               const std::vector<std::pair<int, int>>& levels, std::size_t* tableAt = nullptr) {
    Bytes out;
    Put32(out, 20000630);
    // Format version 2 with the flag for a single-part tiled file.
    Put32(out, 2 | 0x200);
    PutImageAttributes(out, width, height);
    Bytes tiles;
    Put32(tiles, std::uint32_t(tile));
    Put32(tiles, std::uint32_t(tile));
    // The low four bits choose one level, mip-map or rip-map (0, 1, 2) and the high four bits the
    // rounding (0 down, 1 up). So 0x11 is a mip-map rounding up.
    tiles.push_back(std::uint8_t(mode));
    PutAttribute(out, "tiles", "tiledesc", tiles);
    // An empty attribute name ends the header; the offset table starts right after it.
    out.push_back(0);

    const bool roundUp = (mode >> 4) == 1;
    // Tile column and row within the level, the level in x and y, and the size in pixels once
    // clipped to the level.
    struct Chunk {
        int dx, dy, lx, ly, w, h;
    };
    std::vector<Chunk> chunks;
    for (const auto& [lx, ly] : levels) {
        const int w = Side(width, lx, roundUp);
        const int h = Side(height, ly, roundUp);
        // Tiles go row by row within a level. A 5 by 3 level with tiles of side 2 has 3 columns
        // and 2 rows, so 6 chunks, and the last one at the lower right is clipped to 1 by 1.
        for (int dy = 0; dy * tile < h; ++dy)
            for (int dx = 0; dx * tile < w; ++dx)
                chunks.push_back(
                    {dx, dy, lx, ly, std::min(tile, w - dx * tile), std::min(tile, h - dy * tile)});
    }
    const std::size_t table = out.size();
    if (tableAt)
        *tableAt = table;
    // Leaves room for the table, 8 bytes a chunk, because the offsets are known only as the chunks
    // are written.
    out.resize(out.size() + 8 * chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        Bytes offset;
        // The size of the output at this point is the position of the chunk about to be appended,
        // so the offset must be taken before the coordinates go out.
        Put64(offset, out.size());
        std::copy(offset.begin(), offset.end(), out.begin() + long(table + 8 * i));
        // Four coordinates of 4 bytes come first, which puts the data size at byte 16 of the
        // chunk. The damage test patches it there.
        for (int v : {c.dx, c.dy, c.lx, c.ly})
            Put32(out, std::uint32_t(v));
        // Three channels of 4-byte floats: a full 2 by 2 tile holds 48 bytes, a clipped 1 by 1
        // tile 12.
        Put32(out, std::uint32_t(c.w * c.h * 3 * 4));
        // Within a row the whole run of one channel comes before the next channel; pixels are not
        // interleaved. The values are 0.25, 0.5 and 0.75 for B, G and R.
        for (int y = 0; y < c.h; ++y)
            for (int channel = 0; channel < 3; ++channel)
                for (int x = 0; x < c.w; ++x)
                    PutFloat(out, 0.25f * float(channel + 1));
    }
    return out;
}

// Two uncompressed scanline parts, both of the whole image, their chunks interleaved.
Bytes MultiPartExr(int width, int height) {
    Bytes out;
    Put32(out, 20000630);
    // Format version 2 with the multi-part flag, which calls for a name, a type and a chunk count
    // in the header of a part.
    Put32(out, 2 | 0x1000);
    for (const char* name : {"first", "second"}) {
        PutImageAttributes(out, width, height);
        // A string attribute has no closing zero byte; its length is the attribute's size.
        PutAttribute(out, "name", "string", Bytes(name, name + std::strlen(name)));
        const std::string type = "scanlineimage";
        PutAttribute(out, "type", "string", Bytes(type.begin(), type.end()));
        Bytes count;
        // An uncompressed chunk holds one scanline, so a part has as many chunks as the image has
        // rows.
        Put32(count, std::uint32_t(height));
        PutAttribute(out, "chunkCount", "int", count);
        // Ends the header of this part. The further zero byte after the loop is an empty header,
        // which ends the list of headers.
        out.push_back(0);
    }
    out.push_back(0);
    const std::size_t table = out.size();
    // One table per part, back to back, 8 bytes a row: 2 * 8 * 3 = 48 bytes for a height of 3.
    out.resize(out.size() + 2 * 8 * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int part = 0; part < 2; ++part) {
            Bytes offset;
            Put64(offset, out.size());
            // The table goes by part and then row, though the chunks lie row by row. For a height
            // of 3, row 2 of the second part has slot 1 * 3 + 2 = 5.
            std::copy(offset.begin(), offset.end(),
                      out.begin() + long(table + 8 * (std::size_t(part * height + y))));
            // In a multi-part file a chunk starts with its part number, ahead of the row and the
            // data size.
            Put32(out, std::uint32_t(part));
            Put32(out, std::uint32_t(y));
            Put32(out, std::uint32_t(width * 3 * 4));
            for (int channel = 0; channel < 3; ++channel)
                for (int x = 0; x < width; ++x)
                    PutFloat(out, 0.25f * float(channel + part + 1));
        }
    }
    return out;
}

// A scanline file as FreeImage writes it, with the given compression flag.
Bytes ScanlineExr(int flags) {
    // 70 rows need several chunks under the compressions that join rows: PIZ and B44 take 32 at a
    // time, giving 32, 32 and 6, and ZIP takes 16, giving four full chunks and one of 6.
    FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGBAF, 5, 70);
    EXPECT_NE(bitmap, nullptr);
    for (unsigned y = 0; y < 70; ++y) {
        auto* line = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(bitmap, int(y)));
        for (unsigned x = 0; x < 5; ++x)
            line[x] = FIRGBAF{0.1f * float(x), 0.01f * float(y), 0.5f, 1.0f};
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    EXPECT_TRUE(FreeImage_SaveToMemory(FIF_EXR, bitmap, memory, flags));
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    // The acquired pointer refers to the memory stream's own buffer, so the bytes are copied
    // before the stream is closed.
    Bytes bytes(data, data + size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return bytes;
}

// A file that must pass and load, with the height to expect; the width is 5 in all of them.
struct Whole {
    const char* what;
    Bytes bytes;
    unsigned height;
};

std::vector<Whole> WholeFiles() {
    // The level lists must match what the header implies. Rounding down, 5 by 3 shrinks to 2 by 1
    // and 1 by 1; rounding up, it passes 3 by 2 and 2 by 1 before 1 by 1, one level more. The
    // rip-map pairs three x levels with two y levels, x running fastest.
    return {
        {"scanlines, PIZ", ScanlineExr(EXR_FLOAT | EXR_PIZ), 70},
        {"scanlines, uncompressed", ScanlineExr(EXR_FLOAT | EXR_NONE), 70},
        {"scanlines, ZIP", ScanlineExr(EXR_FLOAT | EXR_ZIP), 70},
        {"scanlines, PXR24", ScanlineExr(EXR_FLOAT | EXR_PXR24), 70},
        {"scanlines, B44 halves", ScanlineExr(EXR_B44), 70},
        {"tiles, one level", TiledExr(5, 3, 2, 0x00, {{0, 0}}), 3},
        {"tiles, mip-mapped rounding down", TiledExr(5, 3, 2, 0x01, {{0, 0}, {1, 1}, {2, 2}}), 3},
        {"tiles, mip-mapped rounding up", TiledExr(5, 3, 2, 0x11, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}),
         3},
        {"tiles, rip-mapped",
         TiledExr(5, 3, 2, 0x02, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}), 3},
        {"two parts", MultiPartExr(5, 3), 3},
    };
}

TEST(OpenExrCheck, WholeFilesPassAndLoad) {
    for (const Whole& file : WholeFiles()) {
        SCOPED_TRACE(file.what);
        EXPECT_TRUE(Vorel::IsWholeOpenExr(file.bytes.data(), file.bytes.size()));
        // The loader hands over a raw bitmap that the caller must free; the pointer type does so
        // at the end of the pass.
        Vorel::ImageWrapper::BitmapPtr bitmap(Vorel::ImageWrapper::LoadDIBFromMemory(file.bytes));
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(Vorel::ImageWrapper::GetWidth(bitmap.get()), 5u);
        EXPECT_EQ(Vorel::ImageWrapper::GetHeight(bitmap.get()), file.height);
    }
}

// Found by fuzzing: a channel list that ends 5 bytes before its size says. OpenEXR reads the
// channels by their names and takes the rest for attributes; at the end of the file it read the
// same attribute again and again and never returned.
const unsigned char ShortChannelList[] = {
    0x76, 0x2f, 0x31, 0x01, 0x02, 0x00, 0x00, 0x00, 0x63, 0x68, 0x61, 0x6e, 0x6e, 0x65, 0x6c, 0x73,
    0x00, 0x63, 0x68, 0x6c, 0x69, 0x73, 0x74, 0x00, 0x37, 0x00, 0x00, 0x00, 0x42, 0x00, 0x01, 0x00,
    0x00, 0x76, 0x2f, 0x31, 0x01, 0x02, 0x4d, 0x00, 0x00, 0x00, 0x70, 0x69, 0x78, 0x2f, 0x2a, 0x20,
    0x58, 0x50, 0x4d, 0x20, 0x2a, 0x52, 0x74, 0x74, 0x6f, 0x2f, 0x68, 0x61, 0x00, 0x66, 0x6c, 0x6f,
    0x61, 0x74, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x63, 0x6f, 0x6d, 0x70, 0x72, 0x65, 0x73, 0x73, 0x69, 0x6f, 0x6e, 0x00, 0x63,
    0x6f, 0x6d, 0x70, 0x72, 0x65, 0x73, 0x73, 0x69, 0x6f, 0x6e, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03,
    0x64, 0x61, 0x74, 0x61, 0x57, 0x69, 0x6e, 0x64, 0x6f, 0x77, 0x00, 0x62, 0x6f, 0x78, 0x32, 0x69,
    0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x64, 0x69, 0x73, 0x70, 0x6c, 0x61, 0x79, 0x57, 0x69, 0x6e, 0x64,
    0x6f, 0x77, 0x00, 0x62, 0x6f, 0x78, 0x32, 0x69, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x6c, 0x69, 0x6e,
    0x65, 0x4f, 0x72, 0x64, 0x65, 0x72, 0x00, 0x6c, 0x69, 0x6e, 0x65, 0x4f, 0x72, 0x64, 0x65, 0x72,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x70, 0x69, 0x78, 0x65, 0x6c, 0x41, 0x73, 0x70, 0x65, 0x63,
    0x74, 0x52, 0x61, 0x74, 0x69, 0x6f, 0x00, 0x66, 0x6c, 0x6f, 0x61, 0x74, 0x00, 0x04, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x80, 0x3f, 0x73, 0x63, 0x72, 0x65, 0x65, 0x6e, 0x57, 0x69, 0x6e, 0x64, 0x6f,
    0x77, 0x43, 0x65, 0x6e, 0x74, 0x65, 0x72, 0x00, 0x76, 0x32, 0x66, 0x00, 0x08, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x73, 0x63, 0x72, 0x65, 0x65, 0x6e, 0x57, 0x69,
    0x6e, 0x64, 0x6f, 0x77, 0x57, 0x69, 0x64, 0x74, 0x68, 0x00, 0x66, 0x6c, 0x6f, 0x61, 0x74, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x41, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x78, 0x5e, 0x63, 0x68, 0x40, 0x80, 0x2d,
    0x0d, 0x3d, 0x0d, 0x0e, 0x3b, 0x3c, 0x1a, 0x0e, 0x00, 0x49, 0x00, 0x8b, 0xf0, 0x0b, 0xb9,
};

// Whole in length but not in what the table says: each would send the reader past the end.
TEST(OpenExrCheck, DamagedTablesAreRefused) {
    std::size_t table = 0;
    const Bytes good = TiledExr(5, 3, 2, 0x00, {{0, 0}}, &table);
    // The 5 by 3 image with tiles of side 2 has 6 chunks, so the first one begins after 6 table
    // entries of 8 bytes.
    const std::size_t firstChunk = table + 8 * 6;
    // Works on a fresh copy, so that a case carries one change. The type of the value decides how
    // many bytes are overwritten, which is why the cases spell out a cast.
    auto patched = [&](std::size_t at, auto value) {
        Bytes bytes = good;
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return bytes;
    };
    // The value of an attribute, after its name, type and size.
    auto valueOf = [](const Bytes& bytes, const std::string& nameAndType) {
        // The zero byte added here ends the type name, and the 4 skips the size. The attribute
        // must be present: without a match the result would lie past the end of the bytes.
        const std::string key = nameAndType + '\0';
        const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
        return std::size_t(at - bytes.begin()) + key.size() + 4;
    };
    // Rip levels of 1 by 1 tiles over the widest window: a count past 64 bits.
    Bytes widest = TiledExr(5, 3, 2, 0x02, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}});
    // In the order x min, y min, x max, y max this is 2^32 pixels a side. With 1 by 1 tiles the
    // first level alone needs 2^64 tiles, one more than 64 bits can count.
    const std::int32_t window[] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    // The name and type are given with an explicit length, 10 + 1 + 5 = 16, because a plain
    // literal would stop at the zero byte between them.
    std::memcpy(widest.data() + valueOf(widest, std::string("dataWindow\0box2i", 16)), window,
                sizeof window);
    const std::uint32_t tileSides[] = {1, 1};
    // Overwrites the two tile sides and leaves the mode byte behind them, so the file stays a
    // rip-map.
    std::memcpy(widest.data() + valueOf(widest, std::string("tiles\0tiledesc", 14)), tileSides,
                sizeof tileSides);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"an offset of 0", patched(table, std::uint64_t(0))},
        {"an offset into the table", patched(table + 8, std::uint64_t(table))},
        {"an offset at the end", patched(table, std::uint64_t(good.size()))},
        {"a chunk longer than the file", patched(firstChunk + 16, std::int32_t(0x7fffffff))},
        {"a chunk of negative length", patched(firstChunk + 16, std::int32_t(-1))},
        {"another magic number", patched(0, std::uint32_t(20000631))},
        {"more tiles than 64 bits count", widest},
        {"a channel list shorter than its size",
         Bytes(std::begin(ShortChannelList), std::end(ShortChannelList))},
        {"nothing", {}}};
    // The unpatched file must pass first; otherwise the patched copies could be refused for some
    // other reason.
    ASSERT_TRUE(Vorel::IsWholeOpenExr(good.data(), good.size()));
    for (const Case& c : cases)
        EXPECT_FALSE(Vorel::IsWholeOpenExr(c.bytes.data(), c.bytes.size())) << c.what;
}

class OpenExrLoad : public ImageFolderTest {};

// Every cut of a whole file, and a header cut after 47 bytes, is refused at once: FreeImage's
// reader, handed them, never returned. The loads run in a child so that a hang ends the test
// rather than the test program; the deadline is only that guard.
TEST_F(OpenExrLoad, CutFilesAreRefusedWithOneLogLine) {
    const fs::path cut = Path("cut.exr");
    WriteBytes(cut, std::string(std::begin(TruncatedHeader), std::end(TruncatedHeader)));
    // Built before the fork, so the time limit in the child covers the loads and not the making of
    // the files.
    const std::vector<Whole> files = WholeFiles();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGALRM is not handled here, so after 300 seconds it kills the child, and the parent
        // sees an end by signal.
        alarm(300);
        if (Vorel::ImageWrapper::LoadDIB(cut.wstring()) != nullptr)
            _exit(1);
        for (const Whole& file : files) {
            // Runs from no bytes at all up to one byte short of the whole file.
            for (std::size_t size = 0; size < file.bytes.size(); ++size) {
                const Bytes part(file.bytes.begin(), file.bytes.begin() + long(size));
                if (FIBITMAP* bitmap = Vorel::ImageWrapper::LoadDIBFromMemory(part)) {
                    FreeImage_Unload(bitmap);
                    _exit(2);
                }
            }
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "a load never returned";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a cut file loaded";
    const std::vector<std::string> lines = LogMessages();
    // Matches the full line with the path of cut.exr, so lines about loads from memory do not
    // count.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "An error occured while reading: [" + cut.string() + "]"),
              1)
        << Log();
}

} // namespace
