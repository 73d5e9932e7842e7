/*
 * Tests the order in which SceneChangeQueue releases its objects, using strings as a small
 * notation. QueueOf pushes one object per letter of a string, with '!' for a cancel, and Drain
 * pops until the queue is empty and spells the result the same way. Each case is therefore one
 * string in and one string out. Named makes the objects and keeps a reference to each of them.
 */
#include "interface/SceneChangeQueue.h"

#include "interface/ProtocolObjects.h"
#include "interface/StreamErrors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
using Object = SceneChangeQueue::Object;

// Carries whatever code it is given, which lets a test push an object that no registered type
// stands for.
struct HandBuilt : Interface::Subclassable {
    explicit HandBuilt(std::int32_t code) : Subclassable(code) {}
};

// Objects named by a letter; '!' is a cancel.
struct Named {
    std::vector<Object> objects;
    std::string names;

    Object Make(char name) {
        // Both arms are converted to Object because the two shared_ptr types have no common type
        // for the conditional.
        Object object = name == '!' ? Object(std::make_shared<Interface::CancelRender>())
                                    : Object(std::make_shared<Interface::SetName>(0, std::string(1, name)));
        objects.push_back(object);
        return object;
    }
    static char NameOf(const Object& object) {
        if (object->subclass_code() == Interface::SubclassCode<Interface::CancelRender>)
            return '!';
        // The cast relies on Make creating only these two types: whatever is not a cancel is a
        // SetName with a one-letter name.
        return static_cast<const Interface::SetName&>(*object).name.at(0);
    }
};

SceneChangeQueue QueueOf(Named& named, const std::string& arrivals) {
    SceneChangeQueue queue;
    for (char c : arrivals)
        queue.Push(named.Make(c));
    return queue;
}

// Pops everything; returns what came out and, in brackets after each cancel, what it dropped.
std::string Drain(SceneChangeQueue& queue) {
    std::string out;
    while (queue.HasChanges()) {
        // A fresh list for each pop, so the brackets show only what this one object dropped.
        std::vector<Object> dropped;
        out += Named::NameOf(queue.Pop(&dropped));
        if (!dropped.empty()) {
            out += '[';
            for (const Object& object : dropped)
                out += Named::NameOf(object);
            out += ']';
        }
    }
    return out;
}

TEST(SceneChangeQueue, CancelsComeFirstAndDropOnlyWhatArrivedBeforeThem) {
    struct Case {
        const char* arrivals;
        const char* popped;
    };
    // In "a!b!c" the first cancel drops a, the second drops b, which arrived between them, and c
    // stays: "![a]![b]c". In "ab!!c" the first cancel has already taken a and b, so the second has
    // no brackets.
    const Case cases[] = {
        {"abc", "abc"},
        {"a!b", "![a]b"},
        {"!ab", "!ab"},
        {"ab!", "![ab]"},
        {"a!b!c", "![a]![b]c"},
        {"ab!!c", "![ab]!c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrivals);
        Named named;
        SceneChangeQueue queue = QueueOf(named, c.arrivals);
        EXPECT_EQ(Drain(queue), c.popped);
        EXPECT_FALSE(queue.HasChanges());
    }
}

TEST(SceneChangeQueue, TakingChangesKeepsBothOrdersAndWhereEachCancelArrived) {
    Named named;
    SceneChangeQueue working = QueueOf(named, "ab");
    SceneChangeQueue incoming = QueueOf(named, "c!d");
    EXPECT_EQ(&working.TakeChangesFrom(incoming), &working);
    EXPECT_FALSE(incoming.HasChanges());
    EXPECT_TRUE(working.HasUrgentChanges());
    // In its own queue the cancel had only c before it. After the move a and b come first, so it
    // must drop three objects, while d still survives.
    EXPECT_EQ(Drain(working), "![abc]d") << "the cancel arrived after a, b and c";

    SceneChangeQueue empty;
    SceneChangeQueue kept = QueueOf(named, "xy");
    kept.TakeChangesFrom(empty);
    EXPECT_EQ(Drain(kept), "xy") << "taking from an empty queue changes nothing";
}

TEST(SceneChangeQueue, CodesOutsideTheListAreRefusedAndTheQueueKept) {
    struct Case {
        std::int32_t code;
        const char* message;
    };
    // The text for code 0 has parentheses after apply and the text for the other codes has none;
    // both are compared exactly.
    const Case cases[] = {{0, "Subclassable::apply() called on invalid Subclassable"},
                          {63, "Subclassable::apply called on invalid Subclassable"},
                          {-1, "Subclassable::apply called on invalid Subclassable"}};
    Named named;
    SceneChangeQueue queue = QueueOf(named, "a!");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        try {
            queue.Push(std::make_shared<HandBuilt>(c.code));
            ADD_FAILURE() << "accepted";
        } catch (const Interface::StreamDesync& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // Three refused pushes must leave the earlier a and its cancel as they were.
    EXPECT_EQ(Drain(queue), "![a]");
}

TEST(SceneChangeQueue, ClearingReleasesEveryObject) {
    Named named;
    SceneChangeQueue queue = QueueOf(named, "a!b");
    std::vector<std::weak_ptr<Interface::Subclassable>> watched(named.objects.begin(),
                                                                named.objects.end());
    // The fixture's own references have to go first. Otherwise they would keep the objects alive
    // and no weak pointer could expire.
    named.objects.clear();
    queue.Clear();
    EXPECT_FALSE(queue.HasChanges());
    for (const auto& object : watched)
        EXPECT_TRUE(object.expired());
}

} // namespace
