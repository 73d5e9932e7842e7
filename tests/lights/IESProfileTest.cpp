/*
 * Feeds small photometric texts to IESProfile and checks the intensities and tables that come out.
 * Profile assembles a text from its counts, angles and values; the constructor parses it, and
 * CreateSphericalFunction gives a function that is asked by direction or by a pair of angles.
 * Expected intensities are the written candela times 0.0020943952, so 1000 cd reads 2.0944. Text
 * that cannot be used must give a uniform profile of pi in every direction rather than an error.
 */
#include "lights/IESProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Vorel;

namespace {

constexpr float Pi = 3.14159265f;

// A type C profile with the given angle and value blocks, lines ended by CR LF.
std::string Profile(const std::string& counts, const std::string& vertical,
                    const std::string& horizontal, const std::string& values,
                    const std::string& tilt = "TILT=NONE") {
    // The counts are the vertical count, then the horizontal one. The 1 and 2 behind them are the
    // photometric type and the units, which two of the unusable cases overwrite. The values run
    // through all vertical angles of one horizontal angle before the next.
    return "IESNA:LM-63-2002\r\n[TEST] korvane\r\n" + tilt + "\r\n1 1000 1 " + counts +
           " 1 2 0 0 0\r\n1 1 100\r\n" + vertical + "\r\n" + horizontal + "\r\n" + values + "\r\n";
}

// Vertical angle 0 is straight down and 180 straight up. The single horizontal angle makes the
// light the same all round.
const std::string DownSideUp = Profile("3 1", "0 90 180", "0", "1000 500 0");

float Down(const IESProfile::SphericalFunction& f) {
    return f.f(Vector(0, 0, -1));
}

} // namespace

TEST(IESProfile, IntensityFollowsTheMeasuredCurve) {
    const auto f = IESProfile(DownSideUp, 1).CreateSphericalFunction();
    EXPECT_NEAR(Down(*f), 2.0944f, 1e-4f) << "1000 cd straight down";
    EXPECT_NEAR(f->f(Vector(1, 0, 0)), 1.0472f, 1e-4f) << "500 cd sideways";
    EXPECT_NEAR(f->f(Vector(0, -1, 0)), 1.0472f, 1e-4f) << "the same all round";
    EXPECT_NEAR(f->f(Vector(0, 0, 1)), 0.0f, 1e-6f) << "0 cd straight up";
    // This direction lies 45 degrees from straight down, halfway between the measured 0 and 90, so
    // it reads 750 cd, or 1.5708. Its length is not 1, so the lookup must not depend on length.
    EXPECT_NEAR(f->f(Vector(1, 0, -1)), (2.0944f + 1.0472f) / 2, 1e-4f) << "interpolated";
}

TEST(IESProfile, LineEndsReadAlike) {
    std::string lf = DownSideUp, cr = DownSideUp;
    // Each search resumes where the last replacement was made. The text shrinks by one character
    // per line end, so a position computed beforehand would drift.
    for (std::string* text : {&lf, &cr})
        for (std::size_t at = text->find("\r\n"); at != std::string::npos;
             at = text->find("\r\n", at))
            text->replace(at, 2, text == &lf ? "\n" : "\r");
    const auto expected = IESProfile(DownSideUp, 1).CreateSphericalFunction();
    for (const std::string& text : {lf, cr}) {
        const IESProfile profile(text, 1);
        EXPECT_EQ(profile.GetVerticalAngles(), IESProfile(DownSideUp, 1).GetVerticalAngles());
        EXPECT_EQ(profile.GetCandelaValues(), IESProfile(DownSideUp, 1).GetCandelaValues());
        EXPECT_NEAR(Down(*profile.CreateSphericalFunction()), 2.0944f, 1e-4f);
    }
}

TEST(IESProfile, UnusableTextGivesTheUniformProfile) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Each case spoils one thing in a text that would otherwise load. The huge counts are 2^62 -
    // 1: they fit a 64-bit integer, but at 4 bytes an element the size comes to 2^64 - 4, so they
    // must be refused before anything is allocated for them. The NaN angle is there because every
    // ordering comparison with NaN is false, so a check that only looks for a descending pair
    // would let it pass.
    const Case cases[] = {
        {"empty", ""},
        {"no TILT line", "IESNA:LM-63-2002\n1 1000 1 3 1 1 2 0 0 0\n"},
        {"tilt file", Profile("3 1", "0 90 180", "0", "1 1 1", "TILT=lamp.tlt")},
        {"tilt INCLUDE", Profile("3 1", "0 90 180", "0", "1 1 1", "TILT=INCLUDE")},
        {"photometric type B", [] {
             std::string t = DownSideUp;
             // The pattern first occurs where the counts meet the type and units, so only the type
             // changes, from 1 to 2.
             t.replace(t.find("3 1 1 2"), 7, "3 1 2 2");
             return t;
         }()},
        {"units type 3", [] {
             std::string t = DownSideUp;
             t.replace(t.find("3 1 1 2"), 7, "3 1 1 3");
             return t;
         }()},
        {"counts the text cannot hold", Profile("4611686018427387903 1", "0", "0", "1")},
        {"huge horizontal count", Profile("3 4611686018427387903", "0 90 180", "0", "1 1 1")},
        {"fractional count", Profile("2.5 1", "0 90", "0", "1 1")},
        {"no vertical angles", Profile("0 1", "", "0", "")},
        {"missing value", Profile("3 1", "0 90 180", "0", "1000 500")},
        {"word for a value", Profile("3 1", "0 90 180", "0", "1000 five 0")},
        {"vertical above 180", Profile("3 1", "0 90 190", "0", "1 1 1")},
        {"vertical unordered", Profile("3 1", "0 120 90", "0", "1 1 1")},
        {"vertical NaN", Profile("3 1", "0 nan 180", "0", "1 1 1")},
        {"horizontal not from 0", Profile("3 1", "0 90 180", "10", "1 1 1")},
        {"horizontal above 360", Profile("3 2", "0 90 180", "0 400", "1 1 1 1 1 1")},
        {"negative value", Profile("3 1", "0 90 180", "0", "1000 -5 0")},
        {"infinite value", Profile("3 1", "0 90 180", "0", "1000 inf 0")},
    };
    for (const Case& c : cases) {
        const IESProfile profile(c.text, 7);
        const auto f = profile.CreateSphericalFunction();
        // Down, up and a slanted direction must all agree; a profile kept from the readable part
        // of the text would differ between them.
        for (const Vector& d : {Vector(0, 0, -1), Vector(0, 0, 1), Vector(1, 2, 0.5f)})
            EXPECT_NEAR(f->f(d), Pi, 1e-5f) << c.name;
        EXPECT_EQ(profile.GetHorizontalAnglesCount(), 2u) << c.name;
    }
}

