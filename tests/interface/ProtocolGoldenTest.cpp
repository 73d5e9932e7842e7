/*
 * Pins the byte stream of the protocol objects to literal values, so that a change of field order,
 * width or default shows up as a failed comparison. Objects are written to bytes and compared
 * whole, by size or by slices at fixed offsets. WriteObject's result starts with the 4-byte type
 * code, whereas offsets into FieldBytes start after it. Further tests cover optional fields, the
 * reserved code read from a stream, and values the writer must refuse.
 */
#include "ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

using namespace Vorel;
using namespace Vorel::Interface;
using namespace Vorel::Testing;

namespace {

// Lists and strings begin with an 8-byte little-endian count, so an empty one is eight zero bytes.
const Bytes zeroCount = Repeat(0, 8);
const Bytes countTwo = MakeBytes({2, 0, 0, 0, 0, 0, 0, 0});
const Bytes noId = MakeBytes({0xFF, 0xFF, 0xFF, 0xFF});
const Bytes f32One = MakeBytes({0x00, 0x00, 0x80, 0x3F});
const Bytes f32FltMax = MakeBytes({0xFF, 0xFF, 0x7F, 0x7F});

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all = Concat(all, part);
    return all;
}

} // namespace

TEST(ProtocolGolden, WholeObjects) {
    // The two sizes are 16-bit fields, low byte first: 1920 is 0x0780 and gives 80 07, 1080 is
    // 0x0438 and gives 38 04. The empty string adds just its count.
    ImageOptions hd(1920, 1080, L"");
    // The default mesh shows that its two channel lists hold two empty entries from the start:
    // each writes the count 2 and then two zero counts. With the 4-byte id that makes 4 + 14 * 8 =
    // 116 bytes, the size listed for code 1 in the next test.
    const struct {
        const char* name;
        Bytes actual;
        Bytes expected;
    } cases[] = {
        {"ClearScene", WriteObject(ClearScene()), MakeBytes({0x13, 0, 0, 0})},
        {"SetParent 5 9", WriteObject(SetParent(5, 9)),
         MakeBytes({0x15, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0})},
        {"ImageOptions 1920x1080", WriteObject(hd),
         Join({MakeBytes({0x22, 0, 0, 0, 0x80, 0x07, 0x38, 0x04}), zeroCount})},
        {"default PolygonMesh", WriteObject(PolygonMesh()),
         Join({MakeBytes({1, 0, 0, 0}), noId, zeroCount, zeroCount, zeroCount, countTwo, zeroCount,
               zeroCount, zeroCount, zeroCount, zeroCount, countTwo, zeroCount, zeroCount,
               zeroCount, zeroCount})},
        {"default ColourOptions", WriteObject(ColourOptions()),
         MakeBytes({0x27, 0, 0, 0, 0, 0, 0, 0})},
        {"default MaterialOverride", WriteObject(MaterialOverride()),
         Join({MakeBytes({0x2D, 0, 0, 0}), noId})},
    };
    // Comparing hex text rather than raw bytes makes a failure readable.
    for (const auto& c : cases)
        EXPECT_EQ(Hex(c.actual), Hex(c.expected)) << c.name;
}

