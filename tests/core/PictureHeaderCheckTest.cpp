#include "core/PictureHeaderCheck.h"

#include "PictureClaims.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdint>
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

        const KorvaneTest::PictureBytes claim = KorvaneTest::ClaimingHugeSize(format, small);
        ASSERT_GT(std::uint64_t(claim.width) * claim.height, MaxDecodedPixels);
        const PictureHeader claimed = Check(claim.bytes);
        EXPECT_EQ(claimed.verdict, Verdict::TooManyPixels);
        EXPECT_EQ(claimed.width, claim.width);
        EXPECT_EQ(claimed.height, claim.height);
    }
}

TEST(PictureHeaderCheck, RefusesWhatIsNoWholePicture) {
    const KorvaneTest::PictureFormat exr{FIF_EXR, "exr", true, 0, 0};
    std::vector<std::uint8_t> cutExr = KorvaneTest::SmallPicture(exr).bytes;
    cutExr.resize(cutExr.size() - 1);
    const std::string text = "not a picture";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Verdict verdict;
    };
    const Case cases[] = {{"empty", {}, Verdict::Unreadable},
                          {"text", {text.begin(), text.end()}, Verdict::UnknownFormat},
                          {"OpenEXR cut short", cutExr, Verdict::Damaged}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Check(c.bytes).verdict, c.verdict);
    }
}

} // namespace
