/*
 * Checks how an image becomes a file of texel blocks on disk, and when that file is used again
 * instead of being made anew. The usual path is to write a small image into the test folder, call
 * MakeFromImage, and compare the raw bytes at CachePath, the blocks from FillCacheBlock, the
 * generation count and the log with known values. The colour manager is shared state and its input
 * gamma goes into the file, so the tests that change it put 2.2 back after each case. Work that
 * needs a file size limit or a second writer runs in forked children, which answer through exit
 * codes and report files.
 */
#include "maps/TextureCacheFile.h"

#include "core/GammaColourCorrection.h"
#include "maps/TextureCacheTestHooks.h"

#include "TextureTestSupport.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cwchar>
#include <set>

namespace {

using namespace Vorel;
using namespace KorvaneTest;

// Tests name an image by its bare file name: Path and WidePath place it in the test folder, and
// CachePath leads to the file made for it. The file's name comes from the full path, so the image
// need not exist for CachePath to work.
class TextureCacheFileTest : public TextureFolderTest {
protected:
    fs::path CachePath(const std::string& image) const {
        return fs::path(TextureCacheFile::GetCachedTextureFileName(WidePath(image)));
    }
    // An 8-bit image whose channels tell every texel apart.
    // After the blocks: the image's path in 32-bit code units, its device and inode, the path's
    // length and a tag.
    std::size_t SourceRecordBytes(const std::string& image) const {
        // A path of 10 characters gives 4 * 10 + 24 = 64 bytes. The size depends on where the test
        // folder lies, so the expected file sizes add this to a fixed count instead of being plain
        // constants.
        return 4 * WidePath(image).size() + 8 + 8 + 4 + 4;
    }
    // Coordinates are stored modulo 256: texel (300, 5) holds red 44, green 5, blue 49. The
    // constant alpha of 77 shows up as 4D at the low end of the expected words.
    void WriteNumbered(const std::string& name, unsigned width, unsigned height) {
        WritePNG(Path(name), width, height, [](unsigned x, unsigned y) {
            return Rgba8{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y), 77};
        });
    }
};

