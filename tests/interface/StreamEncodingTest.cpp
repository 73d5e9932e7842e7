/*
 * Pins down the byte form of basic values, strings, vectors and optionals, and how the reader
 * treats odd, oversized and truncated input. Encode and Decode carry values through in-memory
 * streams, and results are compared either as hex text or as values. AllocationProbe measures what
 * a read requests from the heap, which shows whether an announced count is believed before its
 * bytes arrive. The Watchword tests cover the fixed first word and the details its mismatch error
 * reports, and the last test fixes the exception texts.
 */
#include "AllocationProbe.h"
#include "StreamTestSupport.h"

#include "interface/PlainArray.h"
#include "interface/StreamErrors.h"
#include "interface/Watchword.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Vorel;
using namespace Vorel::Testing;
using Vorel::Interface::StreamDesync;
using Vorel::Interface::TooBigForArchitecture;
using Vorel::Interface::Watchword;
using Vorel::Interface::WatchwordMismatch;

namespace {

// The fixed 32-bit underlying type settles the width on the wire, and the negative enumerator
// shows that the sign survives.
enum class Shade : std::int32_t { Light = 1, Dark = -2 };

// Both sides are computed while the table is built, so an exception from Encode ends the test
// before any row is compared.
struct Golden {
    const char* name;
    Bytes actual;
    Bytes expected;
};

} // namespace

TEST(StreamEncoding, BasicValuesHaveTheirExactBytes) {
    // Numbers go out low byte first: 0x0438 becomes 38 04, and Dark, which is -2, becomes FE FF FF
    // FF. Strings and vectors begin with an 8-byte count of characters or elements, not of bytes.
    // The wide string abc therefore starts with 3 and is followed by 12 bytes, four for each
    // character.
    const Golden cases[] = {
        {"bool false", Encode(false), MakeBytes({0x00})},
        {"bool true", Encode(true), MakeBytes({0x01})},
        {"u8", Encode(std::uint8_t(0xAB)), MakeBytes({0xAB})},
        {"u16", Encode(std::uint16_t(0x0438)), MakeBytes({0x38, 0x04})},
        {"i32 -1", Encode(std::int32_t(-1)), MakeBytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"u32", Encode(std::uint32_t(0x01020304)), MakeBytes({0x04, 0x03, 0x02, 0x01})},
        {"f32 1", Encode(1.0f), MakeBytes({0x00, 0x00, 0x80, 0x3F})},
        {"f32 -2.5", Encode(-2.5f), MakeBytes({0x00, 0x00, 0x20, 0xC0})},
        {"u64", Encode(std::uint64_t(0x0102030405060708)),
         MakeBytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01})},
        {"enum", Encode(Shade::Dark), MakeBytes({0xFE, 0xFF, 0xFF, 0xFF})},
        {"SizeType 5", Encode(SizeType(5)), MakeBytes({5, 0, 0, 0, 0, 0, 0, 0})},
        {"empty string", Encode(std::string()), Repeat(0, 8)},
        {"string", Encode(std::string("ab")), MakeBytes({2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'})},
        {"empty wide string", Encode(std::wstring()), Repeat(0, 8)},
        {"wide string abc", Encode(std::wstring(L"abc")),
         MakeBytes({3, 0, 0, 0, 0, 0, 0, 0, 0x61, 0, 0, 0, 0x62, 0, 0, 0, 0x63, 0, 0, 0})},
        {"wide string beyond 16 bits", Encode(std::wstring(1, wchar_t(0x1F600))),
         MakeBytes({1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xF6, 0x01, 0x00})},
        {"empty vector", Encode(std::vector<std::uint32_t>()), Repeat(0, 8)},
        {"vector of u32", Encode(std::vector<std::uint32_t>{1, 0x0200}),
         MakeBytes({2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0})},
        {"vector of bool-free enums", Encode(std::vector<Shade>{Shade::Light}),
         MakeBytes({1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})},
        {"vector of vectors", Encode(std::vector<std::vector<std::uint16_t>>{{}, {7}}),
         MakeBytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7, 0})},
        {"absent optional", Encode(std::optional<std::uint32_t>()), MakeBytes({0})},
        {"present optional", Encode(std::optional<std::uint32_t>(9)), MakeBytes({1, 9, 0, 0, 0})},
    };
    for (const Golden& c : cases)
        EXPECT_EQ(Hex(c.actual), Hex(c.expected)) << c.name;
}

