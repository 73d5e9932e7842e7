/*
 * Checks the noise map's colours against direct calls to the noise functions, and its blend factor
 * and edge width on their own. A map is built from a protocol structure and evaluated at a point
 * made by Record. The noise value goes through two thresholds, softened by a width taken from the
 * footprint, and the resulting factor mixes two end colours or the maps set in their place.
 */
#include "maps/NoiseMap.h"
#include "maps/ConstantMap.h"
#include "maps/Noise.h"

#include "TestMaps.h"
#include "interface/Maps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vorel;
using KorvaneTest::Record;

// The ends are black and white so that a colour channel equals the blend factor, and their alphas
// differ, 0.5 against 1, so a test can tell which end the alpha came from. Size 2 halves the
// coordinates, which the expected values must repeat.
Interface::Maps::Noise Protocol(std::uint32_t type, float low = 0, float high = 1) {
    Interface::Maps::Noise protocol;
    protocol.colour1 = Colour(0, 0, 0, 0.5f);
    protocol.colour2 = Colour(1, 1, 1, 1);
    protocol.noiseType = type;
    protocol.thresholdLow = low;
    protocol.thresholdHigh = high;
    protocol.size = 2;
    return protocol;
}

// With thresholds 0 and 1 and no footprint the blend factor is the noise value itself, so the
// red channel shows it; the noise comes straight from the noise functions at (u, v) / size.
TEST(NoiseMap, ThresholdsZeroAndOneShowTheNoise) {
    for (const std::uint32_t type : {0u, 1u, 2u}) {
        SCOPED_TRACE(type);
        const NoiseMap map(Protocol(type), SceneNodeMap());
        for (const float u : {0.3f, 1.7f, 5.2f, 9.9f}) {
            // Keeps the halved coordinates off whole numbers, where Perlin noise is 0 and each
            // point would show the same 0.5. For u 0.3, v is 0.221 and the noise is taken at
            // (0.15, 0.1105).
            const float v = 0.37f * u + 0.11f;
            // Types 0 and 1 give signed noise, so it is moved from around 0 to around 0.5. Type 2
            // is used as it comes, which is why it alone is checked for not being negative.
            float d = type == 0   ? Noise::PerlinNoise(u / 2, v / 2, 0, 0) * 0.5f + 0.5f
                      : type == 1 ? Noise::FBm(u / 2, v / 2, 0, 0, 0.5f, 3, false) * 0.5f + 0.5f
                                  : Noise::FBm(u / 2, v / 2, 0, 0, 0.5f, 3, true);
            const Colour c = map(SimpleShadingContext(Record(u, v)));
            EXPECT_NEAR(c.r, d, 1e-6f) << "u " << u;
            EXPECT_EQ(c.a, 0.5f) << "alpha is the low end's";
            if (type == 2) {
                EXPECT_GE(d, 0);
            }
        }
    }
    const NoiseMap other(Protocol(3), SceneNodeMap());
    EXPECT_NEAR(other(SimpleShadingContext(Record(0.3f, 0.4f))).r, 0.5f, 1e-6f)
        << "an unknown type is an even blend";
}

