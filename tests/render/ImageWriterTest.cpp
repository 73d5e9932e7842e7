/*
 * Saves small grids through an ImageWriter into a temporary folder, then reads the files back as
 * images or asks the writer for its metadata. Each save hands the writer two sources: a finished
 * colour grid, and a callback that fills an image with unclamped colours. The two sources hold
 * different numbers, so a pixel read back tells which one the file type took. The fixture resets
 * the global settings that the metadata is drawn from.
 */
#include "render/ImageWriter.h"

#include "core/DefaultColourCorrection.h"
#include "core/Globals.h"
#include "scene/InvalidationAccumulator.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include "../core/TemporaryFolder.h"
#include "RenderTestSamples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace Vorel {
namespace {

class ImageWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        Globals::GetRenderSettings() = RenderSettings();
        // TearDown leaves the history alone, so an entry added by one test stays until this reset
        // runs for the next.
        Globals::GetMeltHistory()->Reset();
    }
    void TearDown() override {
        Globals::GetRenderSettings() = RenderSettings();
    }
    std::wstring Path(const std::string& name) const {
        const std::string path = folder_.String() + "/" + name;
        // Widens byte by byte with no decoding, so the folder and the name must be plain ASCII.
        return std::wstring(path.begin(), path.end());
    }
    // The unclamped colours are all that colour but for an unweighted pixel (0, 0).
    bool Save(ImageWriter& writer, const std::string& name, std::uint64_t traced,
              const Grid<Colour>& colours, const Colour& unclamped) {
        // Held until the save returns, so the colour manager is used under its lock for the whole
        // write.
        const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
        return writer.Save(Path(name), Globals::GetColourManager(lock), traced, colours,
                           [&](Image& image) {
                               for (std::uint32_t y = 0; y < image.GetHeight(); ++y)
                                   for (std::uint32_t x = 0; x < image.GetWidth(); ++x)
                                       image(x, y) = unclamped;
                               // Has to follow the fill, which would otherwise overwrite the
                               // negative alpha that marks a pixel without weight.
                               image(0, 0) = Colour(0, 0, 0, -1);
                           });
    }

private:
    KorvaneTest::TemporaryFolder folder_{"korvane-writer"};
};

// A 4 x 3 grid whose pixel (x, y) is (x / 4, y / 4, 0.5, 1); (3, 2) is unweighted.
Grid<Colour> Ramp() {
    Grid<Colour> colours(4, 3);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 4; ++x)
            colours(x, y) = Colour(float(x) / 4, float(y) / 4, 0.5f, 1);
    colours(3, 2) = Colour(0, 0, 0, -1);
    return colours;
}