TEST_F(TextureCacheFileTest, NamesHashThePath) {
    // SHA-256 of the path's UTF-32 code units, little-endian, in lower-case hexadecimal.
    struct Case {
        std::wstring path;
        std::wstring name;
    };
    // The last path is a single character above 16 bits. It has to enter the hash as one 32-bit
    // code unit, not as a surrogate pair.
    const Case cases[] = {
        {L"abc", L"773a485daf4881b46ab35bd333b9796a6675db90111122f2c4cb10a31b1c0359.tcf"},
        {L"", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.tcf"},
        {std::wstring(1, wchar_t(0x1F600)),
         L"f6bf0fc0a3f864d251ea5baf5935015df06e4de0a256530f919d5b2143db04b2.tcf"}};
    for (const Case& c : cases) {
        const fs::path name(TextureCacheFile::GetCachedTextureFileName(c.path));
        EXPECT_EQ(name.filename().wstring(), c.name);
        EXPECT_EQ(name.parent_path().filename(), "TextureCache");
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix: the cache folder lies under the data folder.
        EXPECT_EQ(name.parent_path().string().rfind(Path("data").string(), 0), 0u);
    }
    // Case counts, as two such names can be two different images on a case-sensitive file system.
    EXPECT_NE(TextureCacheFile::GetCachedTextureFileName(L"ABC"),
              TextureCacheFile::GetCachedTextureFileName(L"abc"));
}

// A folder of camera-style names, where a weak mix of the characters gave two images one name
// (IMG_6185.png and IMG_6348.png here).
TEST_F(TextureCacheFileTest, CameraStyleNamesOfOneFolderStayApart) {
    std::set<std::wstring> names;
    // The counter fills exactly four digits from 0000 to 9999, so the paths all have one length
    // and differ only in digits. A path has 20 characters and fits the buffer with its terminator.
    for (int i = 0; i < 10000; ++i) {
        wchar_t path[32];
        std::swprintf(path, 32, L"/photos/IMG_%04d.png", i);
        names.insert(TextureCacheFile::GetCachedTextureFileName(path));
    }
    // The set drops duplicates, so a single collision would leave 9999 names or fewer.
    EXPECT_EQ(names.size(), 10000u);
}

TEST(TextureCacheLayout, LevelsReachOneTexel) {
    // Halving rounds up, and both ends count as levels. A side of 3 goes 3, 2, 1 and gives 3
    // levels; 1025 goes 513, 257, 129 and on down to 1, one level more than 1024.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {1, 1}, {2, 2}, {3, 3}, {1000, 11}, {1024, 11}, {1025, 12}, {16000, 15}};
    for (const auto& [side, levels] : cases)
        EXPECT_EQ(CalculateNumLevels(side), levels) << side;
    EXPECT_EQ(CalculateNumCacheBlocks(1), 1u);
    EXPECT_EQ(CalculateNumCacheBlocks(64), 1u);
    // A block is 64 texels wide, and one texel beyond that needs a whole further block.
    EXPECT_EQ(CalculateNumCacheBlocks(65), 2u);
}

TEST_F(TextureCacheFileTest, EightBitFileReadsBack) {
    WriteNumbered("numbered.png", 1000, 600);
    // The nanoseconds are set as well as the seconds because the header stores them in separate
    // fields, both checked below.
    SetModificationTime(Path("numbered.png"), 1700000000, 123456789);
    TextureCacheFile file;
    ASSERT_TRUE(file.MakeFromImage(WidePath("numbered.png")));
    EXPECT_TRUE(file.WasRegenerated());
    const std::string bytes = ReadAll(CachePath("numbered.png"));
    // The levels hold 160 + 40 + 12 + 4 + 7 * 1 = 223 blocks of 64 * 64 * 4 = 16384 bytes,
    // together 3653632. The header of 32 bytes and 11 level records of 24 bytes add 296, which
    // gives 3653928.
    ASSERT_EQ(bytes.size(), 3653928u + SourceRecordBytes("numbered.png"));
    // Offsets are written out as numbers so that a change of the layout on disk fails here.
    // Nanoseconds stand at 4, seconds at 8, the input gamma at 16, the number of levels at 20 and
    // the bits of a texel at 24; the level records start at 32.
    EXPECT_EQ(ReadAt<std::int32_t>(bytes, 0), 103);
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, 4), 123456789u);
    EXPECT_EQ(ReadAt<std::int64_t>(bytes, 8), 1700000000);
    EXPECT_EQ(ReadAt<float>(bytes, 16), 2.2f);
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, 20), 11u);
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, 24), 32u);

    // Sides are halved rounding up, so 125 becomes 63 and 75 becomes 38. Blocks are rounded up on
    // each axis: level 1 is 500 by 300, which takes 8 * 5 = 40.
    const std::int32_t widths[] = {1000, 500, 250, 125, 63, 32, 16, 8, 4, 2, 1};
    const std::int32_t heights[] = {600, 300, 150, 75, 38, 19, 10, 5, 3, 2, 1};
    const std::uint32_t blocks[] = {160, 40, 12, 4, 1, 1, 1, 1, 1, 1, 1};
    std::uint64_t offset = 296;
    for (int level = 0; level < 11; ++level) {
        SCOPED_TRACE(level);
        const std::size_t record = 32 + 24 * std::size_t(level);
        EXPECT_EQ(ReadAt<std::uint64_t>(bytes, record), offset);
        EXPECT_EQ(ReadAt<std::uint32_t>(bytes, record + 8), blocks[level]);
        EXPECT_EQ(ReadAt<std::int32_t>(bytes, record + 12), widths[level]);
        EXPECT_EQ(ReadAt<std::int32_t>(bytes, record + 16), heights[level]);
        // Levels follow each other without gaps, so a level starts where the blocks of the one
        // before it end: 296 + 160 * 16384 = 2621736 for level 1.
        offset += blocks[level] * 16384u;
    }
    EXPECT_EQ(ReadAt<std::uint64_t>(bytes, 32 + 24 * 1), 2621736u);
    EXPECT_EQ(ReadAt<std::uint64_t>(bytes, 32 + 24 * 10), 3637544u);

    // Texel (130, 70) of level 0: block 1 * 16 + 2, position 6 * 64 + 2; alpha, blue, green, red.
    const std::size_t texel = 296 + 18 * 16384 + (6 * 64 + 2) * 4;
    EXPECT_EQ(std::uint8_t(bytes[texel]), 77);
    EXPECT_EQ(std::uint8_t(bytes[texel + 1]), 200);
    EXPECT_EQ(std::uint8_t(bytes[texel + 2]), 70);
    EXPECT_EQ(std::uint8_t(bytes[texel + 3]), 130);

    // Block reads come from the same places.
    std::vector<Colour8> block;
    ASSERT_TRUE(file.FillCacheBlock(18, 0, block));
    ASSERT_EQ(block.size(), 4096u);
    // Read as one number the texel has red in the highest byte: 82, 46, C8, 4D are 130, 70, 200
    // and 77. The file shows alpha first because the word is stored little-endian.
    EXPECT_EQ(block[6 * 64 + 2].word, 0x8246C84Du);
    // A vector of the other texel kind is refused rather than half filled.
    std::vector<Colour> floats;
    EXPECT_FALSE(file.FillCacheBlock(18, 0, floats));
    EXPECT_EQ(file.GetIndex().size(), 11u);
}

