/*
 * Saves small images with known pixels, then reads the files back and compares texels, metadata,
 * log messages and the folder's contents. Texels are read with FreeImage directly, so an error
 * shared by the project's saver and loader, such as both flipping the rows, cannot cancel out; the
 * round-trip test then loads the same files through Image as well. Tests of refused or failed
 * saves set the log stream again before each case, expect a given message, and list the folder to
 * show that nothing was left behind or lost.
 */
#include "core/SaveImageToFile.h"

#include "core/GammaColourCorrection.h"
#include "core/Image.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace ImageTestSupport;
using Vorel::Colour;
using Vorel::SaveImageToFile;

class SaveImage : public ImageFolderTest {};

// Six flat 8 by 8 blocks, two rows of three; the rows differ from each other and from their
// mirror, so a flipped file cannot pass. Blocks keep lossy codecs honest at their centres.
const Colour BlockColours[2][3] = {{Colour(1.0f, 0.0f, 0.0f, 1.0f), Colour(0.0f, 1.0f, 0.0f, 1.0f),
                                    Colour(0.0f, 0.0f, 1.0f, 1.0f)},
                                   {Colour(1.0f, 1.0f, 1.0f, 1.0f), Colour(0.0f, 0.0f, 0.0f, 1.0f),
                                    Colour(1.0f, 1.0f, 0.0f, 1.0f)}};

// Integer division picks the block: pixel (12, 12) gives row 1 and column 1, the black one. The
// size must stay at 8 times the table's columns and rows, or the index runs past the end of
// BlockColours.
Image TestImage() {
    Image image(24, 16);
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 24; ++x)
            image(x, y) = BlockColours[y / 8][x / 8];
    return image;
}

TEST_F(SaveImage, RoundTripThroughEveryFileType) {
    struct Case {
        const char* name;
        float tolerance;
    };
    // JPEG is lossy and GIF goes through a palette; the others keep 8 bits or more.
    const Case cases[] = {{"a.gif", 0.02f}, {"a.jpg", 0.03f}, {"a.jpeg", 0.03f}, {"a.bmp", 0.0f},
                          {"a.tga", 0.0f},  {"a.png", 1e-4f}, {"a.tif", 1e-4f},  {"a.tiff", 1e-4f},
                          {"a.hdr", 0.01f}, {"a.exr", 0.0f}};
    const Image original = TestImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SaveImageToFile(Path(c.name).wstring(), original, nullptr)) << Log();
        // Orientation as FreeImage itself reads the file: the top block row is red, green, blue.
        const Bitmap direct = LoadWithFreeImage(Path(c.name));
        ASSERT_TRUE(direct);
        const Bitmap asFloat(FreeImage_ConvertToRGBAF(direct.get()));
        ASSERT_TRUE(asFloat);
        EXPECT_NEAR(TexelAt<FIRGBAF>(asFloat.get(), 4, 4).red, 1.0f, c.tolerance);
        // Green tells the rows apart, since red is 1 both in the red block at (4, 4) and in the
        // white block below it at (4, 12). A flipped file would give green 1 here and 0 at (4,
        // 12).
        EXPECT_NEAR(TexelAt<FIRGBAF>(asFloat.get(), 4, 4).green, 0.0f, c.tolerance);
        EXPECT_NEAR(TexelAt<FIRGBAF>(asFloat.get(), 4, 12).green, 1.0f, c.tolerance);

        Image loaded;
        ASSERT_TRUE(loaded.Load(Path(c.name).wstring(), nullptr));
        ASSERT_EQ(loaded.GetWidth(), 24u);
        ASSERT_EQ(loaded.GetHeight(), 16u);
        for (unsigned by = 0; by < 2; ++by)
            for (unsigned bx = 0; bx < 3; ++bx) {
                SCOPED_TRACE(testing::Message() << "block " << bx << ", " << by);
                const Colour& expected = BlockColours[by][bx];
                // Samples fall at 4, 12 and 20 across and at 4 and 12 down, away from the block
                // edges where JPEG's chroma subsampling can mix neighbouring colours.
                const Colour& got = loaded(8 * bx + 4, 8 * by + 4);
                EXPECT_NEAR(got.r, expected.r, c.tolerance);
                EXPECT_NEAR(got.g, expected.g, c.tolerance);
                EXPECT_NEAR(got.b, expected.b, c.tolerance);
            }
    }
    // The case names all differ, so each save adds exactly one file and the count must equal the
    // number of cases.
    EXPECT_EQ(FilesOtherThanLog().size(), std::size(cases)) << "no temporary files are left";
}

