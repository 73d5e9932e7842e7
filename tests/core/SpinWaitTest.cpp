#include "core/SpinWait.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The condition turns true on its readyAt-th look, or never. A spinner must stop looking once it
// holds, and answer false only when it never held within the budget. Every look comes before the
// first clock read (32 of them), so no case depends on the machine's load.
TEST(SpinWait, AnswersWhetherTheConditionHeldAndStopsLookingOnceItDoes) {
    struct Case {
        const char* name;
        std::optional<int> readyAt;
    };
    const Case cases[] = {{"ready at once", 1}, {"ready on the fifth look", 5},
                          {"ready on the last look before the clock", 32}, {"never", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int looks = 0;
        const bool held =
            Vorel::SpinWait::SpinUntil([&] { return c.readyAt && ++looks >= *c.readyAt; });
        EXPECT_EQ(held, c.readyAt.has_value());
        if (c.readyAt) {
            EXPECT_EQ(looks, *c.readyAt);
        }
    }
}

} // namespace