TEST_F(TextureCacheFileTest, SingleTexelFiles) {
    WritePNG(Path("one.png"), 1, 1, [](unsigned, unsigned) { return Rgba8{1, 2, 3, 4}; });
    WriteEXR(Path("one.exr"), 1, 1, [](unsigned, unsigned) { return FIRGBAF{0.5f, 2, -1, 0.25f}; });
    TextureCacheFile eightBit;
    TextureCacheFile floats;
    ASSERT_TRUE(eightBit.MakeFromImage(WidePath("one.png")));
    ASSERT_TRUE(floats.MakeFromImage(WidePath("one.exr")));

    const std::string small = ReadAll(CachePath("one.png"));
    // Even one texel takes a full block: 32 for the header, 24 for one level record and 16384 for
    // the block make 16440. The texel itself therefore starts at 56.
    ASSERT_EQ(small.size(), 16440u + SourceRecordBytes("one.png"));
    EXPECT_EQ(ReadAt<std::uint32_t>(small, 20), 1u);
    EXPECT_EQ(ReadAt<std::uint32_t>(small, 56), 0x01020304u);

    const std::string large = ReadAll(CachePath("one.exr"));
    // A float texel takes 16 bytes, so a block is 4096 * 16 = 65536 bytes and the file 56 more.
    // Unlike the 8-bit words, the channels lie in the order red, green, blue, alpha, and values
    // below 0 or above 1 are kept as they are.
    ASSERT_EQ(large.size(), 65592u + SourceRecordBytes("one.exr"));
    EXPECT_EQ(ReadAt<std::uint32_t>(large, 24), 128u);
    EXPECT_EQ(ReadAt<float>(large, 56), 0.5f);
    EXPECT_EQ(ReadAt<float>(large, 60), 2.0f);
    EXPECT_EQ(ReadAt<float>(large, 64), -1.0f);
    EXPECT_EQ(ReadAt<float>(large, 68), 0.25f);
    // Padding texels of a float block are opaque black.
    EXPECT_EQ(ReadAt<float>(large, 72 + 12), 1.0f);
}