TEST_F(SaveImage, PixelFormatsAndValues) {
    Image image(2, 1);
    // One pixel holds values above, within and below the range 0 to 1: integer formats have to
    // clamp the outer two, while EXR has to keep them.
    image(0, 0) = Colour(1.5f, 0.5f, -1.0f, 0.5f);
    image(1, 0) = Colour(std::nanf(""), 0.0f, 3.0f, 1.0f);

    // The file as FreeImage reads it, bypassing our loader.
    for (const char* name : {"x.PNG", "x.Tif"}) {
        SCOPED_TRACE(name);
        // The upper-case and mixed-case names also require the extension to be matched without
        // regard to case.
        ASSERT_TRUE(SaveImageToFile(Path(name).wstring(), image, nullptr));
        Bitmap deep = LoadWithFreeImage(Path(name));
        ASSERT_TRUE(deep);
        ASSERT_EQ(FreeImage_GetImageType(deep.get()), FIT_RGBA16);
        const FIRGBA16& texel = TexelAt<FIRGBA16>(deep.get(), 0, 0);
        EXPECT_EQ(texel.red, 65535);
        // Half of 65535 is 32767.5, and the expected 32767 pins the fraction being dropped. The
        // 8-bit BMP below differs: half of 255 is 127.5 and 128 is expected.
        EXPECT_EQ(texel.green, 32767);
        EXPECT_EQ(texel.blue, 0);
        EXPECT_EQ(texel.alpha, 32767);
        EXPECT_EQ(TexelAt<FIRGBA16>(deep.get(), 1, 0).red, 65535) << "NaN is written as white";
        // No property is set on this image, yet PNG and TIFF are expected to carry an XMP block;
        // the BMP further down must have none.
        EXPECT_GT(FreeImage_GetMetadataCount(FIMD_XMP, deep.get()), 0u);
    }

    ASSERT_TRUE(SaveImageToFile(Path("x.bmp").wstring(), image, nullptr));
    Bitmap bmp = LoadWithFreeImage(Path("x.bmp"));
    ASSERT_TRUE(bmp);
    ASSERT_EQ(FreeImage_GetBPP(bmp.get()), 32u);
    // Points at the first byte of the pixel. FreeImage orders 8-bit channels differently by
    // platform, so the bytes are reached through the FI_RGBA offsets and not through fixed
    // positions.
    const BYTE* p = &TexelAt<BYTE>(bmp.get(), 0, 0);
    EXPECT_EQ(p[FI_RGBA_RED], 255);
    EXPECT_EQ(p[FI_RGBA_GREEN], 128);
    EXPECT_EQ(p[FI_RGBA_BLUE], 0);
    EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_XMP, bmp.get()), 0u);

    ASSERT_TRUE(SaveImageToFile(Path("x.exr").wstring(), image, nullptr));
    Bitmap exr = LoadWithFreeImage(Path("x.exr"));
    ASSERT_TRUE(exr);
    ASSERT_EQ(FreeImage_GetImageType(exr.get()), FIT_RGBAF);
    // Exact comparison is right here because 1.5 and -1 are representable without loss even in a
    // 16-bit float.
    EXPECT_EQ(TexelAt<FIRGBAF>(exr.get(), 0, 0).red, 1.5f);
    EXPECT_EQ(TexelAt<FIRGBAF>(exr.get(), 0, 0).blue, -1.0f) << "float files stay linear";

    // A separate picture is needed because Radiance pixels cannot hold the negative value or the
    // NaN used above.
    Image bright(1, 1);
    bright(0, 0) = Colour(0.5f, 1.0f, 3.0f, 1.0f);
    ASSERT_TRUE(SaveImageToFile(Path("x.hdr").wstring(), bright, nullptr));
    Bitmap hdr = LoadWithFreeImage(Path("x.hdr"));
    ASSERT_TRUE(hdr);
    ASSERT_EQ(FreeImage_GetImageType(hdr.get()), FIT_RGBF);
    // Radiance files share one exponent per pixel: about 1% of the largest channel.
    EXPECT_NEAR(TexelAt<FIRGBF>(hdr.get(), 0, 0).blue, 3.0f, 0.03f);
    // The largest channel, 3.0, is 0.75 times 4, so all three mantissas count in steps of 4/256,
    // about 0.016. The small red value therefore gets the same absolute tolerance as blue, not one
    // scaled to its own size.
    EXPECT_NEAR(TexelAt<FIRGBF>(hdr.get(), 0, 0).red, 0.5f, 0.03f);
}