// Field bytes after the code of every type with its defaults, added up from the field tables.
TEST(ProtocolGolden, DefaultFieldSizesOfEveryType) {
    // The index is the type code. Entry 0 only fills the place, as the loop starts at 1. A new
    // code needs an entry at its own position and a higher bound in both the array and the loop.
    const std::size_t expected[63] = {
        0,
        116, // PolygonMesh: id, 3 counts, channels (count + 2), 3 counts, uv faces (count + 2), 2
        44,  5,   88,          // Plane, Group, Camera
        113, 114, 114,         // PointLight, SpotLight, DirectionalLight
        65,  88,  19,          // SkyLight, PortalLight, ExcludeHeader
        215, 12,  28,  18,     // Orn, MultiSub, Composite, DoubleSided
        32,  30,  30,          // BlendMat, MatteShadow, Chalk
        4,   0,   8,   8,  12, // reserved, ClearScene, Filter, SetParent, SetName
        13,  52,  10,  4,      // SetMap, SetTransform, SetAttributes, SetActiveCamera
        36,  25,  29,  4,     // GlobalLightAttributes, GlobalBackgroundAttributes, Exposure, Delete
        0,   4,   0,          // Commit, UpdateProgress, EndOfData
        12,  8,   15,  10,    // ImageOptions, ElementOptions, GIOptions, OcclusionOptions
        44,  4,   14,         // TraceOptions, ColourOptions, SaveImageAs
        8,   8,   8,   0,  4, // two timers, PurgeTextureCacheFile, CancelRender, MaterialOverride
        132, 200, 152,        // Checker, Texture2D, Noise
        112, 100, 141,        // Composite, RgbMultiply, Mix
        97,  108, 104,        // Mask, Exponential, GradientRamp
        168, 136, 144,        // Swirl, Marble, PerlinMarble
        192, 112, 168,        // Tile, Constant, ColourCorrectionMap
        157, 114,             // Sky, SketchUpBackground
    };
    for (int code = 1; code < 63; ++code) {
        std::shared_ptr<Subclassable> object = Subclassable::instantiate(code);
        const Bytes bytes = WriteObject(object);
        // The 4 bytes taken off are the type code, so a type without fields, such as ClearScene,
        // has size 0.
        EXPECT_EQ(bytes.size() - 4, expected[code]) << "code " << code;
        EXPECT_EQ(Hex(Slice(bytes, 0, 4)), Hex(MakeBytes({code, 0, 0, 0})));
    }
}

TEST(ProtocolGolden, DefaultsAtTheirOffsets) {
    // Offsets count from the first byte after the code.
    const Bytes camera = FieldBytes(Camera());
    // Vectors are three 4-byte floats in a row. The direction starts at 16, so its z is at 16 + 8
    // = 24; up starts at 28, so its y is at 32.
    EXPECT_EQ(Hex(Slice(camera, 0, 4)), Hex(noId));
    EXPECT_EQ(Hex(Slice(camera, 24, 4)), Hex(f32One)) << "direction z";
    EXPECT_EQ(Hex(Slice(camera, 32, 4)), Hex(f32One)) << "up y";
    EXPECT_EQ(Hex(Slice(camera, 44, 4)), "AB AA AA 3F") << "planeWidth 4/3";
    EXPECT_EQ(Hex(Slice(camera, 68, 4)), "00 00 00 00") << "projection";
    EXPECT_EQ(Hex(Slice(camera, 76, 4)), Hex(f32FltMax)) << "depth range far";
    EXPECT_EQ(Hex(Slice(camera, 84, 4)), Hex(f32FltMax)) << "second range far";

    // The default light is 113 bytes long and its last byte, at offset 112, is the flag for the
    // IES data. The bias bytes CD CC 4C 3E are 0.2 as a float.
    const Bytes light = FieldBytes(PointLight());
    EXPECT_EQ(Hex(Slice(light, 5, 16)), Hex(Join({f32One, f32One, f32One, f32One})));
    EXPECT_EQ(Hex(Slice(light, 25, 4)), "00 00 20 42") << "decayStart 40";
    EXPECT_EQ(Hex(Slice(light, 48, 2)), "01 00") << "castsShadows, shadowFlag2";
    EXPECT_EQ(Hex(Slice(light, 79, 6)), "CD CC 4C 3E 01 01") << "bias and the last two flags";
    EXPECT_EQ(Hex(Slice(light, 93, 3)), "01 01 00") << "effect flags";
    EXPECT_EQ(light.back(), 0) << "absent IES data";

    // An absent optional is a single zero byte with no value behind it. That is why specularIndex
    // follows at 102, and the later offsets hold only while falloffColour is absent.
    const Bytes orn = FieldBytes(Materials::Orn());
    EXPECT_EQ(Hex(Slice(orn, 101, 1)), "00") << "absent falloffColour";
    EXPECT_EQ(Hex(Slice(orn, 102, 4)), Hex(f32One)) << "specularIndex";
    // aoMaxDistance, aoFactor, ambientOcclusion, the two depths, aoSamples, reservedByte
    EXPECT_EQ(Hex(Slice(orn, 192, 16)), "00 00 80 BF 00 00 80 3F 00 FF FF 00 00 00 00 00");

    // These are all 29 field bytes. EC 51 38 3E, at offset 17, is 0.18 as a float.
    const Bytes exposure = FieldBytes(ExposureControl());
    EXPECT_EQ(Hex(exposure), "00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 EC 51 38 3E "
                             "00 00 00 00 00 00 80 3F");

    const Bytes trace = FieldBytes(TraceOptions());
    // CD CC 4C 3D is 0.05 as a float. The next slice runs from 32 to the end of the 44 field
    // bytes.
    EXPECT_EQ(Hex(Slice(trace, 12, 4)), "CD CC 4C 3D") << "contrast threshold red";
    EXPECT_EQ(Hex(Slice(trace, 32, 12)), "01 01 00 00 00 00 00 00 00 00 01 00");
}