TEST(StreamEncoding, ReaderAcceptsWhatTheWriterNeverSends) {
    // Any byte other than zero reads as true, although the writer only sends 1.
    EXPECT_TRUE(Decode<bool>(MakeBytes({0x02})));
    EXPECT_TRUE(Decode<bool>(MakeBytes({0xFF})));
    EXPECT_FALSE(Decode<bool>(MakeBytes({0x00})));

    // The presence byte follows the same rule as a bool: 2 means present, and 34 12 is then read
    // as 0x1234.
    const auto present = Decode<std::optional<std::uint16_t>>(MakeBytes({2, 0x34, 0x12}));
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(*present, 0x1234);
    // The field starts out holding 5, so an absent value has to clear it and not merely leave it
    // alone.
    EXPECT_FALSE(Decode<std::optional<std::uint16_t>>(MakeBytes({0}), std::uint16_t(5)));

    // Any 32-bit value is a valid enumerator of a fixed-width enum, including undeclared ones.
    EXPECT_EQ(static_cast<std::int32_t>(Decode<Shade>(MakeBytes({7, 0, 0, 0}))), 7);
}

TEST(StreamEncoding, VariableValuesRoundTrip) {
    // The explicit length of 6 is needed because the constructor would otherwise stop at the first
    // zero byte. It shows that the count decides the length and no terminator does.
    const std::string withZeros("a\0b\0\0c", 6);
    EXPECT_EQ(Decode<std::string>(Encode(withZeros)), withZeros);

    const std::wstring wide(L"K\u00F6rvane \U0001F600");
    EXPECT_EQ(Decode<std::wstring>(Encode(wide)), wide);

    // Larger than one read chunk, so the reader has to grow the value several times.
    std::string big(3 * ReadChunkBytes + 17, 'x');
    // Scattered bytes that depend on their position expose a chunk put in the wrong place, which a
    // run of equal characters would hide.
    for (std::size_t i = 0; i < big.size(); i += 4093)
        big[i] = char(i);
    EXPECT_EQ(Decode<std::string>(Encode(big)), big);

    // These are elements of four bytes each, so the data spans more than four read chunks.
    std::vector<std::uint32_t> many(ReadChunkBytes + 3);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i] = std::uint32_t(i * 2654435761u);
    // The multiplier is odd, so different indexes give different 32-bit values and a swapped or
    // repeated element shows up.
    EXPECT_EQ(Decode<std::vector<std::uint32_t>>(Encode(many)), many);

    const std::vector<std::vector<std::uint32_t>> nested{{1, 2}, {}, {3}};
    EXPECT_EQ(Decode<std::vector<std::vector<std::uint32_t>>>(Encode(nested)), nested);

    // A reader starts from whatever the field held: the stream replaces it entirely.
    EXPECT_EQ(Decode<std::string>(Encode(std::string()), std::string("old")), "");
    // The second argument is the field's old content, which an empty vector in the stream must
    // remove.
    EXPECT_TRUE(
        Decode<std::vector<std::uint32_t>>(Encode(std::vector<std::uint32_t>()), {1, 2}).empty());
}

TEST(StreamEncoding, SizeTypeReadsAs64BitWhateverTheWriter) {
    // A 32-bit writer puts its value in the low half and zeros in the high half.
    EXPECT_EQ(Decode<SizeType>(MakeBytes({5, 0, 0, 0, 0, 0, 0, 0})).value, 5u);
    // The 1 sits in the fifth byte and so counts as 2^32. A reader that took only the low half
    // would return 0.
    EXPECT_EQ(Decode<SizeType>(MakeBytes({0, 0, 0, 0, 1, 0, 0, 0})).value, std::size_t(1) << 32);
}