TEST(IESProfile, HorizontalSymmetriesAreMirrored) {
    // Four planes from 0 to 90 degrees are mirrored about 90 and then about 180, which gives 13
    // planes 30 degrees apart, with both 0 and 360 present.
    const IESProfile quadrant(
        Profile("2 4", "0 180", "0 30 60 90", "1 1 2 2 3 3 4 4"), 1);
    ASSERT_EQ(quadrant.GetHorizontalAnglesCount(), 13u);
    // Ascending in radians after loading: the angle of degree d sits at 360 - d.
    const std::vector<std::vector<float>>& values = quadrant.GetCandelaValues();
    const auto valueAt = [&](int degrees) {
        // Row first, then vertical angle; the division turns the stored value back into candela.
        // For 120 degrees the row is 12 - 4 = 8, and the value is that of its mirror image at 60
        // degrees, 3.
        return values[static_cast<std::size_t>(12 - degrees / 30)][0] / 0.0020943952f;
    };
    const float expected[13] = {1, 2, 3, 4, 3, 2, 1, 2, 3, 4, 3, 2, 1};
    for (int i = 0; i < 13; ++i) {
        EXPECT_NEAR(quadrant.GetHorizontalAngles()[static_cast<std::size_t>(i)],
                    i * 30 * 0.017453292f, 1e-5f);
        EXPECT_NEAR(valueAt(i * 30), expected[i], 1e-4f) << i * 30 << " degrees";
    }

    const IESProfile axial(Profile("2 1", "0 180", "0", "8 8"), 1);
    // A single horizontal angle is stored as two equal rows.
    EXPECT_EQ(axial.GetHorizontalAnglesCount(), 2u);
    EXPECT_EQ(axial.GetCandelaValues()[0], axial.GetCandelaValues()[1]);
}

TEST(IESProfile, PartialVerticalRangesAreCompletedWithDarkness) {
    // A downlight measured from 0 to 90: its nadir reads its peak (as written 0), the upper half
    // is dark.
    const auto down = IESProfile(Profile("3 1", "0 45 90", "0", "1000 800 600"), 1)
                          .CreateSphericalFunction();
    EXPECT_NEAR(Down(*down), 2.0944f, 1e-4f);
    EXPECT_NEAR(down->f(Vector(0.3f, 0.1f, 1)), 0.0f, 1e-6f);

    const IESProfile upper(Profile("2 1", "10 180", "0", "5 5"), 1);
    // The angles become 0, 10, 10, 180. The doubled 10 makes a sharp edge; without it the light
    // would fade in from 0 to 10 degrees.
    ASSERT_EQ(upper.GetVerticalAnglesCount(), 4u) << "a second 10 and then 0 in front";
    const auto f = upper.CreateSphericalFunction();
    // About 2.9 degrees from straight down, where a fade would already give some 1.4 cd.
    EXPECT_NEAR(f->f(Vector(0, 0.05f, -1)), 0.0f, 1e-6f) << "below 10 degrees it is dark";
    EXPECT_NEAR(f->f(Vector(1, 0, 0)), 5 * 0.0020943952f, 1e-6f);
}

TEST(IESProfile, NumbersInTheirWrittenForms) {
    // Decimal points, signs and exponents as LM-63 writes them.
    const auto f = IESProfile(Profile("2 1", "0.0 +1.8e2", "0", "1.5E3 750.25"), 1)
                       .CreateSphericalFunction();
    EXPECT_NEAR(Down(*f), 1500 * 0.0020943952f, 1e-5f);
    EXPECT_NEAR(f->f(Vector(0, 0, 1)), 750.25f * 0.0020943952f, 1e-5f);
}

TEST(IESProfile, TheSeamAtAFullTurnIsNotBlack) {
    const auto f = IESProfile(Profile("2 3", "0 180", "0 180 360", "4 4 4 4 4 4"), 1)
                       .CreateSphericalFunction();
    const float expected = 4 * 0.0020943952f;
    // The angles are radians. 6.2831855f lies just above two pi, hence just past the last plane,
    // and 7 is more than a full turn; both must wrap round and not fall off the table.
    for (float phi : {0.0f, 3.0f, 6.2831855f, 7.0f})
        EXPECT_NEAR(f->f(Pi / 2, phi), expected, 1e-6f) << phi;
    // Neither NaN nor the zero vector below has a direction, and both must give exactly 0, so that
    // no NaN spreads into the lighting.
    EXPECT_EQ(f->f(NAN, 0.0f), 0.0f) << "a direction that is not one lights nothing";
    EXPECT_EQ(f->f(Vector(0, 0, 0)), 0.0f);
}
