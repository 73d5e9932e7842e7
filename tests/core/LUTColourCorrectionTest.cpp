/*
 * Each test writes a small text table into a file, loads it through LUTColourCorrection and then
 * checks either the resulting floats and colour conversions or the text of the LutLoadError. The
 * LutFile fixture supplies the path from text to loaded table or message, and the test bodies
 * mostly hold cases and expected numbers. A text needs a header comment naming the bit depths, a
 * "LUT: 3 n" line, and then all red values, all green and all blue, one per line. Stored entries
 * are the file's values divided by the output maximum.
 */
#include "core/LUTColourCorrection.h"

#include "ImageTestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Vorel;
using namespace Vorel::ColourCorrection;
using ImageTestSupport::WriteBytes;

// Gives 3 * count copies of the line because the three channels follow one another in the file, so
// Table(2, "0") is six lines. The header and the "LUT:" line are left to the caller.
std::string Table(int count, const std::string& line) {
    std::string text;
    for (int i = 0; i < 3 * count; ++i)
        text += line + "\n";
    return text;
}

class LutFile : public ImageTestSupport::ImageFolderTest {
protected:
    // Reuses one file name for every call, so the loops over cases count on the new text replacing
    // the old. A table that must stay on disk cannot be followed by another Write in the same
    // test.
    std::wstring Write(const std::string& text) {
        const auto path = Path("display.lut");
        WriteBytes(path, text);
        return path.wstring();
    }

    // Turns a load into a string that can be compared: the message on failure, "loaded" when the
    // constructor returns. Only LutLoadError is caught, so another exception type escapes and
    // fails the test.
    std::string ErrorOf(const std::string& text) {
        try {
            LUTColourCorrection lut(Write(text));
        } catch (const LutLoadError& error) {
            return error.what();
        }
        return "loaded";
    }
};

