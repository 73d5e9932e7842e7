/*
 * Compares the bytes that WriteProtocolObject puts into a memory buffer with the layout of the
 * stream: a four-byte code, then the fields, with eight-byte counts before lists and a presence
 * byte before optional values. Where a full comparison would say little, the sizes are checked
 * instead. Objects that cannot be written must throw and leave the buffer empty.
 */
#include "plugin/WriteProtocolObject.h"

#include "interface/MemoryOutput.h"
#include "interface/ProtocolObjects.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
using namespace Vorel::Interface;
using Bytes = std::vector<std::uint8_t>;

// Starts with an empty buffer, so the size of the result belongs to this object alone.
Bytes Write(std::shared_ptr<Subclassable> object) {
    MemoryOutput output;
    WriteProtocolObject(output, object);
    return output.Bytes();
}

// A protocol object carrying a code no type has, as only a hand-built object can.
class ForgedCode : public Subclassable {
public:
    // Passes any code to the base class unchecked, which puts the rejection of bad codes on the
    // writer.
    explicit ForgedCode(std::int32_t code) : Subclassable(code) {}
};

TEST(WriteProtocolObject, MeshWithTenEmptyListsIs88Bytes) {
    auto mesh = std::make_shared<PolygonMesh>(
        std::vector<Point>(), std::vector<Normal>(), std::vector<Colour>(),
        std::vector<std::vector<Coord>>(), std::vector<PolygonMesh::Face>(),
        std::vector<PolygonMesh::Face>(), std::vector<PolygonMesh::Face>(),
        std::vector<std::vector<PolygonMesh::Face>>(), std::vector<PolygonMesh::SubMesh>(),
        std::vector<std::uint32_t>());
    mesh->id = 0x01020304;
    // Code 1, then the id with its lowest byte first, so 0x01020304 becomes 4, 3, 2, 1.
    Bytes expected = {1, 0, 0, 0, 4, 3, 2, 1};
    // The other 80 bytes are the ten zero counts of eight bytes: 4 + 4 + 10 * 8 = 88.
    expected.resize(88, 0);
    EXPECT_EQ(Write(mesh), expected);
}

TEST(WriteProtocolObject, SizesAndCountsAreEightBytes) {
    MemoryOutput output;
    SizeType five(5);
    serialize(output, five);
    EXPECT_EQ(output.Bytes(), (Bytes{5, 0, 0, 0, 0, 0, 0, 0}));

    auto multiSub = std::make_shared<Materials::MultiSub>(std::vector<std::uint32_t>{7, 8, 9});
    multiSub->id = 2;
    const Bytes written = Write(multiSub);
    ASSERT_EQ(written.size(), 4u + 4u + 8u + 3u * 4u);
    // Bytes 8 to 15 follow the code and the id and hold the count, 3; the three ids of four bytes
    // come after it, 28 bytes in all.
    EXPECT_EQ(Bytes(written.begin() + 8, written.begin() + 16), (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(WriteProtocolObject, OptionalsWriteAPresenceByte) {
    auto absent = std::make_shared<GIOptions>();
    auto present = std::make_shared<GIOptions>();
    present->geometryTermClamping = 2.5f;
    const Bytes withoutValue = Write(absent);
    const Bytes withValue = Write(present);
    // With no value set, the presence byte is the last one written.
    EXPECT_EQ(withoutValue.back(), 0);
    ASSERT_EQ(withValue.size(), withoutValue.size() + 4);
    // The same position now holds 1, and the four bytes of the float follow it.
    EXPECT_EQ(withValue[withoutValue.size() - 1], 1);
}

TEST(WriteProtocolObject, ColourOptionsByType) {
    struct Case {
        std::uint32_t type;
        std::size_t bytes;
    };
    // Code and type take 8 bytes. Type 1 adds 12; type 2 adds a count of 8 and four characters of
    // 4 bytes each, so "a.cc" gives 32.
    const Case cases[] = {{0, 8}, {1, 8 + 12}, {2, 8 + 8 + 4 * 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto options = std::make_shared<ColourOptions>();
        options->correctionType = c.type;
        // Set for all three types, so the sizes of types 0 and 1 also show that an unused file
        // name is not written.
        options->lutFile = L"a.cc";
        EXPECT_EQ(Write(options).size(), c.bytes);
    }
}

// As the renderer reads them, stray words would desynchronise the rest of the connection.
TEST(WriteProtocolObject, AnUnwritableObjectWritesNothing) {
    auto badType = std::make_shared<ColourOptions>();
    badType->correctionType = 3;
    struct Case {
        const char* name;
        std::shared_ptr<Subclassable> object;
        const char* message;
    };
    const Case cases[] = {
        {"colour options of type 3", badType, "Invalid colour correction type"},
        {"code 0", std::make_shared<ForgedCode>(0),
         "Subclassable::apply() called on invalid Subclassable"},
        {"code 63", std::make_shared<ForgedCode>(63),
         "Subclassable::apply called on invalid Subclassable"},
        {"code -1", std::make_shared<ForgedCode>(-1),
         "Subclassable::apply called on invalid Subclassable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryOutput output;
        try {
            WriteProtocolObject(output, c.object);
            // Reached only when nothing was thrown; an exception of another type leaves the test
            // and fails it too.
            ADD_FAILURE() << "written";
        } catch (const StreamDesync& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        // The bad type is found in a field behind the code, so the check has to come before the
        // first byte goes out.
        EXPECT_TRUE(output.Bytes().empty());
    }
    MemoryOutput output;
    // A null pointer is a caller's mistake and gets its own exception type, apart from
    // StreamDesync.
    EXPECT_THROW(WriteProtocolObject(output, nullptr), std::invalid_argument);
    EXPECT_TRUE(output.Bytes().empty());
}

} // namespace