TEST(ProtocolGolden, StreamOrderDiffersFromMemberOrder) {
    Maps::Texture2D texture;
    // Four different values make a swap visible: the stream holds filtering, monoChannel,
    // rgbSource, alphaSource, hence 3, 1, 2, 4.
    texture.monoChannel = 1;
    texture.rgbSource = 2;
    texture.filtering = 3;
    texture.alphaSource = 4;
    EXPECT_EQ(Hex(Slice(FieldBytes(texture), 96 + 8, 16)),
              "03 00 00 00 01 00 00 00 02 00 00 00 04 00 00 00");

    Maps::Tile tile;
    // Count B is written before count A. The slice ends at 96 + 78 + 18 = 192, the full size, so
    // tileFlag2 is the very last byte.
    tile.tileCountA = 3;
    tile.tileCountB = 7;
    tile.tileFlag2 = true;
    EXPECT_EQ(Hex(Slice(FieldBytes(tile), 96 + 78, 18)),
              "07 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 01");

    Materials::BlendMat blend;
    // The fourth flag is written first of the four. Reading it back shows that the reader uses the
    // same order; one that went by member order would set blendFlag1 instead.
    blend.blendFlag4 = true;
    EXPECT_EQ(Hex(Slice(FieldBytes(blend), 16, 4)), "01 00 00 00");
    const auto read = std::static_pointer_cast<Materials::BlendMat>(ReadObject(WriteObject(blend)));
    EXPECT_TRUE(read->blendFlag4);
    EXPECT_FALSE(read->blendFlag1);

    // Both light types must write the same cone in the same way. Only the field bytes are
    // compared, because the type codes differ. The cone takes the last 19 of 114 bytes: 4 + 4 + 1
    // + 4 + 4 + 1 + 1.
    LightProperties::Directional cone(10, 20, true, true,
                                      LightProperties::Directional::Shape::Rectangular, 2, true);
    SpotLight spot;
    spot.cone = cone;
    DirectionalLight directional;
    directional.cone = cone;
    EXPECT_EQ(Hex(FieldBytes(spot)), Hex(FieldBytes(directional)));
    // hotspot, falloff, overshoot, shape, aspect, directionalFlag, noAttenuation
    EXPECT_EQ(Hex(Slice(FieldBytes(spot), 95, 19)),
              "00 00 20 41 00 00 A0 41 01 01 00 00 00 00 00 00 40 01 01");
}

