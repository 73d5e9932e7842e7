/*
 * Checks 2D texture nodes from image file to looked-up colour. The tests write small PNG or EXR
 * files into a temporary folder, build a node from a protocol that names the file, and compare its
 * answers with colours worked out by hand. Many of them read one 64 by 64 ramp whose red grows
 * with x and green with y, so a colour tells which position was sampled. The colour manager is
 * global and has to be in place before texels are read. Later tests rewrite the image under an
 * unchanged path and hand a freshly made node to ReplaceNodeWith, to see what the existing nodes
 * take over and report.
 */
#include "maps/TextureMap2D.h"

#include "core/Colour.h"
#include "interface/Maps.h"
#include "maps/ConstantMap.h"
#include "maps/SimpleShadingContext.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include "TestMaps.h"
#include "TextureTestSupport.h"

#include <cmath>
#include <limits>

namespace {

using namespace Vorel;
using namespace KorvaneTest;

// All four channels are zero, so a lookup that returns opaque black does not pass for transparent.
const Colour Transparent(0, 0, 0, 0);

// Compares channel by channel without stopping the test, so one run shows all the channels that
// differ. The default tolerance is far below the 4/255, about 0.016, between neighbouring ramp
// texels, so a lookup that is one texel off fails. A tolerance of 0 demands equal values.
void ExpectColour(const Colour& got, const Colour& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(got.r, expected.r, tolerance);
    EXPECT_NEAR(got.g, expected.g, tolerance);
    EXPECT_NEAR(got.b, expected.b, tolerance);
    EXPECT_NEAR(got.a, expected.a, tolerance);
}

// The ramp's texel (x, y) of level 0 with the identity manager: red 4x / 255, green 4y / 255.
Colour Ramp(float x, float y) {
    // The position is a float so that it can also name a place between texels: Ramp(31.5f, 0) has
    // red 126/255, halfway between columns 31 and 32.
    return Colour(4.0f * x / 255.0f, 4.0f * y / 255.0f, 0, 1);
}

// Screen coordinates, as the background asks for them.
class ScreenContext final : public ShadingContext {
public:
    // The record passed in is what GetUVWParameter answers for every channel. Together with the
    // environment flag it is the only information in this context; the other getters return
    // defaults.
    explicit ScreenContext(const UVWParameter& record_) : record(record_) {}
    UVWParameter GetUVWParameter(int) const override { return record; }
    UVWParameter GetObjectSpaceUVWParameter() const override { return UVWParameter(); }
    UVWParameter GetWorldSpaceUVWParameter() const override { return UVWParameter(); }
    UVWParameter GetProjectiveUVWParameter(int) const override { return UVWParameter(); }
    bool IsEnvironment() const override { return true; }
    bool IsRearProjectedUVW(int) const override { return false; }
    Point GetObjectSpacePosition() const override { return Point(); }
    Point GetWorldSpacePosition() const override { return Point(); }
    UVWParameter record;
};

// Fixture that puts the ramp image on disk before each test and builds nodes from it.
class TextureMap : public TextureFolderTest {
protected:
    void SetUp() override {
        // The base set-up points the data folders into the test's own folder, so it has to come
        // before a node is made that may write a cache file there.
        TextureFolderTest::SetUp();
        // Under this manager a byte b decodes to b / 255, which is what Ramp() assumes. A test
        // that needs another decoding installs its own manager first.
        UseIdentityManager();
        // The largest value is 4 * 63 = 252, so the ramp fits a byte without wrapping round.
        WritePNG(Path("ramp.png"), 64, 64, [](unsigned x, unsigned y) {
            return Rgba8{std::uint8_t(4 * x), std::uint8_t(4 * y), 0, 255};
        });
    }

    Interface::Maps::Texture2D Protocol(const std::string& image, std::uint32_t filter = 0) {
        Interface::Maps::Texture2D protocol;
        // Every node made from this protocol has the same id, so a later one can play the re-sent
        // version of an earlier one.
        protocol.id = 40;
        protocol.filePath = WidePath(image);
        protocol.filtering = filter;
        // Footprints pass the coordinate stage unchanged.
        protocol.coordinates.blur = 1;
        return protocol;
    }

