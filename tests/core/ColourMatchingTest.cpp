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

} // namespace
