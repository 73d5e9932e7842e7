/*
 * Runs each variable through set, optional second set, restore and scope end, and compares the
 * real environment with its starting state after each undo. An outer guard creates that starting
 * state, and the ScopedEnvironment under test works inside it.
 */
#include "ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::string> Read(const char* name) {
    // Copies the text, since later setenv or unsetenv calls may invalidate the pointer from
    // getenv.
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Every fixture that points the product folders elsewhere relies on getting the real ones back:
// a variable that was absent is absent again, and one set twice ends as it began.
TEST(ScopedEnvironment, PutsEveryVariableBackAsItWas) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::optional<std::string> first;
        bool isSetTwice;
        std::optional<std::string> second;
    };
    const Case cases[] = {
        {"KORVANE_TEST_ABSENT_SET", std::nullopt, "a", false, std::nullopt},
        {"KORVANE_TEST_ABSENT_TWICE", std::nullopt, "a", true, "b"},
        {"KORVANE_TEST_PRESENT_REMOVED", "old", std::nullopt, false, std::nullopt},
        {"KORVANE_TEST_PRESENT_TWICE", "old", "a", true, "b"},
        {"KORVANE_TEST_PRESENT_SET_THEN_REMOVED", "old", "a", true, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KorvaneTest::ScopedEnvironmentVariable outer(c.name, c.before);
        {
            KorvaneTest::ScopedEnvironment environment;
            environment.Set(c.name, c.first);
            EXPECT_EQ(Read(c.name), c.first);
            if (c.isSetTwice) {
                environment.Set(c.name, c.second);
                EXPECT_EQ(Read(c.name), c.second);
            }
            // With old, a, b, undoing the second Set brings back a, and undoing the first brings
            // back old; the opposite order would end at a.
            environment.Restore();
            EXPECT_EQ(Read(c.name), c.before) << "after Restore";
            // Gives the destructor something to undo, as Restore has emptied the list.
            environment.Set(c.name, c.first);
        }
        EXPECT_EQ(Read(c.name), c.before) << "at the end of the scope";
    }
    // The outer guards are gone too, so names absent before the test must be absent again.
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.name), std::nullopt) << c.name;
}

} // namespace