// OpenEXR's half floats end at 65,504. A picture with a brighter value is written with 32-bit
// channels, so every value, a third included, reads back as the render had it; one within the
// half range reads back exactly where half holds the value.
TEST_F(SaveImage, ExrHoldsValuesPastTheHalfRange) {
    const float third = 1.0f / 3.0f;
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> values;
    };
    // All four values of the first row have exact half encodings, infinity included, and 65504 is
    // the largest finite one. In the second row 65536 is just too large, and -3.0e38 covers the
    // negative side near the limit of a 32-bit float.
    const Case cases[] = {
        {"within half", {0.5f, 65504.0f, -2.0f, infinity}},
        {"one value past it", {third, 65536.0f, 1.0e6f, -3.0e38f, infinity}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image(unsigned(c.values.size()), 1);
        for (unsigned x = 0; x < c.values.size(); ++x)
            image(x, 0) = Colour(c.values[x], c.values[x], 0.25f, 1.0f);
        ASSERT_TRUE(SaveImageToFile(Path("bright.exr").wstring(), image, nullptr)) << Log();
        const Bitmap exr = LoadWithFreeImage(Path("bright.exr"));
        ASSERT_TRUE(exr);
        ASSERT_EQ(FreeImage_GetImageType(exr.get()), FIT_RGBAF);
        for (unsigned x = 0; x < c.values.size(); ++x) {
            SCOPED_TRACE(x);
            EXPECT_EQ(TexelAt<FIRGBAF>(exr.get(), x, 0).red, c.values[x]);
            EXPECT_EQ(TexelAt<FIRGBAF>(exr.get(), x, 0).green, c.values[x]);
        }
    }
}

TEST_F(SaveImage, OutputGoesThroughTheManager) {
    Image image(1, 1);
    image(0, 0) = Colour(0.25f, 0.0625f, 1.0f, 1.0f);
    // The expected bytes follow from a square root: 0.25 becomes 0.5 and is stored as 128, 0.0625
    // becomes 0.25 and is stored as 64, and 1 stays 255. Were the correction skipped, red would
    // come out near 64.
    const Vorel::ColourCorrection::GammaColourCorrection gamma(1.0f, 1.0f, 2.0f);
    ASSERT_TRUE(SaveImageToFile(Path("g.tga").wstring(), image, &gamma));
    Bitmap tga = LoadWithFreeImage(Path("g.tga"));
    ASSERT_TRUE(tga);
    const BYTE* p = &TexelAt<BYTE>(tga.get(), 0, 0);
    EXPECT_EQ(p[FI_RGBA_RED], 128);
    EXPECT_EQ(p[FI_RGBA_GREEN], 64);
    EXPECT_EQ(p[FI_RGBA_BLUE], 255);
}