void Truncate(const fs::path& path, std::uintmax_t size) {
    fs::resize_file(path, size);
}

// Overwrites the bytes of one value in place. Opening for both reading and writing keeps the rest
// of the file; opening for writing alone would empty it, and the case would then test a short file
// instead of one wrong field.
template <class T> void Patch(const fs::path& path, std::size_t offset, T value) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(offset));
    file.write(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST_F(TextureCacheFileTest, ReusedOnlyWhileItStillMatches) {
    // The change runs between two loads of the same image, while the first TextureCacheFile is
    // still alive. The two flags are separate because a file can need making again, after a change
    // of gamma or damage to it, although its image is the same as before.
    struct Case {
        const char* name;
        std::function<void(TextureCacheFileTest&, const fs::path& image, const fs::path& cache)>
            change;
        bool regenerated;
        bool sourceChanged;
    };
    const Case cases[] = {
        {"unchanged", [](auto&, auto&, auto&) {}, false, false},
        {"touched a second later",
         [](auto&, const fs::path& image, auto&) { SetModificationTime(image, 1600000001, 5); },
         true, true},
        {"touched within the second",
         [](auto&, const fs::path& image, auto&) { SetModificationTime(image, 1600000000, 6); },
         true, true},
        {"replaced by another picture of the same time",
         [](auto&, const fs::path& image, auto&) {
             // Written beside it and renamed over it, so it is surely another inode.
             const fs::path other = image.parent_path() / "other.png";
             WritePNG(other, 100, 50, [](unsigned, unsigned) { return Rgba8{1, 2, 3, 4}; });
             SetModificationTime(other, 1600000000, 5);
             fs::rename(other, image);
         },
         true, true},
        {"gamma changed",
         [](auto&, auto&, auto&) {
             // Only the second argument differs from the usual manager: it is the input gamma, the
             // one stored in the header.
             SetManager(std::make_unique<ColourCorrection::GammaColourCorrection>(2.2f, 1.8f, 2.2f));
         },
         true, false},
        {"purged",
         [](auto&, const fs::path& image, const fs::path& cache) {
             const std::string before = ReadAll(cache);
             TextureCacheFile::InvalidateTextureCacheFile(image.wstring());
             const std::string after = ReadAll(cache);
             // A failed ASSERT leaves only this lambda, so the loads and checks after the change
             // still run.
             ASSERT_EQ(after.size(), before.size());
             EXPECT_EQ(ReadAt<std::int32_t>(after, 0), 0);
             EXPECT_EQ(after.substr(4), before.substr(4));
         },
         true, false},
        {"made before files named their image",
         [](auto&, auto&, const fs::path& cache) { Truncate(cache, 32 + 24 * 8 + 9 * 16384); },
         true, false},
        {"one byte short",
         [](auto&, auto&, const fs::path& cache) { Truncate(cache, fs::file_size(cache) - 1); },
         true, false},
        {"40 levels",
         [](auto&, auto&, const fs::path& cache) { Patch<std::uint32_t>(cache, 20, 40); }, true,
         false},
        {"a level off by one",
         [](auto&, auto&, const fs::path& cache) { Patch<std::int32_t>(cache, 32 + 24 + 12, 51); },
         true, false},
        {"64 bits a texel",
         [](auto&, auto&, const fs::path& cache) { Patch<std::uint32_t>(cache, 24, 64); }, true,
         false},
        {"20 bytes", [](auto&, auto&, const fs::path& cache) { Truncate(cache, 20); }, true, false},
        {"a FIFO at the cache name",
         [](auto&, auto&, const fs::path& cache) {
             // The name is freed first because mkfifo fails on an existing one. Opening a FIFO for
             // reading with no writer would wait for ever, so the load has to notice the kind of
             // file before it opens it normally.
             fs::remove(cache);
             ASSERT_EQ(mkfifo(cache.c_str(), 0600), 0);
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a cache file, so the first load must generate one. This also
        // clears away whatever the case before left at the name.
        fs::remove(CachePath("image.png"));
        WriteNumbered("image.png", 100, 50);
        SetModificationTime(Path("image.png"), 1600000000, 5);
        TextureCacheFile first;
        ASSERT_TRUE(first.MakeFromImage(WidePath("image.png")));
        // Taken after the first load, so the difference below counts only what the second load
        // did.
        const int generations = Generations();
        c.change(*this, Path("image.png"), CachePath("image.png"));

        TextureCacheFile second;
        ASSERT_TRUE(second.MakeFromImage(WidePath("image.png")));
        EXPECT_EQ(Generations() - generations, c.regenerated ? 1 : 0);
        EXPECT_EQ(second.WasRegenerated(), c.regenerated);
        EXPECT_EQ(second.IsSourceChanged(), c.sourceChanged);
        // 100 by 50 gives 8 levels, with 2 blocks at level 0 and one at each of the other 7, so 9
        // in all. A file that was damaged must be back at this full size.
        EXPECT_EQ(fs::file_size(CachePath("image.png")),
                  32u + 24u * 8u + 9u * 16384u + SourceRecordBytes("image.png"));
        EXPECT_EQ(second.GetIndex().size(), 8u);
        // The first file's blocks read whole whatever became of the file at its name, unless
        // the damage was done to that very file.
        std::vector<Colour8> block(4096);
        // Cutting to 20 bytes takes the blocks away from the file that the first object works on.
        // The other cuts remove only bytes of the source record at the end, which leaves block 1
        // whole.
        if (std::string(c.name) != "20 bytes") {
            EXPECT_TRUE(first.FillCacheBlock(1, 0, block.data()));
            // Block 1 starts at texel (64, 0): red 40, green 00, blue 40 and alpha 4D in
            // hexadecimal.
            EXPECT_EQ(block[0].word, 0x4000404Du);
        }
        SetManager(std::make_unique<ColourCorrection::GammaColourCorrection>(2.2f, 2.2f, 2.2f));
    }
    EXPECT_EQ(log_->CountOf("Error reading texture cache"), 0);
    EXPECT_EQ(log_->CountOf("Caught exception"), 0);
}

// Whatever name two images' files meet under, a file serves only the image it was made from:
// here one image's file is put at the other's name, as a shared name would leave it.
TEST_F(TextureCacheFileTest, AnotherImagesFileIsNeverUsed) {
    struct Case {
        const char* name;
        std::int64_t secondsOfBlue;
    };
    // With equal times the modification time cannot tell the images apart, and their sizes and
    // path lengths are equal too. With different times, a comparison of times alone would wrongly
    // report that the blue image had changed.
    const Case cases[] = {{"written at the same time (one archive)", 1600000000},
                          {"written at another time", 1600000100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePNG(Path("IMG_1538.png"), 70, 70, [](unsigned, unsigned) {
            return Rgba8{255, 0, 0, 255};
        });
        WritePNG(Path("IMG_1775.png"), 70, 70, [](unsigned, unsigned) {
            return Rgba8{0, 0, 255, 255};
        });
        SetModificationTime(Path("IMG_1538.png"), 1600000000, 0);
        SetModificationTime(Path("IMG_1775.png"), c.secondsOfBlue, 0);
        TextureCacheFile red;
        ASSERT_TRUE(red.MakeFromImage(WidePath("IMG_1538.png")));
        // A copy is a file of its own, so making the blue file anew cannot alter the red one
        // through a shared inode. The last checks of the loop depend on that.
        fs::copy_file(CachePath("IMG_1538.png"), CachePath("IMG_1775.png"),
                      fs::copy_options::overwrite_existing);

        for (int load = 0; load < 2; ++load) {
            SCOPED_TRACE(load);
            TextureCacheFile blue;
            ASSERT_TRUE(blue.MakeFromImage(WidePath("IMG_1775.png")));
            // The first load finds the red image's file and replaces it; the second must find the
            // blue image's own file and use it.
            EXPECT_EQ(blue.WasRegenerated(), load == 0);
            // The blue image never changed: nothing to retrace for.
            EXPECT_FALSE(blue.IsSourceChanged());
            std::vector<Colour8> block;
            ASSERT_TRUE(blue.FillCacheBlock(0, 0, block));
            EXPECT_EQ(block[0].word, 0x0000FFFFu);
        }
        // Nor did loading the blue one spoil the red one's file.
        TextureCacheFile again;
        ASSERT_TRUE(again.MakeFromImage(WidePath("IMG_1538.png")));
        EXPECT_FALSE(again.WasRegenerated());
        EXPECT_FALSE(again.IsSourceChanged());
        fs::remove(CachePath("IMG_1538.png"));
        fs::remove(CachePath("IMG_1775.png"));
    }
}

TEST_F(TextureCacheFileTest, ImagesThatCannotBeReadLeaveNoCacheFile) {
    fs::create_directory(Path("folder.png"));
    ASSERT_EQ(mkfifo(Path("fifo.png").c_str(), 0600), 0);
    // An OpenEXR file cut inside its header, on which FreeImage's reader would never return.
    const char cut[] = "v/1\x01\x02\0\0\0channels\0chlist\0\x37\0\0\0B\0\x01\0\0\0";
    // The data contains zero bytes, so it is written with an explicit length; streaming it as a
    // string would stop at the first zero. One is taken off for the terminator that the literal
    // adds.
    std::ofstream(Path("cut.exr"), std::ios::binary).write(cut, sizeof cut - 1);
    for (const char* name : {"missing.png", "folder.png", "fifo.png", "cut.exr"}) {
        SCOPED_TRACE(name);
        TextureCacheFile file;
        EXPECT_FALSE(file.MakeFromImage(WidePath(name)));
        EXPECT_FALSE(file.IsLoaded());
        EXPECT_FALSE(fs::exists(CachePath(name)));
        EXPECT_EQ(log_->CountOf("An error occured while reading: [" + Path(name).string() + "]"),
                  1);
    }
    // A failed attempt counts as a generation too, one for each of the four names.
    EXPECT_EQ(Generations(), 4);
    EXPECT_EQ(log_->CountOf("Caught exception"), 0);
}

TEST_F(TextureCacheFileTest, AFileTooLargeForTheDiskLeavesNothingBehind) {
    WriteNumbered("large.png", 1000, 600);
    const fs::path cache = CachePath("large.png");
    const fs::path logFile = Path("child-log.txt");
    // The file size limit and the ignored signal hold for a whole process, so they are set in a
    // child and the test runner keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limit binds root too. Without ignoring the signal it would kill the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // The whole file would need more than 3.6 million bytes, so writing fails partway with
        // EFBIG, after the header and some blocks.
        const struct rlimit limit = {200000, 200000};
        setrlimit(RLIMIT_FSIZE, &limit);
        TextureCacheFile file;
        const bool made = file.MakeFromImage(WidePath("large.png"));
        // The child's log is a copy in its own memory, so it goes to the parent through a file.
        // The temporary stream is closed at the end of the statement, which matters because _exit
        // flushes no streams.
        std::ofstream(logFile) << log_->text;
        // Leaves without running destructors or exit handlers, so the child does not tear down the
        // test folder that the parent still uses. Exit code 0 means that making the file failed,
        // as it should.
        _exit(made ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string childLog = ReadAll(logFile);
    EXPECT_NE(childLog.find("Caught exception while generating cache file: texture cache write: " +
                            std::string(std::strerror(EFBIG)) +
                            "\nTrying to continue...render may not appear as expected\n"),
              std::string::npos)
        << childLog;
    // Neither a finished file nor a partly written one under another name may remain in the cache
    // folder.
    EXPECT_TRUE(fs::is_empty(cache.parent_path()));
}

// The pipes between a test and the generation it holds after the header: the hook says it is
// there, then waits for the word to go on.
int heldWriterArrived = -1;
// The hook takes no arguments, so the pipe ends reach it through these globals. They are set only
// in the forked child; in the parent they stay -1.
int heldWriterGoesOn = -1;

// Exit code 3 keeps a broken pipe apart from the 1 that means the block was not served. The read
// is repeated only after an interrupting signal; a result of 0, the end of the pipe, ends the
// wait.
void HoldWriterAfterHeader() {
    const char arrived = 'h';
    if (write(heldWriterArrived, &arrived, 1) != 1)
        _exit(3);
    char goOn = 0;
    // A test that ended early closes the pipe, which lets the writer go on as well.
    while (read(heldWriterGoesOn, &goOn, 1) < 0 && errno == EINTR) {
    }
}

// Two renderers of one user share the texture cache folder. Here two processes generate one
// image's file at once: the first is held between its header and its blocks while the second
// writes a whole file and renames it into place, then the first goes on.
TEST_F(TextureCacheFileTest, TwoProcessesGeneratingOneImageAtOnceBothServeIt) {
    struct Case {
        const char* name;
        float heldGamma;
        float otherGamma;
    };
    const Case cases[] = {{"the same input gamma", 2.2f, 2.2f},
                          {"different input gammas", 1.8f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteNumbered("shared.png", 300, 200);
        const fs::path cache = CachePath("shared.png");
        fs::remove(cache);
        // The children inherit a copy of this text, so clearing it keeps messages of an earlier
        // case out of their reports.
        log_->text.clear();
        // Each process makes the image's file, serves a block from it and writes its log.
        const auto generate = [&](float gamma, const fs::path& report) {
            SetManager(std::make_unique<ColourCorrection::GammaColourCorrection>(2.2f, gamma,
                                                                               2.2f));
            TextureCacheFile file;
            const bool made = file.MakeFromImage(WidePath("shared.png"));
            std::vector<Colour8> block;
            // 300 texels take 5 blocks across, so block 5 is the first of the second row. Position
            // 3 * 64 + 2 is texel (2, 67), with red 02, green 43, blue 45 and alpha 4D. The gamma
            // must be the process's own, even if another file took the name in between.
            const bool served = made && file.GetHeader().inputGamma == gamma &&
                                file.FillCacheBlock(5, 0, block) &&
                                block[3 * 64 + 2].word == 0x0243454Du;
            std::ofstream(report) << log_->text;
            _exit(served ? 0 : 1);
        };

        int arrived[2];
        int goOn[2];
        ASSERT_EQ(pipe(arrived), 0);
        ASSERT_EQ(pipe(goOn), 0);
        const pid_t held = fork();
        ASSERT_GE(held, 0);
        if (held == 0) {
            close(arrived[0]);
            // If the child kept this end open, it would never see the end of the pipe when the
            // parent closes its own, and could wait for ever.
            close(goOn[1]);
            heldWriterArrived = arrived[1];
            heldWriterGoesOn = goOn[0];
            TextureCacheTestHooks::afterHeaderWritten = &HoldWriterAfterHeader;
            generate(c.heldGamma, Path("held.txt"));
        }
        // Once the parent's copy is closed, the read below returns 0 if the held child dies before
        // its header, instead of blocking.
        close(arrived[1]);
        close(goOn[0]);
        char word = 0;
        EXPECT_EQ(read(arrived[0], &word, 1), 1) << "the held process never wrote its header";
        close(arrived[0]);

        const pid_t other = fork();
        if (other == 0)
            generate(c.otherGamma, Path("other.txt"));
        int otherStatus = -1;
        // Not an ASSERT: returning here would leave the held child without a wait for it. The test
        // goes on to release and collect it even if the second fork failed.
        EXPECT_GT(other, 0);
        if (other > 0) {
            EXPECT_EQ(waitpid(other, &otherStatus, 0), other);
        }
        // Sent only after the other process has ended, so its file is surely in place before the
        // held one writes its blocks and renames.
        EXPECT_EQ(write(goOn[1], "g", 1), 1);
        close(goOn[1]);
        int heldStatus = -1;
        ASSERT_EQ(waitpid(held, &heldStatus, 0), held);

        // A wait status of 0 means a normal exit with code 0; a signal or another exit code makes
        // it nonzero. The child's log is shown on failure.
        EXPECT_EQ(otherStatus, 0) << ReadAll(Path("other.txt"));
        EXPECT_EQ(heldStatus, 0) << ReadAll(Path("held.txt"));
        for (const char* report : {"held.txt", "other.txt"}) {
            EXPECT_EQ(ReadAll(Path(report)).find("Caught exception"), std::string::npos)
                << report << ":\n"
                << ReadAll(Path(report));
        }
        // The held process renamed last; its file is whole and nothing else is left behind.
        ASSERT_TRUE(TextureCacheFile::IsCachedOnDisk(cache.wstring()));
        TextureCacheHeader header;
        ASSERT_TRUE(TextureCacheFile::GetHeader(cache.wstring(), header));
        EXPECT_EQ(header.inputGamma, c.heldGamma);
        EXPECT_EQ(std::distance(fs::directory_iterator(cache.parent_path()),
                                fs::directory_iterator()),
                  1);
        // The children's managers ended with them, so the parent sets the held gamma itself. With
        // another gamma the load would make the file again and show nothing about the one left
        // behind.
        SetManager(std::make_unique<ColourCorrection::GammaColourCorrection>(2.2f, c.heldGamma,
                                                                           2.2f));
        TextureCacheFile again;
        ASSERT_TRUE(again.MakeFromImage(WidePath("shared.png")));
        EXPECT_FALSE(again.WasRegenerated());
        SetManager(std::make_unique<ColourCorrection::GammaColourCorrection>(2.2f, 2.2f, 2.2f));
    }
}

TEST_F(TextureCacheFileTest, ShortBlockReadsEndAtOnce) {
    WriteNumbered("short.png", 100, 50);
    TextureCacheFile file;
    ASSERT_TRUE(file.MakeFromImage(WidePath("short.png")));
    // Keeps the header, the level records, block 0 and the first 100 bytes of block 1, which are
    // 25 texels.
    Truncate(CachePath("short.png"), 32 + 24 * 8 + 16384 + 100);
    std::vector<Colour8> block;
    EXPECT_FALSE(file.FillCacheBlock(1, 0, block));
    EXPECT_EQ(log_->CountOf("Error reading texture cache: EOF\n"), 1);
    // What arrived is kept, the rest default.
    EXPECT_EQ(block[0].word, 0x4000404Du);
    EXPECT_EQ(block[4095].word, 0u);
    // Level 0 has only blocks 0 and 1. Asking for block 99 fails with a message other than the one
    // for a file that ends early.
    EXPECT_FALSE(file.FillCacheBlock(99, 0, block));
    EXPECT_EQ(log_->CountOf("Error reading texture cache: Unknown error.\n"), 1);
}

TEST_F(TextureCacheFileTest, InvalidationTouchesOnlyRegularFiles) {
    // Nothing there: nothing happens.
    TextureCacheFile::InvalidateTextureCacheFile(WidePath("none.png"));
    EXPECT_FALSE(fs::exists(CachePath("none.png")));
    // A FIFO at the name would block an open for writing; it is left alone.
    ASSERT_EQ(mkfifo(CachePath("fifo.png").c_str(), 0600), 0);
    TextureCacheFile::InvalidateTextureCacheFile(WidePath("fifo.png"));
    EXPECT_TRUE(fs::is_fifo(CachePath("fifo.png")));
}

} // namespace