    // Builds a new node on every call, even for a path that already has one. The replacement tests
    // depend on having two separate nodes for one file.
    SceneNodeRef<TextureMap2D> Make(const Interface::Maps::Texture2D& protocol) {
        return SceneNodeRef<TextureMap2D>(new TextureMap2D(protocol, SceneNodeMap()));
    }
};

TEST_F(TextureMap, TexelCentresAndEdges) {
    const auto map = Make(Protocol("ramp.png"));
    ASSERT_TRUE(map->isValid());
    EXPECT_FALSE(map->IsHDR());
    EXPECT_EQ(map->GetWidth(), 64);
    // Halving 64 down to 1 gives 64, 32, 16, 8, 4, 2, 1: seven levels, numbered 0 to 6.
    EXPECT_EQ(map->GetNumLevels(), 7);
    struct Case {
        float u, v;
        int x, y;
    };
    // u = 0 is the left column, v = 1 the top row; u = 1 and v = 0 the far edges, not wrapped.
    const Case cases[] = {{0, 1, 0, 0}, {1, 1, 63, 0}, {0, 0, 0, 63}, {1, 0, 63, 63},
                          {32.0f / 63, 1, 32, 0}};
    // The interpolating lookups scale u by 63 and the nearest one by 64. For u = 32/63 the first
    // gives exactly 32 and the second 32.5, cut to 32, so all the lookups must agree on one texel.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << ", " << c.v);
        const Colour texel = Ramp(float(c.x), float(c.y));
        ExpectColour(map->GetTexel(c.x, c.y, 0), texel);
        ExpectColour(map->BilinearLookup(c.u, c.v, 0), texel);
        ExpectColour(map->BicubicLookup(c.u, c.v, 0), texel);
        UVWParameter p = Record(c.u, c.v);
        ExpectColour(map->UnfilteredSample(p), texel);
    }
    // Between centres: bilinear and Catmull-Rom both reproduce a linear ramp.
    ExpectColour(map->BilinearLookup(0.3f, 0.6f, 0), Ramp(63 * 0.3f, 63 * 0.4f));
    // v runs upwards while rows count down from the top, so v = 0.6 lies at row 63 * 0.4 = 25.2,
    // and u = 0.3 at column 18.9.
    ExpectColour(map->BicubicLookup(0.3f, 0.6f, 0), Ramp(63 * 0.3f, 63 * 0.4f));
    // The nearest texel of u: (int)(64 u).
    ExpectColour(map->UnfilteredSample(Record(0.499f, 1)), Ramp(31, 0));
}

// Every row asks for the same position and varies only the filter value, the footprint width and
// the degenerate flag. The colour that comes back shows which lookup the node chose.
TEST_F(TextureMap, FilterChoice) {
    struct Case {
        const char* name;
        std::uint32_t filter;
        float width;
        bool zeroFootprint;
        Colour expected;
    };
    const float u = 0.3f;
    const float v = 0.6f;
    const Colour between = Ramp(63 * u, 63 * (1 - v));
    // 64 * 0.3 = 19.2 and 64 * 0.4 = 25.6 are cut to texel (19, 25), while the interpolated
    // position is (18.9, 25.2). The red values differ by 0.4/255, about 0.0016, which is well
    // above the tolerance, so the two lookups cannot be confused.
    const Colour nearest = Ramp(19, 25);
    // A width of 0.01 spans 0.64 texels of the 64 wide image. That is less than one texel, so the
    // mip-mapped row with a footprint stays on level 0 and matches the interpolated colour.
    const Case cases[] = {
        {"no footprint, mip-mapped: bicubic", 0, 0, false, between},
        {"no footprint, anisotropic: bicubic", 1, 0, false, between},
        {"no footprint, filter 3: bicubic", 3, 0, false, between},
        {"a footprint, filter 3: transparent", 3, 0.01f, false, Transparent},
        {"a footprint, filter none: nearest", 2, 0.01f, false, nearest},
        {"a degenerate footprint: nearest", 0, 0.01f, true, nearest},
        {"a footprint below a texel: level 0", 0, 0.01f, false, between},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = Make(Protocol("ramp.png", c.filter));
        UVWParameter p = Record(u, v, 0, c.width);
        // Set separately from the width, so that a record with a width of 0.01 can still be marked
        // as degenerate.
        p.zeroFootprint = c.zeroFootprint;
        ExpectColour((*map)(p), c.expected);
    }
}

