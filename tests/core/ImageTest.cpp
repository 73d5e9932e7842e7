/*
 * Builds small pictures with FreeImage or byte by byte, loads them through Image, and compares the
 * pixels, size, name, metadata and log lines with what went in. The loading tests write their
 * input into the fixture's folder and load it back with or without a gamma correction, so an
 * expected colour can be worked out from the function that generated it. Failing loads are judged
 * by their return value and by the log that SetUp routes into the same folder. The later tests
 * call the helpers around Image directly, for sub-images, bitmap kinds, comparison, copying and
 * stitching, on pictures made in memory.
 */
#include "core/Image.h"

#include "core/GammaColourCorrection.h"
#include "core/ImageOperations.h"
#include "core/ImageWrapper.h"

#include "ImageTestSupport.h"
#include "PictureClaims.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace ImageTestSupport;
using Vorel::Colour;
using Vorel::Colour8;

class ImageLoad : public ImageFolderTest {};

// Uses EXPECT rather than ASSERT so that one wrong channel does not hide the others. A failure is
// reported at these lines, which is why the loops below add a SCOPED_TRACE. The default tolerance
// is far below one 8-bit step, 1/255 or about 0.0039.
void ExpectColour(const Colour& c, float r, float g, float b, float a, float tolerance = 1e-6f) {
    EXPECT_NEAR(c.r, r, tolerance);
    EXPECT_NEAR(c.g, g, tolerance);
    EXPECT_NEAR(c.b, b, tolerance);
    EXPECT_NEAR(c.a, a, tolerance);
}

// Red grows with x, green with y, and alpha falls with x, so a flipped row, swapped axis or
// swapped channel changes the result: pixel (1, 1) is 11, 20, 128, 254. Green wraps from y = 13
// on, where 260 becomes 4, so larger pictures need that in mind when their pixels are compared.
Rgba8 Gradient(unsigned x, unsigned y) {
    return {BYTE(10 + x), BYTE(20 * y), BYTE(128), BYTE(255 - x)};
}

TEST_F(ImageLoad, TopRowFirstThroughTheManager) {
    const Bitmap bitmap = MakeRgba8(3, 2, Gradient);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap.get(), Path("in.png").c_str(), 0));

    // With no correction passed, the stored bytes come back simply divided by 255.
    Image plain;
    ASSERT_TRUE(plain.Load(Path("in.png").wstring(), nullptr));
    EXPECT_EQ(plain.GetWidth(), 3u);
    EXPECT_EQ(plain.GetHeight(), 2u);
    EXPECT_EQ(plain.GetName(), Path("in.png").wstring());
    EXPECT_FALSE(plain.WasLoadedHDR());
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 3; ++x) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            const Rgba8 c = Gradient(x, y);
            ExpectColour(plain(x, y), c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
        }

    // The middle value is the exponent expected for bitmap input. The outer two differ from it, so
    // applying the wrong one would fail the check below.
    const Vorel::ColourCorrection::GammaColourCorrection gamma(2.2f, 2.0f, 2.2f);
    const Image corrected(Path("in.png").wstring(), &gamma);
    ASSERT_TRUE(corrected.IsValid());
    // Red 11 becomes (11/255)^2, about 0.00186, while alpha stays linear at 254/255.
    ExpectColour(corrected(1, 1), std::pow(11 / 255.0f, 2.0f), std::pow(20 / 255.0f, 2.0f),
                 std::pow(128 / 255.0f, 2.0f), 254 / 255.0f);
}

