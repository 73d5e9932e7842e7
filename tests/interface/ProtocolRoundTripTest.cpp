/*
 * Tests that objects of each code from 1 up to SubclassCount survive writing and reading, and that
 * broken streams fail with the expected exception. Test objects are filled by running their own
 * serialize against a reader of random bytes, so no list of fields has to be kept here.
 * RandomObject ties this together: it creates by code, dispatches through apply and lets
 * RandomFiller load the fields. Results are compared as written bytes instead of field by field,
 * which also works for random floats that happen to be NaN.
 */
#include "AllocationProbe.h"
#include "ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>

using namespace Vorel;
using namespace Vorel::Interface;
using namespace Vorel::Testing;

namespace {

// Feeds random bytes to a reader, except that every 8-byte value (the counts and lengths) is
// kept small so that random objects stay small.
class RandomInput : public VorelInput {
public:
    // The seed fixes the whole byte sequence, so a failing code and seed pair can be repeated
    // exactly.
    explicit RandomInput(std::uint32_t seed) : random_(seed) {}

    // The choice goes by size alone: a request for exactly 8 bytes yields a number from 0 to 3,
    // whatever the field behind it is.
    void pack(void* destination, std::size_t byteCount) override {
        auto* bytes = static_cast<std::uint8_t*>(destination);
        if (byteCount == 8) {
            const std::uint64_t small = random_() % 4;
            std::memcpy(bytes, &small, 8);
            return;
        }
        for (std::size_t i = 0; i < byteCount; ++i)
            bytes[i] = static_cast<std::uint8_t>(random_());
    }

    std::uint32_t Next() { return random_(); }

private:
    std::mt19937 random_;
};

// Visitor for apply. It holds the reader by reference so that all fields draw from one continuing
// sequence.
struct RandomFiller {
    RandomInput& random;

    template <class T> void operator()(T& object) const {
        // The type cannot come from the generic branch, since a random word would almost surely be
        // above 2 and make the read throw. The other two fields are filled here by hand, and a
        // field added to ColourOptions needs a line here too.
        if constexpr (std::is_same_v<T, ColourOptions>) {
            // Only three correction types have a stream form.
            object.correctionType = random.Next() % 3;
            random.pack(&object.deviceGamma, sizeof(float));
            serialize(random, object.lutFile);
        } else {
            object.serialize(random);
        }
    }
};

std::shared_ptr<Subclassable> RandomObject(int code, std::uint32_t seed) {
    std::shared_ptr<Subclassable> object = Subclassable::instantiate(code);
    RandomInput random(seed);
    RandomFiller filler{random};
    object->apply(filler);
    return object;
}

} // namespace

TEST(ProtocolRoundTrip, EveryTypeWithRandomFields) {
    for (int code = 1; code < SubclassCount; ++code) {
        // The default object's bytes are the yardstick for whether the random filling changed
        // anything.
        const Bytes defaults = WriteObject(Subclassable::instantiate(code));
        bool anyDiffers = false;
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE("code " + std::to_string(code) + " seed " + std::to_string(seed));
            // The reference is what the writer produced, not the random input: a bool filled from
            // byte 2 reads as true and is written as 1.
            const Bytes written = WriteObject(RandomObject(code, seed));
            const std::shared_ptr<Subclassable> read = ReadObject(written);
            ASSERT_EQ(read->subclass_code(), code);
            ASSERT_EQ(Hex(WriteObject(read)), Hex(written));
            anyDiffers = anyDiffers || written != defaults;
        }
        // Four bytes are the code alone. A type without fields can never differ from its default,
        // so the check is skipped for it.
        if (defaults.size() > 4) {
            EXPECT_TRUE(anyDiffers) << "code " << code << ": fields were not randomised";
        }
    }
}

TEST(ProtocolRoundTrip, ObjectsFollowEachOtherWithoutFraming) {
    MemoryOutput out;
    std::shared_ptr<Subclassable> objects[] = {RandomObject(1, 7), RandomObject(60, 7),
                                               RandomObject(33, 7)};
    // Each read must consume exactly its own object's bytes, or the next one would take its code
    // from the wrong place.
    for (auto& object : objects)
        Subclassable_Detail::serialize(out, object);
    MemoryInput in(out.Bytes());
    for (auto& object : objects) {
        std::shared_ptr<Subclassable> read;
        Subclassable_Detail::serialize(in, read);
        EXPECT_EQ(Hex(WriteObject(read)), Hex(WriteObject(object)));
    }
    EXPECT_EQ(in.Remaining(), 0u);
}