// A save takes the grid it is given, at its size: the colours, or for a float file the unclamped
// colours; a pixel no sample weighs into is transparent black either way.
TEST_F(ImageWriterTest, FilesTakeTheColoursOrTheUnclampedColours) {
    // The table below expects the ramp's own numbers back, so the correction in force must leave
    // them as they are.
    const KorvaneTest::ColourManagerSwap linear(
        std::make_unique<ColourCorrection::DefaultColourCorrection>());
    ImageWriter writer;
    const Grid<Colour> ramp = Ramp();
    // Both saves get the same two sources and differ only in the extension. The unclamped colour
    // exceeds 1, which no ramp pixel does.
    ASSERT_TRUE(Save(writer, "ramp.exr", 0, ramp, Colour(3, 2, 1, 1)));
    ASSERT_TRUE(Save(writer, "ramp.tif", 0, ramp, Colour(3, 2, 1, 1)));

    const Image floats(Path("ramp.exr"), nullptr);
    ASSERT_EQ(floats.GetWidth(), 4u);
    // The ramp holds 0.25 in red here, so 3 can only have come from the callback.
    EXPECT_FLOAT_EQ(floats(1, 1).r, 3.0f) << "a float file is filled from the unclamped colours";
    EXPECT_EQ(floats(0, 0).a, 0.0f) << "the unweighted marker never reaches a file";
    const Image display(Path("ramp.tif"), nullptr);
    ASSERT_EQ(display.GetWidth(), 4u);
    ASSERT_EQ(display.GetHeight(), 3u);
    struct Case {
        std::uint32_t x, y;
        Colour expected;
    };
    // At (0, 0) the full ramp colour is expected, although the callback marks that pixel
    // unweighted: the display file must not read the callback's image.
    const Case cases[] = {{0, 0, Colour(0, 0, 0.5f, 1)},
                          {2, 0, Colour(0.5f, 0, 0.5f, 1)},
                          {3, 1, Colour(0.75f, 0.25f, 0.5f, 1)},
                          {1, 2, Colour(0.25f, 0.5f, 0.5f, 1)},
                          {3, 2, Colour(0, 0, 0, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        // Allows one step of an 8-bit channel for rounding.
        EXPECT_NEAR(display(c.x, c.y).r, c.expected.r, 1.0f / 255);
        EXPECT_NEAR(display(c.x, c.y).g, c.expected.g, 1.0f / 255);
        EXPECT_NEAR(display(c.x, c.y).b, c.expected.b, 1.0f / 255);
        EXPECT_NEAR(display(c.x, c.y).a, c.expected.a, 1.0f / 255);
    }

    // Reuses the writer at a smaller size, so anything it kept from the 4 x 3 saves would show.
    Grid<Colour> smaller(3, 2);
    smaller.SetAll(Colour(0, 0, 0, 1));
    ASSERT_TRUE(Save(writer, "smaller.tif", 0, smaller, Colour(0, 0, 0, 1)));
    const Image saved(Path("smaller.tif"), nullptr);
    ASSERT_EQ(saved.GetWidth(), 3u);
    ASSERT_EQ(saved.GetHeight(), 2u);
    for (const Colour& c : saved.GetPixels()) {
        EXPECT_EQ(c.r, 0.0f) << "none of the ramp is left";
        EXPECT_EQ(c.a, 1.0f);
    }
}

TEST_F(ImageWriterTest, MetadataNamesTheCountHistoryGammaAndRegion) {
    ImageWriter writer;
    EXPECT_FALSE(writer.GetMetaData().HasProperty("fbsamples")) << "nothing set";
    Globals::GetMeltHistory()->Add(ReToneMap);
    // The corners are given in reverse, (3, 2) before (1, 0), to show that the metadata sorts
    // them.
    Globals::GetRenderSettings().SetRegion(Pixel::Region(3, 2, 1, 0));
    // Three thousand million fits the 64-bit count but not an int, whose largest value is
    // 2147483647.
    ASSERT_TRUE(Save(writer, "m.tif", 3000000000ull, Ramp(), Colour(0, 0, 0, 1)));
    MetaData metadata = writer.GetMetaData();
    std::vector<int> values;
    ASSERT_TRUE(metadata.GetProperty("fbsamples", values));
    EXPECT_EQ(values.back(), 2147483647) << "a count past an int is held at the largest";
    // Emptied between reads, so that no check can pass on numbers left by the previous property.
    values.clear();
    ASSERT_TRUE(metadata.GetProperty("History", values));
    EXPECT_EQ(values.back(), int(ReToneMap));
    values.clear();
    ASSERT_TRUE(metadata.GetProperty("Region", values));
    EXPECT_EQ(values, (std::vector<int>{1, 0, 3, 2})) << "corners in order";

    // Dropping the region and setting the metadata directly shows that it is built anew: the old
    // region must not linger.
    Globals::GetRenderSettings() = RenderSettings();
    writer.SetMetadata(2.2f, 7);
    metadata = writer.GetMetaData();
    values.clear();
    ASSERT_TRUE(metadata.GetProperty("fbsamples", values));
    EXPECT_EQ(values.back(), 7);
    EXPECT_TRUE(metadata.HasProperty("Gamma"));
    EXPECT_FALSE(metadata.HasProperty("Region"));
}

} // namespace
} // namespace Vorel
