/*
 * Checks that a table built from a colour manager decodes 8-bit texels to exactly the floats the
 * manager itself gives. One shared helper compares the two, first for identity, gamma and
 * file-based managers built locally, then for the manager installed in Globals. The second test
 * replaces that process-wide manager under its critical section, so its steps depend on their
 * order.
 */
#include "core/BitmapInTable.h"

#include "core/DefaultColourCorrection.h"
#include "core/GammaColourCorrection.h"
#include "core/Globals.h"
#include "core/LUTColourCorrection.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace Vorel;
using namespace Vorel::ColourCorrection;

// Every value in every channel, with the other channels holding other values, so a table that
// mixed channels up or read one channel's entry for another would differ.
void ExpectSameDecoding(const ColourCorrectionManager& manager, const BitmapInTable& table) {
    // Multipliers 7 and 13 are odd, so modulo 256 each channel still visits all 256 values. At i =
    // 100 the texel is (100, 155, 188, 25).
    for (unsigned i = 0; i < 256; ++i) {
        const Colour8 texel(std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7),
                            std::uint8_t(i * 13 + 5));
        const Colour expected = manager.BitmapInToLinearColour(texel);
        const Colour got = table.Convert(texel);
        SCOPED_TRACE(i);
        EXPECT_EQ(got.r, expected.r);
        EXPECT_EQ(got.g, expected.g);
        EXPECT_EQ(got.b, expected.b);
        EXPECT_EQ(got.a, expected.a);
    }
}

class BitmapInTableTest : public ImageTestSupport::ImageFolderTest {};

TEST_F(BitmapInTableTest, EqualsItsManagerForEveryValue) {
    // The values run channel by channel, 256 lines each, and fall from 255 to 0, so a table that
    // ignored the file would not match.
    std::string lut = "# LUT to convert 8-bit x to 8\nLUT: 3 256\n";
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 256; ++i)
            lut += std::to_string(255 - i) + "\n";
    ImageTestSupport::WriteBytes(Path("display.lut"), lut);

    const DefaultColourCorrection identity;
    const GammaColourCorrection gamma(2.2f, 1.8f, 2.4f);
    const LUTColourCorrection table(Path("display.lut").wstring());
    // The casts give the braced list one element type; three different derived pointers would not
    // deduce.
    for (const ColourCorrectionManager* manager :
         {static_cast<const ColourCorrectionManager*>(&identity),
          static_cast<const ColourCorrectionManager*>(&gamma),
          static_cast<const ColourCorrectionManager*>(&table)})
        ExpectSameDecoding(*manager, BitmapInTable(*manager));
}

TEST(BitmapInTableGlobals, FollowsTheManagerInstalled) {
    CriticalSection& section = Globals::GetColourManagerCriticalSection();
    {
        const CriticalSection::StLock lock(section);
        ExpectSameDecoding(Globals::GetColourManager(lock), Globals::GetBitmapInTable());
        Globals::SetColourManager(lock, std::make_unique<GammaColourCorrection>(2.2f, 1.0f, 2.2f));
    }
    // Bound while the gamma manager is installed, and used again after its replacement.
    const BitmapInTable& before = Globals::GetBitmapInTable();
    {
        const CriticalSection::StLock lock(section);
        Globals::SetColourManager(lock, std::make_unique<DefaultColourCorrection>());
        ExpectSameDecoding(Globals::GetColourManager(lock), Globals::GetBitmapInTable());
        // A table fetched before the change still reads: lookups in flight keep theirs.
        EXPECT_EQ(before.Convert(Colour8(0xFFFFFFFFu)).r, 1.0f);
        // Later tests in the same process find this manager installed.
        Globals::SetColourManager(lock, std::make_unique<GammaColourCorrection>(2.2f, 2.2f, 2.2f));
    }
}

} // namespace
