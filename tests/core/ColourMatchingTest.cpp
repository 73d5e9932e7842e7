#include "core/ColourMatching.h"

#include <gtest/gtest.h>

namespace {

TEST(ColourMatching, CheckRows) {
    struct Case { int nm; float x, y, z; };
    const Case cases[] = {{380, 0.0026899f, 0.0002f, 0.01226f},
                          {500, 0.0048491f, 0.323f, 0.26437f},
                          {555, 0.51513f, 1.0001f, 0.0058573f},
                          {700, 0.011098f, 0.004102f, 6.4767e-07f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nm);
        const float* row = Vorel::XYZ_color_matching[(c.nm - 380) / 5];
        EXPECT_FLOAT_EQ(row[0], c.x);
        EXPECT_FLOAT_EQ(row[1], c.y);
        EXPECT_FLOAT_EQ(row[2], c.z);
        EXPECT_EQ(row[3], 1.0f);
    }
}

// The published sRGB primaries and D65 white, in XYZ, land on the corners of the RGB cube; the
// matrix is rounded to four digits, hence the tolerance. Float and double give one colour.
TEST(ColourMatching, LinearSRGBFromXYZMapsPrimariesAndWhite) {
    struct Case { const char* name; double x, y, z; double r, g, b; };
    const Case cases[] = {{"D65 white", 0.95047, 1.0, 1.08883, 1, 1, 1},
                          {"red", 0.4124, 0.2126, 0.0193, 1, 0, 0},
                          {"green", 0.3576, 0.7152, 0.1192, 0, 1, 0},
                          {"blue", 0.1805, 0.0722, 0.9505, 0, 0, 1},
                          {"black", 0, 0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rgb = Vorel::LinearSRGBFromXYZ(c.x, c.y, c.z);
        EXPECT_NEAR(rgb.r, c.r, 1e-3);
        EXPECT_NEAR(rgb.g, c.g, 1e-3);
        EXPECT_NEAR(rgb.b, c.b, 1e-3);
        const auto single = Vorel::LinearSRGBFromXYZ(float(c.x), float(c.y), float(c.z));
        EXPECT_NEAR(single.r, rgb.r, 1e-5);
        EXPECT_NEAR(single.g, rgb.g, 1e-5);
        EXPECT_NEAR(single.b, rgb.b, 1e-5);
    }
}

} // namespace