TEST(ProtocolErrors, StreamEndingInsideAnObject) {
    for (int code = 1; code < SubclassCount; ++code) {
        const Bytes whole = WriteObject(RandomObject(code, 99));
        // Runs from the empty stream up to one byte short of the whole; the full length is left
        // out because it reads successfully.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            const Bytes cut(whole.begin(), whole.begin() + length);
            MemoryInput in(cut);
            std::shared_ptr<Subclassable> object;
            EXPECT_THROW(Subclassable_Detail::serialize(in, object), VorelIOException)
                << "code " << code << " cut at " << length;
        }
    }
}

TEST(ProtocolErrors, CodesOutsideTheList) {
    for (int code : {0, 63, 70}) {
        SCOPED_TRACE(code);
        // The 64 zero bytes ensure that the failure comes from the code itself and not from the
        // stream running out.
        const Bytes stream = Concat(MakeBytes({code, 0, 0, 0}), Repeat(0, 64));
        MemoryInput in(stream);
        std::shared_ptr<Subclassable> object;
        try {
            Subclassable_Detail::serialize(in, object);
            ADD_FAILURE() << "read an object";
        } catch (const StreamDesync& error) {
            EXPECT_STREQ(error.what(), "StreamDesync");
        }
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(in.Position(), 4u) << "nothing beyond the code is read";
    }
}

TEST(ProtocolErrors, UnknownColourCorrectionType) {
    // 0x27 is 39, the code of ColourOptions; the next word is type 3, one above the highest
    // accepted. The last four bytes are there to stay unread, so the position ends at 4 + 4 = 8.
    const Bytes stream = MakeBytes({0x27, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0});
    MemoryInput in(stream);
    std::shared_ptr<Subclassable> object;
    try {
        Subclassable_Detail::serialize(in, object);
        ADD_FAILURE() << "read an object";
    } catch (const StreamDesync& error) {
        EXPECT_STREQ(error.what(), "Invalid colour correction type");
    }
    EXPECT_EQ(in.Position(), 8u) << "fails right after the type";

    // The writer refuses a bad type as well, so it cannot produce a stream its own reader rejects.
    ColourOptions bad;
    bad.correctionType = 5;
    EXPECT_THROW(WriteObject(bad), StreamDesync);
}

TEST(ProtocolErrors, LyingCountsInsideAMesh) {
    const Bytes meshHead = MakeBytes({1, 0, 0, 0, 9, 0, 0, 0});
    struct Case {
        const char* name;
        Bytes stream;
    };
    const Case cases[] = {
        // 2^40 points announced, two delivered.
        {"points", Concat(Concat(meshHead, MakeBytes({0, 0, 0, 0, 0, 1, 0, 0})), Repeat(0, 24))},
        // No points, no normals, no colours, then 2^40 UV channels.
        {"uv channels", Concat(Concat(meshHead, Repeat(0, 24)),
                               Concat(MakeBytes({0, 0, 0, 0, 0, 1, 0, 0}), Repeat(0, 24)))},
    };
    for (const Case& c : cases) {
        AllocationProbe probe;
        MemoryInput in(c.stream);
        std::shared_ptr<Subclassable> object;
        EXPECT_THROW(Subclassable_Detail::serialize(in, object), VorelIOException) << c.name;
        // The largest single request must be bounded by the chunk size and not by the announced
        // count.
        EXPECT_LE(probe.LargestRequest(), 2 * ReadChunkBytes) << c.name;
    }

    // A count of 2^64 - 1 is beyond what a vector can ever hold, so it ends in std::length_error
    // instead of the stream's own exception.
    const Bytes allOnes = Concat(Concat(meshHead, Repeat(0xFF, 8)), Repeat(0, 8));
    MemoryInput in(allOnes);
    std::shared_ptr<Subclassable> object;
    EXPECT_THROW(Subclassable_Detail::serialize(in, object), std::length_error);
}