TEST(NoiseMap, BlendFactor) {
    struct Case {
        const char* name;
        // d and e go to BlendFactor in that order and A is the expected result. With e 0.05 the
        // soft edges around 0.3 and 0.7 run from 0.25 to 0.35 and from 0.65 to 0.75. Between them
        // the factor is (d - low) / (high - low), so 0.69 without edges gives 0.39 / 0.4 = 0.975.
        // Equal or crossed thresholds leave no ramp to divide by, and the factor jumps from 0 to
        // 1.
        float low, high, d, e, A;
    };
    const Case cases[] = {
        {"below the low edge", 0.3f, 0.7f, 0.1f, 0.05f, 0},
        {"above the high edge", 0.3f, 0.7f, 0.9f, 0.05f, 1},
        {"linear between the edges", 0.3f, 0.7f, 0.5f, 0.05f, 0.5f},
        {"at the low threshold", 0.3f, 0.7f, 0.3f, 0.05f, 0},
        {"top of the high edge", 0.3f, 0.7f, 0.75f, 0.05f, 1},
        {"no edge: d = H is 1", 0.3f, 0.7f, 0.7f, 0, 1},
        {"no edge: just below H", 0.3f, 0.7f, 0.69f, 0, 0.975f},
        {"equal thresholds: below", 0.5f, 0.5f, 0.49f, 0.1f, 0},
        {"equal thresholds: at", 0.5f, 0.5f, 0.5f, 0.1f, 1},
        {"crossed thresholds", 0.6f, 0.4f, 0.5f, 0, 0},
        {"crossed thresholds, above", 0.6f, 0.4f, 0.65f, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NoiseMap map(Protocol(0, c.low, c.high), SceneNodeMap());
        EXPECT_NEAR(map.BlendFactor(c.d, c.e), c.A, 1e-5f);
    }
    // Inside the soft edges the factor is continuous at both ends of each edge.
    const NoiseMap map(Protocol(0, 0.3f, 0.7f), SceneNodeMap());
    // These are the four ends of the two edges. The plain ramp has a slope of 1 / 0.4 = 2.5, so a
    // step of 2e-4 moves it by 5e-4, well inside the tolerance, while a jump at a joint would
    // show.
    for (const float edge : {0.25f, 0.35f, 0.65f, 0.75f})
        EXPECT_NEAR(map.BlendFactor(edge - 1e-4f, 0.05f), map.BlendFactor(edge + 1e-4f, 0.05f),
                    2e-3f)
            << edge;
}

TEST(NoiseMap, EdgeWidthFollowsTheFootprintUpToACap) {
    const NoiseMap map(Protocol(0), SceneNodeMap());
    Vorel::UVWParameter p = Record(0, 0);
    p.widthU = 0.3f;
    p.widthV = -0.6f;
    // Comes to 0.2; the negative widthV must not make the width smaller or negative.
    EXPECT_NEAR(map.CalculateSmoothWidth(p), (0.6f + 0.6f) / 3 / 2, 1e-6f);
    p.widthU = 30;
    // Compared exactly, because the result is now the cap itself and no longer computed from the
    // widths.
    EXPECT_EQ(map.CalculateSmoothWidth(p), 0.4f);
}

// Values that would give NaN colours, each a row: the colours stay finite.
TEST(NoiseMap, WireValuesThatWouldGiveNaN) {
    struct Case {
        const char* name;
        float size, phase, low, high, levels;
        std::uint32_t type;
        float width;
    };
    const Case cases[] = {
        {"size 0", 0, 0, 0, 1, 3, 1, 0},
        {"size 0, wide footprint", 0, 0, 0, 1, 3, 0, 0.5f},
        {"size NaN", NAN, 0, 0, 1, 3, 1, 0.1f},
        {"phase NaN", 25, NAN, 0, 1, 3, 0, 0},
        {"thresholds NaN", 25, 0, NAN, NAN, 3, 1, 0},
        {"H = L", 25, 0, 0.5f, 0.5f, 3, 0, 0},
        {"levels 1e9", 25, 0, 0, 1, 1e9f, 1, 0},
        {"levels NaN", 25, 0, 0, 1, NAN, 2, 0},
        {"levels infinite", 25, 0, 0, 1, INFINITY, 1, 0},
        {"infinite footprint", 25, 0, 0, 1, 3, 1, INFINITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Interface::Maps::Noise protocol = Protocol(c.type, c.low, c.high);
        protocol.size = c.size;
        protocol.phase = c.phase;
        protocol.levels = c.levels;
        const NoiseMap map(protocol, SceneNodeMap());
        // Zero is among the points because 0 / 0 is NaN while 0.4 / 0 is infinite, so the rows of
        // size 0 meet both kinds of bad coordinate.
        for (const float u : {0.0f, 0.4f, 13.3f}) {
            Vorel::UVWParameter p = Record(u, 0.7f);
            p.widthU = p.widthV = c.width;
            const Colour got = map(SimpleShadingContext(p));
            EXPECT_TRUE(std::isfinite(got.r) && std::isfinite(got.g) && std::isfinite(got.b))
                << "u " << u;
        }
    }
    // Size 0: the coordinates are not finite and their noise is 0, so a fractal blend is even.
    Interface::Maps::Noise flat = Protocol(1);
    flat.size = 0;
    EXPECT_NEAR(NoiseMap(flat, SceneNodeMap())(SimpleShadingContext(Record(0.4f, 0.2f))).r, 0.5f,
                1e-6f);
    // A NaN level count is the default 3.
    Interface::Maps::Noise nanLevels = Protocol(1);
    // Type 1 is used because its fractal sum depends on the level count; type 0 takes a single
    // noise value and would match whatever the count was.
    nanLevels.levels = NAN;
    EXPECT_TRUE(NoiseMap(nanLevels, SceneNodeMap())(SimpleShadingContext(Record(3.3f, 1.2f))) ==
                NoiseMap(Protocol(1), SceneNodeMap())(SimpleShadingContext(Record(3.3f, 1.2f))));
}

TEST(NoiseMap, SlotsReplaceTheEndsAtAnyAmount) {
    // Type 3 fixes the factor at 0.5, so the result depends only on the two ends.
    SceneNodeRef<NoiseMap> map(new NoiseMap(Protocol(3), SceneNodeMap()));
    SceneNodeRef<ConstantMap> low(new ConstantMap(Colour(0.2f, 0.4f, 0.6f, 0.8f)));
    // The amount is 0, yet the map must replace the black end completely. Red is then (0.2 + 1) /
    // 2 = 0.6 and blue (0.6 + 1) / 2 = 0.8, where the black end would have given 0.5 for both.
    // Alpha is the map's own 0.8, as it comes from the low end without blending.
    map->SetMap(0, {low.get(), 0});
    const Colour c = (*map)(SimpleShadingContext(Record(0.1f, 0.1f)));
    EXPECT_NEAR(c.r, 0.6f, 1e-6f);
    EXPECT_NEAR(c.b, 0.8f, 1e-6f);
    EXPECT_EQ(c.a, 0.8f);
}

} // namespace