TEST(StreamEncoding, LengthThatTheReaderCannotRepresent) {
    const Bytes allOnes = Repeat(0xFF, 8);
    // For both string types a length of 2^64 - 1 is refused before any character is read.
    EXPECT_THROW(Decode<std::string>(allOnes), TooBigForArchitecture);
    EXPECT_THROW(Decode<std::wstring>(allOnes), TooBigForArchitecture);
    // As a vector count the same bytes are merely above the maximum size.
    EXPECT_THROW(Decode<std::vector<std::uint32_t>>(allOnes), std::length_error);
    EXPECT_THROW(Decode<std::vector<std::vector<std::uint8_t>>>(allOnes), std::length_error);

    // Not a desync: a handler for broken streams must not swallow it.
    try {
        // The StreamDesync handler stands first on purpose: if the exception derived from that
        // class, it would be caught there and the test would fail.
        Decode<std::string>(allOnes);
        FAIL() << "no exception";
    } catch (const StreamDesync&) {
        FAIL() << "TooBigForArchitecture caught as StreamDesync";
    } catch (const TooBigForArchitecture& error) {
        EXPECT_STREQ(error.what(), "TooBigForArchitecture");
    }
}

TEST(StreamEncoding, ThirtyTwoBitReaderRule) {
    // The template argument stands for the reader's size type, so the 32-bit rule can be tested on
    // a 64-bit machine. The type's largest value and everything above it are refused, and one
    // less, 0xFFFFFFFE, still passes.
    EXPECT_THROW(CheckedStringLength<std::uint32_t>(0xFFFFFFFFu), TooBigForArchitecture);
    EXPECT_THROW(CheckedStringLength<std::uint32_t>(std::uint64_t(1) << 32), TooBigForArchitecture);
    EXPECT_EQ(CheckedStringLength<std::uint32_t>(0xFFFFFFFEu), 0xFFFFFFFEu);
    EXPECT_THROW(CheckedStringLength<std::uint64_t>(~std::uint64_t(0)), TooBigForArchitecture);
    EXPECT_EQ(CheckedStringLength<std::uint64_t>(~std::uint64_t(0) - 1), ~std::uint64_t(0) - 1);
}

TEST(StreamEncoding, HugeCountsFailWithoutAHugeAllocation) {
    struct Case {
        const char* name;
        Bytes stream;
        // A plain function pointer lets lambdas that decode different types share one table.
        void (*read)(const Bytes&);
    };
    // 2^40 elements or characters announced, 16 bytes delivered.
    const Bytes huge = Concat(MakeBytes({0, 0, 0, 0, 0, 1, 0, 0}), Repeat(0, 16));
    // The 16 delivered bytes are enough for four u32 elements or two empty inner vectors. Reading
    // therefore starts normally and fails only when the stream runs dry.
    const Case cases[] = {
        {"vector of u32", huge, [](const Bytes& b) { Decode<std::vector<std::uint32_t>>(b); }},
        {"vector of vectors", huge,
         [](const Bytes& b) { Decode<std::vector<std::vector<std::uint32_t>>>(b); }},
        {"string", huge, [](const Bytes& b) { Decode<std::string>(b); }},
        {"wide string", huge, [](const Bytes& b) { Decode<std::wstring>(b); }},
    };
    for (const Case& c : cases) {
        // A new probe for each case keeps one case's requests out of the next one's figures.
        AllocationProbe probe;
        EXPECT_THROW(c.read(c.stream), VorelIOException) << c.name;
        EXPECT_LE(probe.LargestRequest(), 2 * ReadChunkBytes) << c.name;
    }
}

namespace {

// Hands out a stream's bytes without saying how many wait, as a socket does between arrivals.
class TrickleInput : public VorelInput {
public:
    // Only pack is passed on, so the inner reader's knowledge of how many bytes remain stays
    // hidden from serialize.
    explicit TrickleInput(const Bytes& bytes) : inner_(bytes) {}
    void pack(void* destination, std::size_t byteCount) override {
        inner_.pack(destination, byteCount);
    }

private:
    MemoryInput inner_;
};

} // namespace

// A plain array whose bytes are all in memory takes its size in one allocation; one that arrives
// piece by piece grows with what has arrived.
TEST(StreamEncoding, PlainArraysTakeTheirSizeOnceTheBytesAreThere) {
    PlainArray<std::uint32_t> many;
    // Slightly more than three read chunks of data, so growing piece by piece takes several
    // allocations and can be told apart from a single one.
    for (std::size_t i = 0; i < 3 * ReadChunkBytes / 4 + 5; ++i)
        many.push_back(std::uint32_t(i * 2654435761u));
    const std::size_t arrayBytes = many.size() * sizeof(std::uint32_t);
    const Bytes stream = Encode(many);
    {
        // The probe is created before the reader, so whatever the reader allocates counts as well.
        // The largest request and the total both equal the array's size only when there was
        // exactly one allocation.
        AllocationProbe probe;
        MemoryInput in(stream);
        PlainArray<std::uint32_t> read;
        serialize(in, read);
        EXPECT_EQ(read, many);
        EXPECT_EQ(probe.LargestRequest(), arrayBytes);
        EXPECT_EQ(probe.TotalRequested(), arrayBytes) << "grown step by step";
    }
    {
        AllocationProbe probe;
        TrickleInput in(stream);
        PlainArray<std::uint32_t> read;
        serialize(in, read);
        EXPECT_EQ(read, many);
        // With the amount unknown, the array grows in steps, and the outgrown buffers push the
        // total above the final size.
        EXPECT_GT(probe.TotalRequested(), arrayBytes) << "the count was trusted before any byte";
    }
}