// The position u = 0, v = 1 falls on texel (0, 0) of each level, so no neighbouring texel mixes in
// and only the weights between levels decide the colour.
TEST_F(TextureMap, LevelsBlendAcrossTheFootprint) {
    const auto map = Make(Protocol("ramp.png"));
    const Colour level1 = map->GetTexel(0, 0, 1);
    const Colour level2 = map->GetTexel(0, 0, 2);
    // If both levels had the same corner colour, the blend below would pass with any weights.
    ASSERT_NE(level1.r + level1.g, level2.r + level2.g);
    // Level 1.25 lies a quarter of the way from level 1 to level 2, hence the weights 0.75 and
    // 0.25.
    Colour expected(0.75f * level1.r + 0.25f * level2.r, 0.75f * level1.g + 0.25f * level2.g, 0,
                    1);
    ExpectColour(map->TrilinearLookup(0, 1, 1.25f), expected);
    // Four texels of the 64 wide level: level 2 exactly.
    ExpectColour((*map)(Record(0, 1, 0, 4.0f / 64)), level2);
    // Levels past the last one, and NaN, stay inside the pyramid.
    ExpectColour(map->TrilinearLookup(0, 1, 40), map->GetTexel(0, 0, 6));
    // The two odd inputs end at opposite ends of the pyramid: 40 is held to the last level, 6,
    // while NaN reads level 0, whose corner texel is opaque black.
    ExpectColour(map->TrilinearLookup(0, 1, std::nanf("")), Ramp(0, 0));
    ExpectColour(map->LinearBicubicLookup(0, 1, 0), Ramp(0, 0));
}

// On a linear ramp the mean of the probe colours equals the colour at the mean probe position, so
// one comparison checks the whole row of probes: 0.42 + 7.5 * 0.01 = 0.495. In the second lookup
// the single probe sits at v = 0.5 - 0.005 = 0.495, which is row 63 * 0.505 because v runs
// upwards.
TEST_F(TextureMap, AnisotropicProbesAlongTheLongAxis) {
    const auto map = Make(Protocol("ramp.png", 1));
    // 40 : 1 takes 16 probes spaced 0.01 from u - 0.08: their mean lies at u - 0.005. One probe
    // would sit at u - 0.08, and a coarser level would blur the edge.
    ExpectColour(map->AnisotropicLookup(0.5f, 0.5f, 0.16f, 0.004f, 16),
                 Ramp(63 * 0.495f, 63 * 0.5f));
    // Equal widths take one probe, half a width below along v.
    ExpectColour(map->AnisotropicLookup(0.5f, 0.5f, 0.01f, 0.01f, 16),
                 Ramp(63 * 0.5f, 63 * 0.505f));
}

TEST_F(TextureMap, CropAndPlacementWindows) {
    auto placed = Protocol("ramp.png");
    // Places the whole image in the window from 0.25 to 0.75 on both axes. u = 0.1 and v = 0.9
    // fall outside it and give nothing; the centre maps to (0.5 - 0.25) / 0.5 = 0.5, texel
    // position 31.5.
    placed.crop = {true, 1, 0.25f, 0.25f, 0.5f, 0.5f, false, 0};
    const auto placement = Make(placed);
    ExpectColour((*placement)(Record(0.1f, 0.5f)), Transparent);
    ExpectColour((*placement)(Record(0.5f, 0.9f)), Transparent);
    ExpectColour((*placement)(Record(0.5f, 0.5f)), Ramp(31.5f, 31.5f));

    auto cropped = Protocol("ramp.png");
    // Crops to the right half instead: u = 0 becomes 0.5 + 0 * 0.5 = 0.5, so the lookup starts at
    // column 31.5.
    cropped.crop = {true, 0, 0.5f, 0, 0.5f, 1, false, 0};
    ExpectColour((*Make(cropped))(Record(0, 1)), Ramp(31.5f, 0));

    // A window of NaN gives no coordinates to read.
    auto broken = Protocol("ramp.png");
    broken.crop = {true, 0, std::nanf(""), 0, 1, 1, false, 0};
    ExpectColour((*Make(broken))(Record(0.5f, 0.5f)), Transparent);
    broken.crop = {true, 0, 0, 0, std::numeric_limits<float>::infinity(), 1, false, 0};
    // This record has a footprint, unlike the one for the NaN window, so the filtered path meets
    // the unusable coordinate as well.
    ExpectColour((*Make(broken))(Record(0.5f, 0.5f, 0, 0.01f)), Transparent);
}