TEST_F(ImageLoad, SingleChannelHighDepthFiles) {
    // 16-bit greyscale PNG and float greyscale TIFF: common bump-map files.
    Bitmap grey16(FreeImage_AllocateT(FIT_UINT16, 2, 2));
    reinterpret_cast<WORD*>(FreeImage_GetScanLine(grey16.get(), 1))[0] = 32768;
    reinterpret_cast<WORD*>(FreeImage_GetScanLine(grey16.get(), 0))[1] = 65535;
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, grey16.get(), Path("bump.png").c_str(), 0));
    Bitmap greyFloat(FreeImage_AllocateT(FIT_FLOAT, 2, 2));
    // This is pixel (1, 0) of the top row. A value above 1 shows that float samples are not
    // clamped on the way in.
    reinterpret_cast<float*>(FreeImage_GetScanLine(greyFloat.get(), 1))[1] = 2.5f;
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, greyFloat.get(), Path("height.tif").c_str(), 0));

    Image bump;
    ASSERT_TRUE(bump.Load(Path("bump.png").wstring(), nullptr));
    EXPECT_TRUE(bump.WasLoadedHDR());
    // 32768/65535 is about 0.500008. A detour through 8 bits would give 128/255, about 0.50196,
    // which the tolerance rejects. The single grey channel fills red, green and blue, and alpha
    // becomes 1.
    ExpectColour(bump(0, 0), 32768 / 65535.0f, 32768 / 65535.0f, 32768 / 65535.0f, 1.0f);
    ExpectColour(bump(1, 1), 1.0f, 1.0f, 1.0f, 1.0f);
    ExpectColour(bump(1, 0), 0.0f, 0.0f, 0.0f, 1.0f);

    Image height;
    ASSERT_TRUE(height.Load(Path("height.tif").wstring(), nullptr));
    EXPECT_TRUE(height.WasLoadedHDR());
    ExpectColour(height(1, 0), 2.5f, 2.5f, 2.5f, 1.0f);

    // High-depth files still pass through the manager's bitmap-input conversion.
    const Vorel::ColourCorrection::GammaColourCorrection gamma(1.0f, 2.0f, 1.0f);
    // Loads into the same object again, so the corrected value, about 0.250008, must replace the
    // earlier one.
    ASSERT_TRUE(bump.Load(Path("bump.png").wstring(), &gamma));
    EXPECT_NEAR(bump(0, 0).r, std::pow(32768 / 65535.0f, 2.0f), 1e-6f);
}

TEST_F(ImageLoad, BadFilesFailWithALogLine) {
    const Bitmap bitmap = MakeRgba8(16, 16, Gradient);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap.get(), Path("good.png").c_str(), 0));
    const std::string png = ReadBytes(Path("good.png"));
    WriteBytes(Path("truncated.png"), png.substr(0, png.size() / 2));
    WriteBytes(Path("corrupt.png"), "this is not a picture at all");
    // Opening a FIFO for reading normally blocks until a writer appears, so a loader that simply
    // opened this path would hang the test instead of failing.
    ASSERT_EQ(::mkfifo(Path("fifo.png").c_str(), 0600), 0);

    struct Case {
        const char* what;
        fs::path path;
        // False for paths that must fail without the unknown-format message. True does not demand
        // that message: it is required for corrupt.png alone, and the truncated file may fail
        // either way.
        bool decodes;
    };
    const Case cases[] = {{"truncated file", Path("truncated.png"), true},
                          {"corrupt file", Path("corrupt.png"), true},
                          {"missing file", Path("missing.png"), false},
                          {"folder", folder_, false},
                          {"FIFO without a writer", Path("fifo.png"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The unknown-format message names no file, so the one logged for corrupt.png has to be
        // gone before the later cases check that it is absent.
        Vorel::Logstream::Out().SetStream(logPath_.wstring());
        Image image;
        EXPECT_FALSE(image.Load(c.path.wstring(), nullptr));
        EXPECT_FALSE(image.IsValid());
        EXPECT_TRUE(Logged("An error occured while reading: [" + c.path.string() + "]")) << Log();
        if (c.path == Path("corrupt.png")) {
            EXPECT_TRUE(Logged("Unknown image format or file not found."));
        }
        if (!c.decodes) {
            EXPECT_FALSE(Logged("Unknown image format or file not found.")) << Log();
        }
    }
}

TEST_F(ImageLoad, MalformedMetadataKeepsThePixels) {
    const Bitmap bitmap = MakeRgba8(2, 2, Gradient);
    // The packet is cut off inside a tag, so it cannot be parsed as XML, while the pixels around
    // it are intact.
    ASSERT_TRUE(Vorel::ImageWrapper::SetXMPMetaData(bitmap.get(), "<x:xmpmeta><broken"));
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap.get(), Path("meta.png").c_str(), 0));
    Image image;
    // Set before loading, to show that metadata which fails to parse does not wipe what the image
    // already carried.
    image.GetMetaData().SetProperty("Kept", 1);
    EXPECT_TRUE(image.Load(Path("meta.png").wstring(), nullptr));
    EXPECT_NEAR(image(1, 0).r, 11 / 255.0f, 1e-6f);
    EXPECT_TRUE(image.GetMetaData().HasProperty("Kept"));
    // Exactly one entry means that nothing from the broken packet was added beside "Kept".
    EXPECT_EQ(std::distance(image.GetMetaData().begin(), image.GetMetaData().end()), 1);
}