TEST(StreamEncoding, FailedVectorReadLeavesTheFieldAlone) {
    // Three elements announced, two delivered.
    const Bytes shortStream = MakeBytes({3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});
    // The old content must survive, so the reader may replace the field only after the last
    // element has arrived.
    std::vector<std::uint32_t> field{7, 8};
    MemoryInput in(shortStream);
    EXPECT_THROW(serialize(in, field), VorelIOException);
    // The extra parentheses stop the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(field, (std::vector<std::uint32_t>{7, 8}));
}

TEST(StreamEncoding, TruncatedValuesFailWithTheStreamsError) {
    // The cuts fall in different places: inside a number, inside a string's characters, after the
    // presence byte of an optional, and inside the 8-byte count itself.
    EXPECT_THROW(Decode<std::uint32_t>(MakeBytes({1, 2, 3})), VorelIOException);
    EXPECT_THROW(Decode<std::string>(MakeBytes({4, 0, 0, 0, 0, 0, 0, 0, 'a'})), VorelIOException);
    EXPECT_THROW(Decode<std::optional<float>>(MakeBytes({1, 0})), VorelIOException);
    EXPECT_THROW(Decode<std::string>(MakeBytes({4, 0, 0})), VorelIOException);
}

TEST(Watchword, WrittenAs63) {
    MemoryOutput out;
    Watchword<63>().serialize(out);
    // 63 is 3 * 16 + 15, hence 3F, sent as a 4-byte word with the low byte first.
    EXPECT_EQ(Hex(out.Bytes()), "3F 00 00 00");
}

TEST(Watchword, ReaderChecksTheFirstWord) {
    const Bytes good = MakeBytes({0x3F, 0, 0, 0});
    MemoryInput goodIn(good);
    EXPECT_NO_THROW(Watchword<63>().serialize(goodIn));
    EXPECT_EQ(goodIn.Remaining(), 0u);

    struct Case {
        Bytes bytes;
        std::int32_t found;
    };
    // The second row is 63 with its bytes reversed, which reads as 0x3F000000. The third shows
    // that the found word is reported as a signed number.
    const Case cases[] = {{MakeBytes({0x40, 0, 0, 0}), 64},
                          {MakeBytes({0, 0, 0, 0x3F}), 0x3F000000},
                          {MakeBytes({0xFF, 0xFF, 0xFF, 0xFF}), -1}};
    for (const Case& c : cases) {
        MemoryInput in(c.bytes);
        try {
            Watchword<63>().serialize(in);
            ADD_FAILURE() << "accepted " << Hex(c.bytes);
        } catch (const StreamDesync& desync) {
            // Catching the base class by reference keeps the real type, so this shows both that
            // the error counts as a desync and that it carries the two words.
            const auto* mismatch = dynamic_cast<const WatchwordMismatch*>(&desync);
            ASSERT_NE(mismatch, nullptr);
            EXPECT_STREQ(mismatch->what(), "Watchword mismatch");
            EXPECT_EQ(mismatch->found(), c.found);
            EXPECT_EQ(mismatch->expected(), 63);
        }
    }
}

TEST(StreamErrors, FixedTexts) {
    // Without an argument the text is the class name; a given text replaces it.
    EXPECT_STREQ(StreamDesync().what(), "StreamDesync");
    EXPECT_STREQ(StreamDesync("Invalid colour correction type").what(),
                 "Invalid colour correction type");
    EXPECT_STREQ(VorelIOException().what(), "VorelIOException");
    EXPECT_STREQ(UserCancelledException().what(), "UserCancelledException");
}