TEST_F(TextureMap, MirroringMeetsAtTheFarEdge) {
    // Filter 2 reads the nearest texel, so each comparison below names exactly one column.
    auto protocol = Protocol("ramp.png", 2);
    protocol.coordinates.mirrorU = true;
    const auto map = Make(protocol);
    // Mirroring takes 0.5 to 1: the last column, not the first.
    ExpectColour((*map)(Record(0.5f, 1)), Ramp(63, 0));
    // Doubled, 0.4999 is 0.9998, and 64 times that is 63.99, cut to column 63. In the same way
    // 0.0001 becomes 0.0002 and stays in column 0.
    ExpectColour((*map)(Record(0.4999f, 1)), Ramp(63, 0));
    ExpectColour((*map)(Record(0.0001f, 1)), Ramp(0, 0));
}

TEST_F(TextureMap, Channels) {
    // With a single texel the position cannot matter, so differences in the result come from the
    // channel settings alone.
    WriteEXR(Path("texel.exr"), 1, 1, [](unsigned, unsigned) { return FIRGBAF{0.2f, 0.4f, 0.6f, 0.5f}; });
    struct Case {
        const char* name;
        std::uint32_t alphaSource, rgbSource;
        bool straight;
        Colour expected;
    };
    // The mean of 0.2, 0.4 and 0.6 is 0.4. Without the straight flag the colour is multiplied by
    // the chosen alpha, so alpha 0.5 turns 0.2 into 0.1 and the mean turns it into 0.08. Grey
    // taken from alpha is not multiplied again, or it would be 0.25.
    const Case cases[] = {
        {"alpha, premultiplied", 0, 0, false, {0.1f, 0.2f, 0.3f, 0.5f}},
        {"alpha from the mean", 1, 0, false, {0.08f, 0.16f, 0.24f, 0.4f}},
        {"alpha from the mean, straight", 1, 0, true, {0.2f, 0.4f, 0.6f, 0.4f}},
        {"opaque", 2, 0, false, {0.2f, 0.4f, 0.6f, 1}},
        {"opaque for any other value", 9, 0, false, {0.2f, 0.4f, 0.6f, 1}},
        {"alpha as grey", 0, 1, false, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"black for any other colour source", 0, 2, false, {0, 0, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto protocol = Protocol("texel.exr");
        protocol.alphaSource = c.alphaSource;
        protocol.rgbSource = c.rgbSource;
        protocol.skipAlphaScale = c.straight;
        const auto map = Make(protocol);
        EXPECT_TRUE(map->IsHDR());
        ExpectColour((*map)(SimpleShadingContext(Record(0.5f, 0.5f))), c.expected);
    }
    // Indexed by monoChannel: 0 expects 0.4, 1 expects the alpha of 0.5, and 2 expects 0.
    const float mono[] = {0.4f, 0.5f, 0.0f};
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
        auto protocol = Protocol("texel.exr");
        protocol.monoChannel = channel;
        EXPECT_NEAR(Make(protocol)->MakeMonoChannel(Colour(0.2f, 0.4f, 0.6f, 0.5f)), mono[channel],
                    1e-6f);
    }
}

TEST_F(TextureMap, EightBitTexelsDecodeThroughTheManager) {
    // Replaces the identity manager of the fixture before the node is made, so that the node meets
    // the gamma curve from the start.
    SetManager(std::make_unique<ColourCorrection::GammaColourCorrection>(2.2f, 2.2f, 2.2f));
    const auto map = Make(Protocol("ramp.png"));
    // Reading the global manager takes this lock as an argument. It stays held to the end of the
    // test, the texel read included.
    const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    const Colour expected = Globals::GetColourManager(lock).BitmapInToLinearColour(
        Colour8(std::uint8_t(4 * 10), std::uint8_t(4 * 20), 0, 255));
    // Tolerance 0: the node has to give the very value the manager gives for the bytes (40, 80, 0,
    // 255) of texel (10, 20).
    ExpectColour(map->GetTexel(10, 20, 0), expected, 0);
    // Makes sure the gamma curve was really in use: 40/255 to the power 2.2 is about 0.017, while
    // the identity manager would give 0.157.
    EXPECT_NEAR(expected.r, std::pow(40.0f / 255.0f, 2.2f), 1e-3f);
}

TEST_F(TextureMap, ScreenFitKeepsTheTexturesAspect) {
    WritePNG(Path("wide.png"), 128, 64, [](unsigned, unsigned) { return Rgba8{0, 0, 0, 255}; });
    RenderSettings& settings = Globals::GetRenderSettings();
    // The render settings are global, so the old size is kept and put back at the end. The checks
    // in between are the non-fatal EXPECT kind, so a failed one does not skip that.
    const std::uint16_t width = settings.GetWidth();
    const std::uint16_t height = settings.GetHeight();
    settings.SetWidth(100);
    settings.SetHeight(100);
    auto protocol = Protocol("wide.png");
    protocol.coordinates.environmentMapping = 5;
    const auto map = Make(protocol);
    const UVWParameter left = map->GetUVWParameter(ScreenContext(Record(0, 0.3f, 0, 0.1f)));
    const UVWParameter right = map->GetUVWParameter(ScreenContext(Record(1, 0.3f, 0, 0.1f)));
    // The image is twice as wide as high and the screen is square, so only half of the image's
    // width fits: screen u from 0 to 1 covers 0.25 to 0.75. The width in u is halved with it, from
    // 0.1 to 0.05, while v and its width stay as they were.
    EXPECT_FLOAT_EQ(left.uvw.u, 0.25f);
    EXPECT_FLOAT_EQ(right.uvw.u, 0.75f);
    EXPECT_FLOAT_EQ(left.uvw.v, 0.3f);
    EXPECT_FLOAT_EQ(left.widthU, 0.05f);
    EXPECT_FLOAT_EQ(left.widthV, 0.1f);
    settings.SetWidth(width);
    settings.SetHeight(height);
}

TEST_F(TextureMap, AnImageThatCannotBeLoadedLooksTransparent) {
    auto protocol = Protocol("missing.png");
    // This setting makes a loaded image opaque, so a transparent result shows that the failed load
    // takes precedence over it.
    protocol.alphaSource = 2;
    const auto map = Make(protocol);
    EXPECT_FALSE(map->isValid());
    EXPECT_EQ(map->GetWidth(), 1);
    for (const UVWParameter& p : {Record(0.5f, 0.5f), Record(5, -3)})
        ExpectColour((*map)(SimpleShadingContext(p)), Transparent);
    // A valid node of the same path later is not handed the failed node's level.
    WritePNG(Path("missing.png"), 64, 64, [](unsigned, unsigned) { return Rgba8{255, 0, 0, 255}; });
    // The failed node is still alive at this point, so a level shared through the path alone would
    // show up as a width of 1.
    const auto valid = Make(protocol);
    EXPECT_TRUE(valid->isValid());
    EXPECT_EQ(valid->GetWidth(), 64);
}

// Listener for a node's change signal. It answers with something other than "no changes", so a
// raised signal can be seen in the result of ReplaceNodeWith.
SceneChangeInvalidation Changed() {
    return FullRetrace;
}

TEST_F(TextureMap, ReplacementTakesAnEditedImage) {
    const auto map = Make(Protocol("ramp.png"));
    map->GetChangeSignal().connect(&Changed);
    const auto same = Make(Protocol("ramp.png"));
    EXPECT_TRUE(map->ReplaceNodeWith(same.get()).HasNoChanges());

    // Another filter is a change of its own.
    const auto filtered = Make(Protocol("ramp.png", 2));
    EXPECT_FALSE(map->ReplaceNodeWith(filtered.get()).HasNoChanges());

    WritePNG(Path("ramp.png"), 32, 16, [](unsigned, unsigned) { return Rgba8{9, 9, 9, 255}; });
    // Filter 2 again, because the node took that filter over in the previous replacement. The
    // image is then the only difference left to report.
    const auto edited = Make(Protocol("ramp.png", 2));
    EXPECT_TRUE(edited->GetCacheFile()->IsSourceChanged());
    EXPECT_FALSE(map->ReplaceNodeWith(edited.get()).HasNoChanges());
    EXPECT_EQ(map->GetWidth(), 32);
    ExpectColour(map->GetTexel(31, 15, 0), Colour(9 / 255.0f, 9 / 255.0f, 9 / 255.0f, 1));
}

// Two nodes of one path, as a preview's maps of one file, re-sent after the image was edited:
// the first re-send regenerates the cache file, and the second must still take the new picture
// and report it.
TEST_F(TextureMap, EveryNodeOfAPathTakesAnEditedImage) {
    const auto a = Make(Protocol("ramp.png"));
    const auto b = Make(Protocol("ramp.png"));
    a->GetChangeSignal().connect(&Changed);
    b->GetChangeSignal().connect(&Changed);

    WritePNG(Path("ramp.png"), 32, 16, [](unsigned, unsigned) { return Rgba8{9, 9, 9, 255}; });
    for (const auto* node : {&a, &b}) {
        const auto resent = Make(Protocol("ramp.png"));
        EXPECT_FALSE((*node)->ReplaceNodeWith(resent.get()).HasNoChanges());
        EXPECT_EQ((*node)->GetWidth(), 32);
        ExpectColour((*node)->GetTexel(31, 15, 0), Colour(9 / 255.0f, 9 / 255.0f, 9 / 255.0f, 1));
    }
    // One generation for the ramp and one for the edited image: four nodes have been made by now,
    // and the later ones of each picture reuse the file.
    EXPECT_EQ(Generations(), 2);
    // Sent once more unchanged, neither reports anything.
    for (const auto* node : {&a, &b}) {
        const auto resent = Make(Protocol("ramp.png"));
        EXPECT_TRUE((*node)->ReplaceNodeWith(resent.get()).HasNoChanges());
    }
}

// A texture whose image was missing, re-sent once the image is there.
TEST_F(TextureMap, AMissingImageShowsOnceItAppears) {
    const auto map = Make(Protocol("late.png"));
    map->GetChangeSignal().connect(&Changed);
    EXPECT_FALSE(map->isValid());
    const auto stillMissing = Make(Protocol("late.png"));
    // Missing before and missing after is not a change, even though the node was replaced by a new
    // one.
    EXPECT_TRUE(map->ReplaceNodeWith(stillMissing.get()).HasNoChanges());

    WritePNG(Path("late.png"), 8, 8, [](unsigned, unsigned) { return Rgba8{255, 0, 0, 255}; });
    const auto resent = Make(Protocol("late.png"));
    EXPECT_FALSE(map->ReplaceNodeWith(resent.get()).HasNoChanges());
    EXPECT_TRUE(map->isValid());
    EXPECT_EQ(map->GetWidth(), 8);
    ExpectColour((*map)(SimpleShadingContext(Record(0.5f, 0.5f))), Colour(1, 0, 0, 1));

    // And gone again: transparent, and reported.
    fs::remove(Path("late.png"));
    const auto gone = Make(Protocol("late.png"));
    EXPECT_FALSE(map->ReplaceNodeWith(gone.get()).HasNoChanges());
    EXPECT_FALSE(map->isValid());
    ExpectColour((*map)(SimpleShadingContext(Record(0.5f, 0.5f))), Transparent);
}

TEST_F(TextureMap, OlderNodesKeepTheirImageWhole) {
    const auto a = Make(Protocol("ramp.png"));
    const auto b = Make(Protocol("ramp.png"));
    a->GetChangeSignal().connect(&Changed);
    // Reads a texel near the top left corner through both nodes before the image changes. The far
    // corner is left unread until afterwards.
    EXPECT_EQ(b->GetTexel(1, 1, 0).r, a->GetTexel(1, 1, 0).r);

    WritePNG(Path("ramp.png"), 200, 100, [](unsigned, unsigned) { return Rgba8{7, 7, 7, 255}; });
    const auto resent = Make(Protocol("ramp.png"));
    EXPECT_FALSE(a->ReplaceNodeWith(resent.get()).HasNoChanges());
    EXPECT_EQ(a->GetWidth(), 200);
    ExpectColour(a->GetTexel(199, 99, 0), Colour(7 / 255.0f, 7 / 255.0f, 7 / 255.0f, 1));
    // B still reads the image it was made from, blocks it had not loaded included.
    EXPECT_EQ(b->GetWidth(), 64);
    ExpectColour(b->GetTexel(63, 63, 0), Ramp(63, 63));
    // The late read through the older node must also leave no read error in the log, since a right
    // colour alone would not show one.
    EXPECT_EQ(log_->CountOf("Error reading texture cache"), 0);
}

TEST_F(TextureMap, AnotherKindUnderItsIdTakesItsPlaceEverywhere) {
    // The raw pointer is only used up to the replacement. After it both the reference and the
    // holder point at the constant map and no longer hold this node.
    auto* texture = new TextureMap2D(Protocol("ramp.png"), SceneNodeMap());
    SceneNodeRef<ColourMap2D> entry(texture);
    RecordingHolder<1> holder;
    holder.SetMap(0, {texture, 1});
    SceneNodeRef<ColourMap2D> constant(new ConstantMap(Colour(1, 0, 0, 1)));
    EXPECT_TRUE(texture->ReplaceNodeWith(constant.get()).RequiresFullRetrace());
    EXPECT_EQ(entry.get(), constant.get());
    EXPECT_EQ(holder.GetMap(0).map, constant.get());
}

} // namespace