TEST(ProtocolGolden, OptionalAndVariableForms) {
    // An absent mapId costs one flag byte, a present one the flag and four bytes more, so the size
    // grows from 13 to 17 and amount moves back by four.
    SetMap absent;
    SetMap present;
    present.mapId = 6;
    present.amount = 1;
    EXPECT_EQ(FieldBytes(absent).size(), 13u);
    EXPECT_EQ(Hex(FieldBytes(present)), "00 00 00 00 00 00 00 00 01 06 00 00 00 00 00 80 3F");

    PointLight ies;
    // An empty string is not the same as no string: the flag becomes 1 and an 8-byte zero count
    // follows, which adds 8 bytes to the default 113.
    ies.iesData = std::string();
    const Bytes iesBytes = FieldBytes(ies);
    EXPECT_EQ(iesBytes.size(), 113u + 8);
    EXPECT_EQ(Hex(Slice(iesBytes, 112, 9)), "01 00 00 00 00 00 00 00 00");

    ColourOptions gamma;
    // The correction type decides what follows it. The default writes the type alone, gamma adds
    // three floats, and a LUT adds the file name, whose characters take 4 bytes each after the
    // count.
    gamma.correctionType = ColourOptions::GammaCorrection;
    gamma.deviceGamma = 2;
    EXPECT_EQ(Hex(FieldBytes(gamma)), "01 00 00 00 00 00 00 40 00 00 80 3F 00 00 80 3F");
    ColourOptions lut;
    lut.correctionType = ColourOptions::LutCorrection;
    lut.lutFile = L"a";
    EXPECT_EQ(Hex(FieldBytes(lut)), "02 00 00 00 01 00 00 00 00 00 00 00 61 00 00 00");

    Maps::ColourCorrectionMap curve;
    // A mode of 1 adds three channel flags and one 16-byte row to the default 168 bytes, giving
    // 187. Each channel flag that is set adds its own row.
    curve.curveMode = 1;
    EXPECT_EQ(FieldBytes(curve).size(), 96u + 64 + 4 + 3 + 16 + 4);
    curve.curveChannel2 = true;
    curve.curveTable[2][3] = 1;
    const Bytes curveBytes = FieldBytes(curve);
    EXPECT_EQ(curveBytes.size(), 96u + 64 + 4 + 3 + 32 + 4);
    // Row 2 comes second in the stream because channel 1 is off and its row is left out. The
    // offset skips 160 bytes, the 4-byte mode, 3 flags and the first row; 12 more reach the fourth
    // float.
    EXPECT_EQ(Hex(Slice(curveBytes, 96 + 64 + 7 + 16 + 12, 4)), Hex(f32One));
    curve.curveChannel1 = curve.curveChannel3 = true;
    EXPECT_EQ(FieldBytes(curve).size(), 96u + 64 + 4 + 3 + 64 + 4);

    const Bytes background = FieldBytes(Maps::SketchUpBackground());
    EXPECT_EQ(Hex(Slice(background, background.size() - 2, 2)), "00 00");
    const Bytes withSky =
        FieldBytes(Maps::SketchUpBackground(Colour(1, 1, 1, 1), Colour(0, 0, 0, 1), {}));
    // The one-byte flags are already part of the 114, so the 16 extra bytes are a single colour of
    // four floats; the empty last argument adds nothing.
    EXPECT_EQ(withSky.size(), 114u + 16);
}

TEST(ProtocolGolden, ReservedCodeConsumesOneWord) {
    // Code 0x12 is 18 and carries one little-endian word, AA BB CC DD, which reads as 0xDDCCBBAA.
    // If the reader left that word in place, it would be taken for the next type code instead of
    // 0x13, which is 19.
    const Bytes stream = MakeBytes({0x12, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0x13, 0, 0, 0});
    MemoryInput in(stream);
    std::shared_ptr<Subclassable> reserved;
    Subclassable_Detail::serialize(in, reserved);
    EXPECT_EQ(reserved->subclass_code(), 18);
    EXPECT_EQ(std::static_pointer_cast<ReservedCommand>(reserved)->value, 0xDDCCBBAAu);
    std::shared_ptr<Subclassable> next;
    Subclassable_Detail::serialize(in, next);
    EXPECT_EQ(next->subclass_code(), 19);
    EXPECT_EQ(in.Remaining(), 0u);
}

TEST(ProtocolGolden, WriterRefusesValuesTheFieldsCannotCarry) {
    // Width and height travel in 16 bits, so 65535 is the largest size. The constructor itself
    // refuses 70000, before anything is written.
    EXPECT_THROW(ImageOptions(70000, 10, L""), std::out_of_range);
    EXPECT_NO_THROW(ImageOptions(65535, 65535, L""));
    // A null object has no type code to write, so it is refused.
    EXPECT_THROW(WriteObject(std::shared_ptr<Subclassable>()), std::invalid_argument);
}
