#include "render/Grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using namespace Vorel;

// Value-initialised to something other than zero bytes, so a cell left as it was shows.
struct Cell {
    std::int32_t tag = 7;
    float weight = 2.5f;
};

// A reset that keeps the storage sets every cell, whichever part of the old cells the new size
// reuses: large grids are set in slices on the worker team, small ones on the calling thread.
// A reset to a given value sets that value everywhere, in kept storage or fresh.
TEST(Grid, ResetSetsEveryCell) {
    struct Case {
        const char* name;
        std::uint64_t fromWidth, fromHeight, toWidth, toHeight;
    };
    const Case cases[] = {{"large, same size", 640, 480, 640, 480},
                          {"large, fewer cells", 720, 405, 512, 512},
                          {"large, new shape, same count", 600, 512, 512, 600},
                          {"large, more cells than before", 512, 512, 600, 480},
                          {"small, fewer cells", 20, 10, 7, 9},
                          {"small, more cells than before", 8, 8, 10, 9},
                          {"to nothing", 300, 300, 0, 5},
                          {"one cell", 300, 300, 1, 1}};
    const Cell given{-3, 0.25f};
    for (const Case& c : cases) {
        for (const bool toGiven : {false, true}) {
            for (const bool keeps : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (toGiven ? ", to a given value" : "") +
                             (keeps ? "" : ", fresh storage"));
                Grid<Cell> grid(c.fromWidth, c.fromHeight);
                // Room for the larger size first, so that the reset below keeps the storage;
                // or none at all, so that it takes new storage.
                if (keeps)
                    grid.data.reserve(
                        std::max(c.fromWidth * c.fromHeight, c.toWidth * c.toHeight));
                else
                    grid.data.clear(), grid.data.shrink_to_fit();
                for (Cell& cell : grid.data)
                    cell = Cell{-1, -1.0f};
                const Cell* storage = grid.data.data();
                if (keeps) {
                    ASSERT_TRUE(grid.KeepsStorageAt(c.toWidth, c.toHeight));
                }

                if (toGiven)
                    grid.Reset(c.toWidth, c.toHeight, given);
                else
                    grid.Reset(c.toWidth, c.toHeight);

                if (keeps) {
                    EXPECT_EQ(grid.data.data(), storage);
                }
                EXPECT_EQ(grid.width, c.toWidth);
                EXPECT_EQ(grid.height, c.toHeight);
                ASSERT_EQ(grid.data.size(), c.toWidth * c.toHeight);
                const Cell expected = toGiven ? given : Cell{};
                std::uint64_t stale = 0;
                for (const Cell& cell : grid.data)
                    stale += cell.tag != expected.tag || cell.weight != expected.weight;
                EXPECT_EQ(stale, 0u);
            }
        }
    }
}

} // namespace