TEST_F(LutFile, LoadsTheUsualLayout) {
    // A 10-bit to 8-bit table of 1024 entries per channel: red rises, green falls, blue is flat.
    std::string text = "#   LUT to convert 10-bit data to 8\nLUT: 3 1024\n";
    // Integer division gives four neighbouring entries the same value: 0 to 3 hold 0, and 1020 to
    // 1023 hold 255.
    for (int i = 0; i < 1024; ++i)
        text += "\t" + std::to_string(i / 4) + "\n";
    // Green runs the other way, from 255 at entry 0 down to 0 at entry 1023, so a mix-up of
    // channels or of the two ends shows in the checks below.
    for (int i = 0; i < 1024; ++i)
        text += std::to_string(255 - i / 4) + "\n";
    for (int i = 0; i < 1024; ++i)
        text += "51\n";
    const LUTColourCorrection lut(Write(text));
    EXPECT_EQ(lut.GetOutputMaximum(), 255);
    EXPECT_EQ(lut.GetInputMaximum(), 1023);
    ASSERT_EQ(lut.GetRed().Size(), 1024u);
    EXPECT_FLOAT_EQ(lut.GetRed().GetTable()[1023], 1.0f);

    // Red 1.0 selects the last red entry, 255 / 255 = 1. Green 0.0 selects the first green entry,
    // which is also 255. Blue is 51 / 255 = 0.2 wherever it lands.
    const Colour device = lut.LinearToDeviceColour(Colour(1.0f, 0.0f, 0.5f, 3.0f));
    EXPECT_FLOAT_EQ(device.r, 1.0f);
    EXPECT_FLOAT_EQ(device.g, 1.0f);
    EXPECT_FLOAT_EQ(device.b, 0.2f);
    EXPECT_EQ(device.a, 3.0f) << "alpha passes unclamped";
    // Inputs outside 0 to 1 are held at the ends of the table: 7 uses red's last entry and -2
    // green's first, both 1.0. Without that the index would fall outside the table.
    const Colour beyond = lut.LinearToDeviceColour(Colour(7.0f, -2.0f, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(beyond.r, 1.0f);
    EXPECT_FLOAT_EQ(beyond.g, 1.0f);

    const Colour8 texel(255, 0, 51, 255);
    const Colour in = lut.BitmapInToLinearColour(texel);
    EXPECT_FLOAT_EQ(in.r, 1.0f);
    EXPECT_FLOAT_EQ(in.b, 0.2f);
    EXPECT_EQ(lut.GetDeviceGamma(), 1.0f);
    // Bitmap output passes through unchanged. The table would have turned both 2 and -1 into 1.0
    // here, so these checks tell the two conversions apart.
    const Colour out = lut.LinearToBitmapOutColour(Colour(2.0f, -1.0f, 0.5f, 1.0f));
    EXPECT_EQ(out.r, 2.0f);
    EXPECT_EQ(out.g, -1.0f);
}

TEST_F(LutFile, LastTableWinsAndOnlySameObjectIsEqual) {
    // One header serves both tables, and the comment line between them is skipped. The first table
    // is all 0 and the second all 255, so the entries show which one was kept.
    const std::string text = "# LUT to convert 8-bit data to 8\nLUT: 3 2\n" + Table(2, "0") +
                             "a comment line\nLUT: 3 2\n" + Table(2, "255");
    const std::wstring path = Write(text);
    const LUTColourCorrection first(path);
    const LUTColourCorrection second(path);
    EXPECT_EQ(first.GetRed().GetTable(), (std::vector<float>{1.0f, 1.0f}));
    // Equality goes by object and not by content: two loads of the same file hold the same entries
    // and still compare unequal.
    EXPECT_TRUE(first == first);
    EXPECT_FALSE(first == second);
}

TEST_F(LutFile, DepthsAndValues) {
    struct Case {
        const char* what;
        std::string header;
        std::string value;
        float entry;
    };
    // The divisor follows the output depth: 51 / 255 = 0.2 and 102 / 255 = 0.4 at 8 bits, 65535 /
    // 65535 = 1 at 16. At depth 20 it stays 65535. A value of -1 is taken as the unsigned
    // 4294967295 before the division.
    const Case cases[] = {
        {"16-bit output", "# LUT to convert 12-bit x to 16", "65535", 1.0f},
        {"depths past 16 still divide by 65535", "# LUT to convert 8-bit x to 20", "65535", 1.0f},
        {"leading blanks and a tab", "#\tLUT to convert 8-bit x to 8", "   \t 51", 0.2f},
        {"negative values keep their 32-bit pattern", "# LUT to convert 8-bit x to 8", "-1",
         4294967295.0f / 255.0f},
        {"trailing text after the number", "# LUT to convert 8-bit x to 8", "102xyz", 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LUTColourCorrection lut(Write(c.header + "\nLUT: 3 1\n" + Table(1, c.value)));
        ASSERT_EQ(lut.GetBlue().Size(), 1u);
        EXPECT_FLOAT_EQ(lut.GetBlue().GetTable()[0], c.entry);
    }
}

TEST_F(LutFile, Errors) {
    const std::string header = "# LUT to convert 10-bit data to 8\n";
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    // Messages are compared character for character, so their spelling here and in the loader must
    // change together. The 15-character green entry has the value 1, so its length alone is
    // refused, while 99999999999 is short enough but above the 32-bit limit of 4294967295.
    const Case cases[] = {
        {"four channels", header + "LUT: 4 2\n" + Table(3, "1"),
         "LUT Error: File containes unsupported number of channels."},
        {"no entries", header + "LUT: 3 0\n", "LUT Error: Invalid table size"},
        {"negative entries", header + "LUT: 3 -5\n", "LUT Error: Invalid table size"},
        {"more entries than the file holds", header + "LUT: 3 2000000000\n1\n2\n3\n",
         "LUT Error: Invalid table size"},
        {"bad red entry", header + "LUT: 3 2\nx\n1\n1\n1\n1\n1\n",
         "LUT Error: Failed to read red channel data. Unexpected values."},
        {"green entry of 15 characters", header + "LUT: 3 1\n1\n000000000000001\n1\n",
         "LUT Error: Failed to read green channel data. Unexpected values."},
        {"blue entry out of 32-bit range", header + "LUT: 3 1\n1\n1\n99999999999\n",
         "LUT Error: Failed to read blue Channel data. Unexpected values."},
        {"file ends inside the blue channel", header + "LUT: 3 2\n1\n1\n1\n1\n1\n\n",
         "LUT Error: Failed to read blue Channel data. Unexpected values."},
        {"header but no table", header, "LUT Error: File contains no table."},
        {"empty file", "", "LUT Error: File contains no table."},
        {"table without a header", "LUT: 3 1\n1\n1\n1\n",
         "LUT Error: No bit depth header before the table."},
        {"output depth 0", "# LUT to convert 10-bit data to 0\nLUT: 3 1\n1\n1\n1\n",
         "LUT Error: Unsupported output bit depth 0."},
        {"output depth 32", "# LUT to convert 10-bit data to 32\nLUT: 3 1\n1\n1\n1\n",
         "LUT Error: Unsupported output bit depth 32."},
        {"line of 200 characters", header + std::string(200, '#') + "\n",
         "LUT Error: Line longer than 199 characters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorOf(c.text), c.error);
    }
    // A line of exactly 199 characters is still fine.
    EXPECT_EQ(ErrorOf(header + std::string(199, '#') + "\nLUT: 3 1\n1\n1\n1\n"), "loaded");
}

TEST_F(LutFile, PathsThatAreNotFiles) {
    const std::string missing = "Failed to open LUT file.";
    struct Case {
        const char* what;
        std::wstring path;
    };
    // Opening a FIFO for reading normally blocks until a writer appears, so the loader has to
    // refuse it without waiting, or this test would hang.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    // The lone surrogate has no valid UTF-8 form. It must surface as the same LutLoadError as a
    // missing file and not as a conversion exception.
    const Case cases[] = {{"missing file", Path("none.lut").wstring()},
                          {"folder", folder_.wstring()},
                          {"FIFO with no writer", Path("fifo").wstring()},
                          {"path with a lone surrogate", folder_.wstring() + L"/\xD800.lut"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            LUTColourCorrection lut(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const LutLoadError& error) {
            EXPECT_EQ(std::string(error.what()), missing);
        }
    }
}

} // namespace