TEST_F(ImageLoad, FromMemoryAndOversized) {
    // One pixel wider than the 16000 that loading keeps, so the picture is scaled down. The single
    // colour makes the expected value independent of the scaling filter.
    const Bitmap wide = MakeRgba8(16001, 1, [](unsigned, unsigned) { return Rgba8{9, 9, 9, 255}; });
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, wide.get(), Path("wide.png").c_str(), 0));
    const std::string bytes = ReadBytes(Path("wide.png"));

    Image image;
    ASSERT_TRUE(image.Load(std::vector<unsigned char>(bytes.begin(), bytes.end()), nullptr));
    // A buffer has no path, so a fixed placeholder stands where the file name would be.
    EXPECT_EQ(image.GetName(), L"<memory buffer>");
    EXPECT_EQ(image.GetWidth(), 16000u);
    EXPECT_EQ(image.GetHeight(), 1u);
    EXPECT_NEAR(image(15999, 0).g, 9 / 255.0f, 1e-6f);

    EXPECT_FALSE(image.Load(std::vector<unsigned char>{}, nullptr));
    EXPECT_EQ(image.GetWidth(), 0u) << "a new load clears the old picture";
}

// PNG's CRC-32 (ISO 3309), over a chunk's type and data.
std::uint32_t Crc32(const std::string& bytes) {
    // The register starts as all ones and is inverted at the end, as the standard asks. For the
    // type "IEND" with no data the result is 0xAE426082.
    std::uint32_t crc = 0xffffffffu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        // Handles one bit per turn, lowest first. The term 0u - (crc & 1u) is all ones when the
        // low bit is set and zero otherwise, so it applies the polynomial without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

// Each cast keeps the low eight bits of the shifted value: 20000 is 0x4E20 and becomes the bytes
// 00 00 4E 20.
std::string BigEndian(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// The length counts the data alone, while the checksum covers type and data. A chunk is therefore
// 12 bytes longer than its data, and an empty IEND takes 12.
std::string Chunk(const std::string& type, const std::string& data) {
    return BigEndian(std::uint32_t(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// 68 bytes: a whole RGBA header claiming width x height pixels, and image data that ends at once.
std::string PngClaiming(std::uint32_t width, std::uint32_t height) {
    // Two four-byte sizes and five more bytes make the 13 that IHDR requires. The explicit length
    // keeps the zero bytes, at which a plain literal would end.
    const std::string header =
        BigEndian(width) + BigEndian(height) + std::string("\x08\x06\0\0\0", 5);
    // A zlib stream holding one empty stored block.
    const std::string data("\x78\x01\x01\0\0\xff\xff\0\0\0\x01", 11);
    // The signature takes 8 bytes and the chunks 25, 23 and 12, which adds up to 68 whatever size
    // is claimed.
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", data) +
           Chunk("IEND", "");
}

// The first number in statm is the size of the process's whole address space in pages, the
// quantity that RLIMIT_AS limits. For example, 50000 pages of 4096 bytes are 204,800,000 bytes.
// This needs Linux's /proc.
rlim_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * rlim_t(::sysconf(_SC_PAGESIZE));
}

// Copies by range, so zero bytes inside a picture survive the change to the string type that
// WriteBytes takes.
std::string Text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

const KorvaneTest::PictureFormat& FormatNamed(const std::string& name) {
    for (const KorvaneTest::PictureFormat& format : KorvaneTest::PictureFormats())
        if (format.name == name)
            return format;
    // Throwing makes a misspelt or removed format name fail the test that asked for it, instead of
    // testing some other format.
    throw std::runtime_error("no format " + name);
}

// A tiny file whose header claims more pixels than loading keeps is refused from its header,
// once: a retry cannot change the claim. In a child process whose address space has 512 MB of
// room, so that a decode of the claim fails rather than takes the machine. A long side alone is
// no reason: that picture is decoded, and scaled down when whole. FreeImage reads no GIF, DDS or
// SGI header alone: 829 bytes of GIF claiming 65535 x 65535 pixels would map 4.29 GB, and 80
// bytes of XBM claiming as much took 540 MB and ran for minutes.
TEST_F(ImageLoad, AHeaderClaimingTooManyPixelsIsRefusedBeforeDecoding) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves terabytes of address space and ends a process whose "
                    "allocation fails instead of returning null";
#endif
    struct Case {
        std::string name;
        std::string bytes;
        // How many "Image too large: " lines the load must log: 1 when the header is refused, 0
        // when the picture goes on to the decoder and fails there.
        int refusals;
    };
    // Starts from a small picture of the format and changes its claimed size, so the file stays
    // tiny.
    const auto claim = [](const char* name) {
        const KorvaneTest::PictureFormat& format = FormatNamed(name);
        return Text(KorvaneTest::ClaimingHugeSize(format, KorvaneTest::SmallPicture(format)).bytes);
    };
    // 16001 x 16000 claims 16,000 pixels more than 16000 x 16000 and is refused, while 20000 x 16
    // has a longer side but just 320,000 pixels, so it is decoded and fails on its missing data.
    // 100000 x 100000 is 10,000,000,000 pixels, more than a 32-bit product can hold.
    const Case cases[] = {{"PNG 20000 x 20000", PngClaiming(20000, 20000), 1},
                          {"PNG 40000 x 40000", PngClaiming(40000, 40000), 1},
                          {"PNG 100000 x 100000", PngClaiming(100000, 100000), 1},
                          {"PNG 16001 x 16000", PngClaiming(16001, 16000), 1},
                          {"PNG 20000 x 16", PngClaiming(20000, 16), 0},
                          {"GIF", claim("gif"), 1},
                          {"DDS", claim("dds"), 1},
                          {"SGI", claim("sgi"), 1},
                          {"XBM", claim("xbm"), 1}};
    // Exits 0 when the load failed once, as the case expects.
    const auto loadUnderLimit = [&](const Case& c) {
        // The limit counts what is already mapped, so the 512 MB are added to the present size.
        // The cast comes before the shift so that the arithmetic is done in rlim_t.
        const rlim_t room = MappedBytes() + (rlim_t(512) << 20);
        const rlimit limit{room, room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(2);
        Image image;
        const bool isLoaded = image.Load(Path("claim").wstring(), nullptr);
        int refusals = 0;
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test, and each match adds 1.
        for (const std::string& line : LogMessages())
            refusals += line.rfind("Image too large: ", 0) == 0;
        const bool isRead =
            Logged("An error occured while reading: [" + Path("claim").string() + "]");
        // A failed expectation inside the child would not reach the parent, so the verdict travels
        // as the exit code: 0 for the expected outcome, 1 for any other, 2 above when the limit
        // could not be set.
        std::_Exit(!isLoaded && isRead && refusals == c.refusals ? 0 : 1);
    };
    // In this style the child starts the test program afresh and runs this test up to its own
    // EXPECT_EXIT, so the cases are built and the file is written again there, before the limit
    // applies.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Catches a lost zero byte in the literals of PngClaiming, which would turn the case into a
    // merely corrupt file.
    ASSERT_EQ(cases[0].bytes.size(), 68u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("claim"), c.bytes);
        EXPECT_EXIT(loadUnderLimit(c), testing::ExitedWithCode(0), "");
    }
}

// Checking their headers ourselves changes nothing for whole pictures of these formats.
TEST_F(ImageLoad, SmallGifDdsSgiAndXbmPicturesLoad) {
    for (const char* name : {"gif", "dds", "sgi", "xbm"}) {
        SCOPED_TRACE(name);
        // Width and height differ, so a header check that swapped them would show.
        const KorvaneTest::PictureBytes small = KorvaneTest::SmallPicture(FormatNamed(name), 3, 2);
        WriteBytes(Path(std::string("small.") + name), Text(small.bytes));
        Image image;
        ASSERT_TRUE(image.Load(Path(std::string("small.") + name).wstring(), nullptr));
        EXPECT_EQ(image.GetWidth(), 3u);
        EXPECT_EQ(image.GetHeight(), 2u);
    }
}

TEST(Image, ConstructionCopyAndReset) {
    Image black(3, 2);
    EXPECT_TRUE(black.IsValid());
    EXPECT_FALSE(black.WasLoadedHDR());
    // A new image is opaque black: alpha starts at 1, not 0.
    ExpectColour(black(2, 1), 0.0f, 0.0f, 0.0f, 1.0f);
    black(1, 1) = Colour(1.0f, 2.0f, 3.0f, 4.0f);
    black.GetMetaData().SetProperty("fbsamples", 16);

    const Image copy(black);
    // Changed after the copy was taken, so a copy sharing its metadata would report 32 instead of
    // 16.
    black.GetMetaData().SetProperty("fbsamples", 32);
    ExpectColour(copy(1, 1), 1.0f, 2.0f, 3.0f, 4.0f);
    std::string samples;
    ASSERT_TRUE(copy.GetMetaData().GetProperty("fbsamples", samples));
    EXPECT_EQ(samples, "16") << "the metadata is copied, not shared";

    Image moved(std::move(black));
    EXPECT_EQ(moved.GetWidth(), 3u);
    // Reads the moved-from image on purpose: its metadata must have gone to the new owner.
    EXPECT_FALSE(black.GetMetaData().HasProperty("fbsamples"));

    // Drops pixels and size but not the properties, so a caller wanting a blank image cannot rely
    // on this alone; ResetInPlace, tested below, clears both.
    moved.DestroyContents();
    EXPECT_FALSE(moved.IsValid());
    EXPECT_EQ(moved.GetWidth(), 0u);
    EXPECT_TRUE(moved.GetPixels().empty());
    EXPECT_TRUE(moved.GetMetaData().HasProperty("fbsamples")) << "the metadata stays";
}

// A reset in place is what a new image of that size would be, in the storage the image had.
TEST_F(ImageLoad, ResetInPlaceGivesANewImageInTheSameStorage) {
    const Bitmap bitmap = MakeRgba8(4, 3, Gradient);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap.get(), Path("in.png").c_str(), 0));
    Image image;
    ASSERT_TRUE(image.Load(Path("in.png").wstring(), nullptr));
    image.GetMetaData().SetProperty("fbsamples", 16);
    // The loaded picture has 12 pixels, so 3 x 2 and 4 x 3 fit into its storage and the 10,000 of
    // 100 x 100 do not. These are ASSERTs because the reset below depends on that room.
    ASSERT_TRUE(image.HoldsInPlace(3, 2));
    ASSERT_TRUE(image.HoldsInPlace(4, 3));
    EXPECT_FALSE(image.HoldsInPlace(100, 100));
    // Taken before the reset: an equal address afterwards shows that the pixels were not
    // reallocated.
    const Colour* storage = image.GetPixels().data();

    image.ResetInPlace(3, 2);

    EXPECT_EQ(image.GetPixels().data(), storage);
    EXPECT_EQ(image.GetWidth(), 3u);
    EXPECT_EQ(image.GetHeight(), 2u);
    ASSERT_EQ(image.GetPixels().size(), 6u);
    for (const Colour& c : image.GetPixels())
        ExpectColour(c, 0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_TRUE(image.IsValid());
    EXPECT_FALSE(image.WasLoadedHDR());
    EXPECT_TRUE(image.GetName().empty()) << "no longer the file's picture";
    EXPECT_EQ(image.GetMetaData().begin(), image.GetMetaData().end()) << "no metadata kept";
}

TEST(ImageWrapper, SubImagesClipAndKeepTheRest) {
    using Vorel::ImageWrapper::GetSubImage;
    const auto code = [](unsigned x, unsigned y) { return Rgba8{BYTE(x), BYTE(y), 7, 200}; };
    const Bitmap bitmap = MakeRgba8(4, 3, code);

    // No converted pixel can be negative, so an entry still at -1 was not written.
    const Colour sentinel(-1.0f, -1.0f, -1.0f, -1.0f);
    std::vector<Colour> block(16, sentinel);
    // Asks for 4 x 4 from (2, 1) of a 4 x 3 bitmap, where just x 2 to 3 and y 1 to 2 exist.
    // Entries 0, 1, 4 and 5 are filled: rows stay as wide as the request, not as the clipped part.
    ASSERT_TRUE(GetSubImage(bitmap.get(), 2, 1, 4, 4, block, false, nullptr));
    for (unsigned dy = 0; dy < 4; ++dy)
        for (unsigned dx = 0; dx < 4; ++dx) {
            SCOPED_TRACE(testing::Message() << dx << ", " << dy);
            const Colour& c = block[dy * 4 + dx];
            if (2 + dx < 4 && 1 + dy < 3)
                ExpectColour(c, (2 + dx) / 255.0f, (1 + dy) / 255.0f, 7 / 255.0f, 200 / 255.0f);
            else
                ExpectColour(c, -1.0f, -1.0f, -1.0f, -1.0f);
        }

    std::vector<Colour8> words;
    ASSERT_TRUE(GetSubImage(bitmap.get(), 1, 2, 2, 1, words, false, nullptr));
    ASSERT_EQ(words.size(), 2u);
    // The second word is pixel (2, 2), with red in the highest byte and alpha in the lowest: 02,
    // 02, 07, and C8 for 200.
    EXPECT_EQ(words[1].word, 0x020207C8u);

    std::vector<Colour> resized(3, sentinel);
    // Starting outside the bitmap still succeeds in row order. Nothing is copied, but the vector
    // grows from 3 to the 4 entries requested, and the old ones keep their values.
    ASSERT_TRUE(GetSubImage(bitmap.get(), 9, 9, 2, 2, resized, false, nullptr));
    ASSERT_EQ(resized.size(), 4u);
    ExpectColour(resized[0], -1.0f, -1.0f, -1.0f, -1.0f);
    ExpectColour(resized[3], 0.0f, 0.0f, 0.0f, 1.0f); // new entries are opaque black
}

TEST(ImageWrapper, MortonOrder) {
    using Vorel::ImageWrapper::GetSubImage;
    const Bitmap bitmap = MakeRgba8(4, 4, [](unsigned x, unsigned y) {
        return Rgba8{BYTE(x), BYTE(y), 0, 255};
    });
    std::vector<Colour8> block;
    ASSERT_TRUE(GetSubImage(bitmap.get(), 0, 0, 4, 4, block, true, nullptr));
    struct Case {
        unsigned x, y;
        std::size_t index;
    };
    // The index interleaves the coordinate bits, x in the even places and y in the odd: (2, 0)
    // gives 4, (0, 2) gives 8 and (3, 3) gives 15.
    const Case cases[] = {{0, 0, 0}, {1, 0, 1},  {0, 1, 2}, {1, 1, 3},
                          {2, 0, 4}, {3, 3, 15}, {0, 2, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(block[c.index].word, Colour8(BYTE(c.x), BYTE(c.y), 0, 255).word)
            << c.x << ", " << c.y;

    // Morton order addresses only a square power-of-two block that starts inside the bitmap.
    std::vector<Colour> out;
    // Refused in turn for a side that is no power of two, for not being square, and for starting
    // just past the right edge. The last block overhangs the bitmap but starts inside it, which is
    // enough.
    EXPECT_FALSE(GetSubImage(bitmap.get(), 0, 0, 3, 3, out, true, nullptr));
    EXPECT_FALSE(GetSubImage(bitmap.get(), 0, 0, 4, 2, out, true, nullptr));
    EXPECT_FALSE(GetSubImage(bitmap.get(), 4, 0, 4, 4, out, true, nullptr));
    EXPECT_TRUE(GetSubImage(bitmap.get(), 2, 2, 4, 4, out, true, nullptr));
}

TEST(ImageWrapper, BitmapKinds) {
    using namespace Vorel::ImageWrapper;
    std::vector<Colour> colours;
    std::vector<Colour8> words;
    EXPECT_FALSE(GetSubImage(nullptr, 0, 0, 1, 1, colours, false, nullptr));
    EXPECT_FALSE(GetSubImage(nullptr, 0, 0, 1, 1, words, false, nullptr));
    const Bitmap rgb24(FreeImage_Allocate(2, 2, 24));
    // FreeImage gives 24-bit and 32-bit bitmaps the same type, FIT_BITMAP, so the depth has to be
    // checked as well.
    EXPECT_FALSE(GetSubImage(rgb24.get(), 0, 0, 2, 2, colours, false, nullptr));
    EXPECT_FALSE(GetSubImage(rgb24.get(), 0, 0, 2, 2, words, false, nullptr));

    struct Case {
        FREE_IMAGE_TYPE type;
        bool hdr;
    };
    // Single-channel FIT_UINT16 and FIT_FLOAT do not count as HDR here, although Image reports
    // files of those types as loaded HDR in SingleChannelHighDepthFiles. The two answers are not
    // interchangeable.
    const Case cases[] = {{FIT_BITMAP, false}, {FIT_RGB16, true}, {FIT_RGBA16, true},
                          {FIT_RGBF, true},    {FIT_RGBAF, true}, {FIT_UINT16, false},
                          {FIT_FLOAT, false}};
    for (const Case& c : cases) {
        // The depth of 32 matters for FIT_BITMAP; the other types fix their own.
        const Bitmap bitmap(FreeImage_AllocateT(c.type, 1, 1, 32));
        EXPECT_EQ(IsHDR(bitmap.get()), c.hdr) << c.type;
        EXPECT_EQ(IsLDR(bitmap.get()), !c.hdr) << c.type;
        EXPECT_EQ(ShouldLoadTextureWithGammaCorrection(bitmap.get()), !c.hdr) << c.type;
    }
    FreeBitmap(nullptr);
    // The test keeps no handle to the 8 x 8 bitmap and frees just the final result, so it counts
    // on ScaleBitmap and ConvertToRGBA8 taking over the bitmap they are given.
    FIBITMAP* scaled = ScaleBitmap(FreeImage_Allocate(8, 8, 32), 2, 4);
    EXPECT_EQ(GetWidth(scaled), 2u);
    EXPECT_EQ(GetHeight(scaled), 4u);
    FreeBitmap(ConvertToRGBA8(scaled));
}

TEST(ImageOperations, CompareCopyAndPremultiply) {
    Image a(2, 2);
    Image b(2, 2);
    // Odd starting values show that the comparison overwrites both outputs even when the images
    // are equal.
    unsigned count = 99;
    float mean = 5.0f;
    Vorel::CompareImages(a, b, 0.0f, count, mean);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(mean, 0.0f);
    b(1, 0) = Colour(0.4f, 0.0f, 0.0f, 1.0f);
    b(0, 1) = Colour(0.04f, 0.0f, 0.0f, 1.0f);
    // The difference of 0.4 passes the threshold of 0.05 and 0.04 does not. The mean spreads the
    // counted difference over all four pixels: 0.4 / 4 = 0.1, where including the small one would
    // give 0.11.
    Vorel::CompareImages(a, b, 0.05f, count, mean);
    EXPECT_EQ(count, 1u);
    EXPECT_FLOAT_EQ(mean, 0.1f);
    count = 7;
    // Images of different size yield a mean of 1 and leave the count as it was, so callers must
    // not read the count in that case.
    Vorel::CompareImages(a, Image(3, 2), 0.0f, count, mean);
    EXPECT_EQ(mean, 1.0f);
    EXPECT_EQ(count, 7u);

    Image destination(3, 3);
    Image source(2, 2);
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 2; ++x)
            source(x, y) = Colour(float(x), float(y), 1.0f, 1.0f);
    // The region is cut to both images, leaving column 1 and rows 0 to 1. Source and destination
    // use the same coordinates: (1, 1) receives source (1, 1), whereas counting from the region's
    // corner would fetch (0, 1), whose red is 0.
    Vorel::ImageCopy(destination, source, Vorel::Pixel::Region(1, 0, 5, 5));
    ExpectColour(destination(1, 1), 1.0f, 1.0f, 1.0f, 1.0f);
    ExpectColour(destination(0, 0), 0.0f, 0.0f, 0.0f, 1.0f);
    ExpectColour(destination(2, 2), 0.0f, 0.0f, 0.0f, 1.0f);
    // 2^33 does not fit in 32 bits and would be cut to 0, so the copy has to throw rather than
    // narrow the bound.
    EXPECT_ANY_THROW(
        Vorel::ImageCopy(destination, source, Vorel::Pixel::Region(0, 0, 1ull << 33, 1)));

    Colour premultiplied(0.2f, 0.4f, 0.1f, 0.5f);
    // Divides the colour by alpha, 0.2 / 0.5 = 0.4, and leaves alpha alone.
    UndoPremultipliedAlpha(premultiplied);
    ExpectColour(premultiplied, 0.4f, 0.8f, 0.2f, 0.5f);
    Colour clear(0.2f, 0.4f, 0.1f, 0.0f);
    // With alpha 0 the division has no finite result, so the colour becomes zero instead.
    UndoPremultipliedAlpha(clear);
    ExpectColour(clear, 0.0f, 0.0f, 0.0f, 0.0f);
}

class ImageStitch : public ImageFolderTest {};

TEST_F(ImageStitch, PastesTheRecordedRegion) {
    Image whole(4, 4);
    Image part(4, 4);
    for (Colour& c : part.GetPixels())
        c = Colour(1.0f, 1.0f, 1.0f, 1.0f);
    // The entries are two opposite corners, x and y of each, given here with the larger first: x
    // runs from 1 up to but not including 3, and y from 2 up to 3. That covers pixels (1, 2) and
    // (2, 2). Strings work as well as the integers used below.
    part.GetMetaData().SetProperty("Region", std::vector<std::string>{"3", "3", "1", "2"});
    Vorel::Stitch(whole, part);
    ExpectColour(whole(1, 2), 1.0f, 1.0f, 1.0f, 1.0f);
    ExpectColour(whole(2, 2), 1.0f, 1.0f, 1.0f, 1.0f);
    ExpectColour(whole(1, 3), 0.0f, 0.0f, 0.0f, 1.0f);
    ExpectColour(whole(3, 2), 0.0f, 0.0f, 0.0f, 1.0f);

    // A region reaching past both images is cut at their edges.
    Image small(2, 2);
    part.GetMetaData().SetProperty("Region", std::vector<int>{-5, 0, 100, 100});
    Vorel::Stitch(small, part);
    ExpectColour(small(1, 1), 1.0f, 1.0f, 1.0f, 1.0f);
}

TEST_F(ImageStitch, ReportsMissingOrMalformedRegions) {
    Image whole(2, 2);
    Image part(2, 2);
    Vorel::Stitch(whole, part);
    // Three entries cannot describe two corners, so the array is rejected by its size.
    part.GetMetaData().SetProperty("Region", std::vector<int>{0, 0, 1});
    Vorel::Stitch(whole, part);
    // Compares the whole log in order, so an extra or repeated line from either call fails too.
    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{"Missing meta data in ", "ImageStitch source:",
                                        "incorrect region array size of3 expecting 4"}));
    ExpectColour(whole(0, 0), 0.0f, 0.0f, 0.0f, 1.0f);
}

} // namespace
