/*
 * Checks how launch arguments become settings: the text parsers for regions and positions, then a
 * whole argument list turned into results and copied into Globals, and last the detection of
 * arguments that a macOS desktop launch adds. Each argument list is a vector of strings with a
 * second vector of pointers into it, which stands in for argv. The parsed options and the sighting
 * of a desktop argument both outlast the call that made them, so the order of calls inside a test
 * is part of what it checks.
 */
#include "app/CommandLineResults.h"

#include "core/Globals.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Vorel {
namespace {

// The pointers lead into the caller's strings, so texts must outlive the result and stay unchanged
// while it is used. No null pointer ends the list; callers pass its size as argc.
std::vector<char*> Arguments(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    return pointers;
}

TEST(CommandLineTexts, RegionsAndPositions) {
    struct Case {
        const char* text;
        std::optional<Pixel::Region> region;
    };
    // Opposite corners may come in either order: 100,50,0,0 gives the same region as 0,0,100,50.
    // Spaces may surround a number before a separator, but not follow the last one. An empty
    // field, a sign, a fifth field or a number beyond 32 bits refuses the whole text.
    const Case regions[] = {
        {"0,0,100,50", Pixel::Region(0, 0, 100, 50)},
        {"100,50,0,0", Pixel::Region(0, 0, 100, 50)},
        {" 10 , 20 ,400,300", Pixel::Region(10, 20, 400, 300)},
        {"1x2x3x4", Pixel::Region(1, 2, 3, 4)},
        {"0,0,100", std::nullopt},
        {"0,0,100,50,", std::nullopt},
        {"0,0,100,50 ", std::nullopt},
        {"0,,0,100,50", std::nullopt},
        {"-1,0,100,50", std::nullopt},
        {"0,0,100,99999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : regions) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseRegionText(c.text), c.region);
    }
    EXPECT_EQ(ParsePositionText("64x32"), Pixel::Position(64, 32));
    EXPECT_FALSE(ParsePositionText("64"));
    EXPECT_FALSE(ParsePositionText("64x32x1"));
}

// The results are parsed once per process, so this is the one test that parses.
TEST(CommandLineResultsTest, ParsesOnceAppliesAndKeepsTheLatestLaunchLine) {
    // The empty second argument must survive the joining: it shows as the two spaces after Korvane
    // in the expected command line. The region's corners are given in reverse to show that the
    // option goes through the same ordering as the parser above.
    std::vector<std::string> texts = {"Korvane",   "",          "--region",    "100,50,0,0",
                                      "--bucket",  "64x32",     "--seed",      "7",
                                      "--banding", "--fps",     "--noui",      "--instance-name",
                                      "abc",       "--always-retrace=false"};
    std::vector<char*> argv = Arguments(texts);
    const CommandLineResults results = GetCommandLineResults(int(argv.size()), argv.data());
    EXPECT_EQ(results.region, Pixel::Region(0, 0, 100, 50));
    EXPECT_EQ(results.bucketSize, Pixel::Position(64, 32));
    EXPECT_EQ(results.seed, 7u);
    EXPECT_TRUE(results.banding);
    EXPECT_TRUE(results.fps);
    EXPECT_TRUE(results.noUI);
    EXPECT_EQ(results.instanceName, "abc");
    EXPECT_EQ(results.alwaysRetrace, false);
    EXPECT_FALSE(results.diagnostics);
    EXPECT_FALSE(results.interfacePath);
    EXPECT_EQ(results.commandLine,
              "Korvane launched with command-line: Korvane  --region 100,50,0,0 --bucket 64x32 "
              "--seed 7 --banding --fps --noui --instance-name abc --always-retrace=false\n");

    ApplyCommandLineOptionsGlobal(results);
    EXPECT_TRUE(Globals::uiDisabled);
    EXPECT_TRUE(Globals::giBanding);
    EXPECT_EQ(Globals::instanceName, L"abc");
    EXPECT_EQ(Globals::randomSeed, 7u);

    // The first list had no --pixelinfo, so a true value here would reveal a second parse. The
    // command line, in contrast, is built from the arguments of each call.
    std::vector<std::string> again = {"Korvane", "--pixelinfo"};
    std::vector<char*> argvAgain = Arguments(again);
    const CommandLineResults second = GetCommandLineResults(int(argvAgain.size()), argvAgain.data());
    EXPECT_FALSE(second.pixelInfo) << "the options stay those of the first call";
    EXPECT_EQ(second.commandLine, "Korvane launched with command-line: Korvane --pixelinfo\n");
}

TEST(CommandLineResultsTest, DesktopArgumentsDisableOptions) {
    // The plain list has to be checked first, as a sighting sticks. Its -p is a mere prefix of
    // -psn_ and must not count as a desktop argument.
    std::vector<std::string> plain = {"Korvane", "--noui", "-p"};
    std::vector<char*> argvPlain = Arguments(plain);
    EXPECT_FALSE(CheckForMacSpecificCommandLineArguments(int(argvPlain.size()), argvPlain.data()));

    std::vector<std::string> desktop = {"Korvane", "--noui", "-psn_0_12345", "-NSShowAllViewsYES"};
    std::vector<char*> argvDesktop = Arguments(desktop);
    EXPECT_TRUE(
        CheckForMacSpecificCommandLineArguments(int(argvDesktop.size()), argvDesktop.data()));
    EXPECT_TRUE(CheckForMacSpecificCommandLineArguments(int(argvPlain.size()), argvPlain.data()))
        << "once seen, for the rest of the run";
}

} // namespace
} // namespace Vorel
