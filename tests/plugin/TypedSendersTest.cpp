/*
 * Calls the typed senders of VorelInterface on a sink that serialises the object it is given, then
 * checks the raw bytes or the objects read back from them. A call runs from the sender through
 * Accept into WriteProtocolObject and a memory buffer, which Only decodes again while checking for
 * one object, one Accept and no PostChanges. Bytes and counters add up over calls, so a sink
 * serves a single send. The last test uses a sink that throws instead, to follow the command's
 * lifetime.
 */
#include "interface/MemoryInput.h"
#include "interface/MemoryOutput.h"
#include "interface/ProtocolObjects.h"
#include "interface/VorelInterface.h"
#include "plugin/WriteProtocolObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
using namespace Vorel::Interface;

// Writes what it accepts, as the plug-in's remote interface does, and counts the calls.
class WritingSink : public VorelInterface {
public:
    // Counts before writing, so a call whose write throws is counted as well.
    void Accept(std::shared_ptr<Subclassable> object) override {
        ++accepted;
        WriteProtocolObject(output, object);
    }
    void PostChanges() override { ++posted; }

    // Reads every written object back with the renderer's reader.
    std::vector<std::shared_ptr<Subclassable>> ReadBack() const {
        MemoryInput input(output.Bytes());
        std::vector<std::shared_ptr<Subclassable>> objects;
        // Reads until nothing is left, so stray bytes after an object are taken as the start of
        // another one and cannot pass unnoticed.
        while (input.Remaining() > 0) {
            std::shared_ptr<Subclassable> object;
            Subclassable_Detail::serialize(input, object);
            objects.push_back(object);
        }
        return objects;
    }

    MemoryOutput output;
    int accepted = 0;
    int posted = 0;
};

// The one object the sink holds, read back as T; an empty T when anything else was written.
template <class T> std::shared_ptr<T> Only(const WritingSink& sink) {
    const std::vector<std::shared_ptr<Subclassable>> objects = sink.ReadBack();
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_EQ(sink.accepted, 1);
    EXPECT_EQ(sink.posted, 0) << "a sender never posts";
    // The cast gives null for an object of another type, which the check below reports.
    auto typed = objects.empty() ? nullptr : std::dynamic_pointer_cast<T>(objects.front());
    EXPECT_NE(typed, nullptr);
    // The ASSERT macros cannot be used in a function that returns a value, so the test goes on;
    // the empty T lets callers dereference the result after a failure.
    return typed ? typed : std::make_shared<T>();
}

// The four bytes of a word as they stand in the stream, lowest first: 21 gives 21, 0, 0, 0 and
// 65536 gives 0, 0, 1, 0.
std::vector<std::uint8_t> Word(std::uint32_t value) {
    return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
            std::uint8_t(value >> 24)};
}

TEST(TypedSenders, SetParentPutsTheParentFirst) {
    WritingSink sink;
    sink.SetParent(10, 20);
    const auto command = Only<SetParent>(sink);
    EXPECT_EQ(command->parentId, 10u);
    EXPECT_EQ(command->childId, 20u);
    // The command's code, then parent and child: twelve bytes. The raw comparison is needed
    // because a writer and a reader that both swapped the ids would still agree with each other.
    std::vector<std::uint8_t> expected = Word(21);
    for (std::uint32_t word : {10u, 20u})
        for (std::uint8_t byte : Word(word))
            expected.push_back(byte);
    EXPECT_EQ(sink.output.Bytes(), expected);
}

TEST(TypedSenders, CommandsWithoutFieldsWriteTheirCodeAlone) {
    struct Case {
        const char* name;
        // A pointer to member lets one loop call the three senders; they share this signature.
        void (VorelInterface::*send)();
        std::uint32_t code;
    };
    const Case cases[] = {{"End", &VorelInterface::End, 33},
                          {"CancelRender", &VorelInterface::CancelRender, 44},
                          {"ClearScene", &VorelInterface::ClearScene, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritingSink sink;
        (sink.*c.send)();
        // Four bytes and nothing after them: a command without fields ends with its code.
        EXPECT_EQ(sink.output.Bytes(), Word(c.code));
        EXPECT_EQ(sink.accepted, 1);
    }
}

TEST(TypedSenders, IdCommands) {
    WritingSink progress, deletion, camera;
    // 4294967295 is the largest 32-bit value, and 65536 would become 0 if cut to 16 bits, so a
    // narrower field on the way would show.
    progress.UpdateProgress(4294967295u);
    deletion.DeleteNode(65536);
    camera.SetActiveCamera(7);
    EXPECT_EQ(Only<UpdateProgress>(progress)->progress, 4294967295u);
    EXPECT_EQ(Only<DeleteNode>(deletion)->nodeId, 65536u);
    EXPECT_EQ(Only<SetActiveCamera>(camera)->cameraId, 7u);
}

TEST(TypedSenders, StringsAreCopied) {
    WritingSink finalTimer, firstTimer, name;
    std::string label = "FinalImageTime (/tmp/a.png)";
    finalTimer.StartFinalImageTimer(label);
    // Changed between two sends: the first sink must keep the old text and the second must get the
    // new one.
    label = "changed";
    firstTimer.StartFirstImageTimer(label);
    std::string nodeName = "Café";
    name.SetName(12, nodeName);
    nodeName.clear();
    EXPECT_EQ(Only<StartFinalImageTimer>(finalTimer)->label, "FinalImageTime (/tmp/a.png)");
    EXPECT_EQ(Only<StartFirstImageTimer>(firstTimer)->label, "changed");
    EXPECT_EQ(Only<SetName>(name)->nodeId, 12u);
    EXPECT_EQ(Only<SetName>(name)->name, "Café");
}

TEST(TypedSenders, SaveCurrentImageAsSendsElementZeroAndNoFlags) {
    WritingSink sink;
    sink.SaveCurrentImageAs(L"/tmp/image \u00e9.exr");
    const auto command = Only<SaveImageAs>(sink);
    EXPECT_EQ(command->path, L"/tmp/image \u00e9.exr");
    EXPECT_EQ(command->element, 0u);
    EXPECT_FALSE(command->exitAfterSave);
    EXPECT_FALSE(command->continueRendering);
}

TEST(TypedSenders, SetTransformCopiesTheTwelveValues) {
    // Twelve different values, so a swapped row or column cannot compare equal.
    const Matrix transform(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    WritingSink sink;
    sink.SetTransform(3, transform);
    const auto command = Only<SetTransform>(sink);
    EXPECT_EQ(command->nodeId, 3u);
    EXPECT_EQ(command->transform, transform);
    // Code, node id and twelve floats: 4 + 4 + 48 = 56 bytes.
    EXPECT_EQ(sink.output.Bytes().size(), 4u + 4u + 12u * 4u);
}

TEST(TypedSenders, AnExceptionFromAcceptReachesTheCaller) {
    class FailingSink : public VorelInterface {
    public:
        void Accept(std::shared_ptr<Subclassable> object) override {
            // A weak pointer watches the command without keeping it alive. It is set before the
            // throw, so it has something to observe.
            held = object;
            throw VorelIOException();
        }
        void PostChanges() override {}
        std::weak_ptr<Subclassable> held;
    } sink;
    EXPECT_THROW(sink.SetName(1, "x"), VorelIOException);
    // Unwinding has destroyed the parameter and the sender's own pointer by now; an object still
    // alive would mean that another owner had kept it.
    EXPECT_TRUE(sink.held.expired()) << "the command is released";
}

} // namespace
