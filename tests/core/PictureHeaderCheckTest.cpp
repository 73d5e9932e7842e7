/*
 * Checks that CheckPictureHeader judges a picture from its bytes alone, giving a verdict and the
 * size the header claims. The pictures are built in memory by the helpers in PictureClaims.h: a 2
 * by 2 one per format, the same one with a rewritten header, or one cut short. Each goes through
 * Check, and the cases name themselves with SCOPED_TRACE so that a failure tells which one broke.
 */
#include "core/PictureHeaderCheck.h"

#include "PictureClaims.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
using Verdict = PictureHeader::Verdict;

PictureHeader Check(const std::vector<std::uint8_t>& bytes) {
    return CheckPictureHeader(bytes.data(), bytes.size());
}

// Every format's header is read without its pixels: the small picture may be decoded, and the
// same file claiming a huge size is refused with the size it claims.
TEST(PictureHeaderCheck, EachFormatsClaimIsReadFromItsHeader) {
    for (const KorvaneTest::PictureFormat& format : KorvaneTest::PictureFormats()) {
        SCOPED_TRACE(format.name);
        const KorvaneTest::PictureBytes small = KorvaneTest::SmallPicture(format);
        const PictureHeader header = Check(small.bytes);
        EXPECT_EQ(header.verdict, Verdict::Decodable);
        EXPECT_EQ(header.width, 2u);
        EXPECT_EQ(header.height, 2u);

        // The small picture is passed by value, so only a copy gets the rewritten header.
        const KorvaneTest::PictureBytes claim = KorvaneTest::ClaimingHugeSize(format, small);
        // The claim must really exceed the limit, or the verdict below would prove nothing. The
        // product is taken in 64 bits because BMP's 100000 by 100000 is 10^10, more than 32 bits
        // hold.
        ASSERT_GT(std::uint64_t(claim.width) * claim.height, MaxDecodedPixels);
        const PictureHeader claimed = Check(claim.bytes);
        EXPECT_EQ(claimed.verdict, Verdict::TooManyPixels);
        EXPECT_EQ(claimed.width, claim.width);
        EXPECT_EQ(claimed.height, claim.height);
    }
}

// The name picks the row, since both OpenEXR rows share one format value. The reference stays
// valid because the table is static; an unknown name throws, which fails the test.
const KorvaneTest::PictureFormat& FormatNamed(const std::string& name) {
    for (const KorvaneTest::PictureFormat& format : KorvaneTest::PictureFormats())
        if (format.name == name)
            return format;
    throw std::runtime_error("no format " + name);
}

std::vector<std::uint8_t> CutSmall(const char* name, std::size_t size) {
    std::vector<std::uint8_t> bytes = KorvaneTest::SmallPicture(FormatNamed(name)).bytes;
    bytes.resize(size);
    return bytes;
}

// FreeImage decodes a GIF's first frame at the size of its image descriptor, not of the logical
// screen.
TEST(PictureHeaderCheck, AGifIsJudgedByItsFirstFrame) {
    const KorvaneTest::PictureFormat& gif = FormatNamed("gif");
    const std::vector<std::uint8_t> small = KorvaneTest::SmallPicture(gif).bytes;
    const std::vector<std::uint8_t> claim =
        KorvaneTest::ClaimingHugeSize(gif, KorvaneTest::SmallPicture(gif)).bytes;
    std::vector<std::uint8_t> hugeScreen = small;
    // Bytes 6 to 9 hold the logical screen's width and height. The claim has both screen and frame
    // enlarged, so exchanging just these four bytes gives one file with only a huge screen and one
    // with only a huge frame.
    std::copy(claim.begin() + 6, claim.begin() + 10, hugeScreen.begin() + 6);
    std::vector<std::uint8_t> hugeFrame = claim;
    std::copy(small.begin() + 6, small.begin() + 10, hugeFrame.begin() + 6);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Verdict verdict;
        unsigned side;
    };
    const Case cases[] = {{"huge screen", hugeScreen, Verdict::Decodable, 2},
                          {"huge frame", hugeFrame, Verdict::TooManyPixels, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureHeader header = Check(c.bytes);
        EXPECT_EQ(header.verdict, c.verdict);
        EXPECT_EQ(header.width, c.side);
        EXPECT_EQ(header.height, c.side);
    }
}

TEST(PictureHeaderCheck, RefusesWhatIsNoWholePicture) {
    const KorvaneTest::PictureFormat exr{FIF_EXR, "exr", true, 0, 0};
    std::vector<std::uint8_t> cutExr = KorvaneTest::SmallPicture(exr).bytes;
    cutExr.resize(cutExr.size() - 1);
    // FreeImage's GIF writer puts an application and a control extension before the frame.
    std::vector<std::uint8_t> gifWithoutFrame = KorvaneTest::SmallPicture(FormatNamed("gif")).bytes;
    gifWithoutFrame.resize(40);
    // 0x3b is GIF's trailer byte, so this file ends properly and lacks just its frame.
    gifWithoutFrame.push_back(0x3b);
    const std::string text = "not a picture";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Verdict verdict;
    };
    // DDS has its width in bytes 16 to 19, so 18 bytes keep half of it. SGI has its height in
    // bytes 8 and 9, so 9 bytes keep one of the two. XBM's width line takes 18 bytes, so 20 end
    // two characters into the height's line.
    const Case cases[] = {{"empty", {}, Verdict::Unreadable},
                          {"text", {text.begin(), text.end()}, Verdict::UnknownFormat},
                          {"OpenEXR cut short", cutExr, Verdict::Damaged},
                          {"GIF cut in an extension", CutSmall("gif", 30), Verdict::Damaged},
                          {"GIF cut in its frame's size", CutSmall("gif", 47), Verdict::Damaged},
                          {"GIF with no frame", gifWithoutFrame, Verdict::Damaged},
                          {"DDS cut before its width", CutSmall("dds", 18), Verdict::UnknownFormat},
                          {"SGI cut before its height", CutSmall("sgi", 9), Verdict::Damaged},
                          {"XBM cut before its height", CutSmall("xbm", 20), Verdict::Damaged}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Check(c.bytes).verdict, c.verdict);
    }
}

} // namespace