TEST_F(SaveImage, MetadataTravelsWithTheFile) {
    Image image = TestImage();
    // An int, a float and a vector go in. The first two are read back as text, so the number
    // formatting is pinned too: 2.2f must appear as 2.2, without the extra digits of its binary
    // value.
    image.GetMetaData().SetProperty("fbsamples", 16);
    image.GetMetaData().SetProperty("Gamma", 2.2f);
    image.GetMetaData().SetProperty("Region", std::vector<int>{0, 0, 64, 32});
    for (const char* name : {"m.png", "m.tif", "m.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SaveImageToFile(Path(name).wstring(), image, nullptr));
        Image loaded(Path(name).wstring(), nullptr);
        ASSERT_TRUE(loaded.IsValid());
        std::string text;
        ASSERT_TRUE(loaded.GetMetaData().GetProperty("fbsamples", text));
        EXPECT_EQ(text, "16");
        ASSERT_TRUE(loaded.GetMetaData().GetProperty("Gamma", text));
        EXPECT_EQ(text, "2.2");
        std::vector<int> region;
        ASSERT_TRUE(loaded.GetMetaData().GetProperty("Region", region));
        EXPECT_EQ(region, (std::vector<int>{0, 0, 64, 32}));
    }
}

TEST_F(SaveImage, RefusedRequests) {
    struct Case {
        const char* what;
        std::function<bool()> save;
        std::string message;
    };
    const Image image = TestImage();
    // Each save is wrapped in a lambda so that it runs inside the loop, after the log has been set
    // up for its case, and not while this table is built.
    const Case cases[] = {
        {"unknown extension",
         [&] { return SaveImageToFile(Path("a.txt").wstring(), image, nullptr); },
         "SaveImageToFile: Unrecognized image file format"},
        {"no extension", [&] { return SaveImageToFile(Path("a").wstring(), image, nullptr); },
         "SaveImageToFile: Unrecognized image file format"},
        {"float format as PNG",
         [&] {
             // The overload with an explicit type and format is needed here: the file name is
             // acceptable by itself, and only the pairing is refused.
             return SaveImageToFile(OutputFile::PNG, ColourFormat::RGBF, Path("a.png").wstring(),
                                    image, nullptr);
         },
         "SaveImageToFile: Invalid image type"},
        {"16-bit format as BMP",
         [&] {
             return SaveImageToFile(OutputFile::BMP, ColourFormat::RGB16, Path("a.bmp").wstring(),
                                    image, nullptr);
         },
         "SaveImageToFile: Invalid image type"},
        {"image without a picture",
         [&] { return SaveImageToFile(Path("a.png").wstring(), Image(), nullptr); },
         "SaveImageToFile: Invalid image"},
        {"missing folder",
         [&] { return SaveImageToFile(Path("no/such/a.png").wstring(), image, nullptr); },
         "SaveImageToFile: Image save failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vorel::Logstream::Out().SetStream(logPath_.wstring());
        EXPECT_FALSE(c.save());
        // Compares the whole list, so a second message from the same call fails the test as surely
        // as a wrong one.
        EXPECT_EQ(LogMessages(), std::vector<std::string>{c.message});
    }
    // Checked once after the loop: no refused request may leave even an empty or partial file.
    EXPECT_TRUE(FilesOtherThanLog().empty());
}

TEST_F(SaveImage, FailedSaveKeepsTheOldFile) {
    const std::string old = "the autosave that was there";
    Image image = TestImage();
    struct Case {
        const char* what;
        std::string name;
        std::function<bool(const std::wstring&)> save;
        std::string message;
    };
    const Case cases[] = {
        // This FreeImage cannot encode RGBA floats as Radiance HDR.
        {"encoder failure", "old.hdr",
         [&](const std::wstring& path) {
             return SaveImageToFile(OutputFile::HDR, ColourFormat::RGBAF, path, image, nullptr);
         },
         "SaveImageToFile: Image save failed"},
        {"metadata name that is not an XML name", "old.png",
         [&](const std::wstring& path) {
             // Works on a copy because the folder case at the end saves the shared image again;
             // with the bad name on it, that save could fail for the wrong reason.
             Image named = image;
             named.GetMetaData().SetProperty("not a name", 1);
             return SaveImageToFile(path, named, nullptr);
         },
         "SaveImage: Failed to set meta data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vorel::Logstream::Out().SetStream(logPath_.wstring());
        WriteBytes(Path(c.name), old);
        EXPECT_FALSE(c.save(Path(c.name).wstring()));
        // The old bytes must survive a failure that occurs during encoding or while metadata is
        // attached, so the target may not be opened for writing before the new file is complete.
        EXPECT_EQ(ReadBytes(Path(c.name)), old);
        EXPECT_TRUE(Logged(c.message)) << Log();
        EXPECT_EQ(FilesOtherThanLog(), std::vector<std::string>{c.name});
        // Clears the folder for the next case, whose listing must hold its own file and nothing
        // else.
        fs::remove(Path(c.name));
    }

    // A directory occupies the target name, so no file can take its place. The save has to fail,
    // leave the directory there and clean up after itself.
    fs::create_directory(Path("folder.png"));
    EXPECT_FALSE(SaveImageToFile(Path("folder.png").wstring(), image, nullptr));
    EXPECT_TRUE(fs::is_directory(Path("folder.png")));
    EXPECT_EQ(FilesOtherThanLog(), std::vector<std::string>{"folder.png"});
}

TEST_F(SaveImage, SuccessfulSaveReplacesTheOldFile) {
    WriteBytes(Path("r.tga"), "old");
    ASSERT_TRUE(SaveImageToFile(Path("r.tga").wstring(), TestImage(), nullptr));
    // The text written first is not a picture, so a successful load proves that the content was
    // replaced.
    EXPECT_TRUE(LoadWithFreeImage(Path("r.tga")));
    EXPECT_EQ(FilesOtherThanLog(), std::vector<std::string>{"r.tga"});
}

TEST_F(SaveImage, NarrowPathsAreUtf8) {
    // The two escaped bytes are one accented letter in UTF-8. Widening them one at a time would
    // create a file with a different name, and the listing below would not match.
    const std::string name = "caf\xC3\xA9.png";
    ASSERT_TRUE(SaveImageToFile((folder_ / name).string(), TestImage(), nullptr));
    EXPECT_EQ(FilesOtherThanLog(), std::vector<std::string>{name});
    ASSERT_TRUE(SaveImageToFile(OutputFile::TGA, ColourFormat::RGBA32, Path("n.tga").string(),
                                TestImage(), nullptr));
}

TEST(SaveImageHelpers, ExtensionsAndFormats) {
    // The result keeps its dot and its case, and starts at the last dot: x.tar.exr gives .exr, and
    // a trailing dot gives just the dot.
    EXPECT_EQ(Vorel::GetExtension(std::string("/a/b.c/render.TIFF")), ".TIFF");
    EXPECT_EQ(Vorel::GetExtension(std::string("noextension")), "");
    EXPECT_EQ(Vorel::GetExtension(std::wstring(L"x.tar.exr")), L".exr");
    EXPECT_EQ(Vorel::GetExtension(std::string("trailing.")), ".");
    // Relies on the numeric order of ColourFormat: values 6 and 7 are the HDR ones. Inserting or
    // reordering enumerators changes what this loop checks.
    for (int f = 0; f <= 7; ++f)
        EXPECT_EQ(Vorel::IsHDR(static_cast<ColourFormat>(f)), f >= 6) << f;
    // Each byte becomes one wide character, so the two-byte letter turns into two. This is not
    // UTF-8 decoding, so the helper does not suit the narrow paths tested above.
    EXPECT_EQ(Vorel::StringToWideString("a\xC3\xA9"), std::wstring(L"a\u00C3\u00A9"));
}

} // namespace
