#include "render/SampleStore.h"

#include "ResidentPages.h"

#include <gtest/gtest.h>

#include <cmath>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace Vorel;
using KorvaneTest::IsResident;
using KorvaneTest::SmallPagesOnly;

StoredSample Numbered(std::size_t i) {
    StoredSample sample;
    sample.position = Point2(float(i), 0.5f);
    sample.colour = Colour(float(i), 0, 0, 1);
    return sample;
}

ElementColours NumberedElements(std::size_t i) {
    ElementColours colours(Colour(float(i), 0, 0, 1));
    colours.SetElement(Element(2), Colour(0, float(i), 0, 1));
    return colours;
}

// Samples cross chunk boundaries; every third has element colours. Removing some must keep the
// rest in order, each with its own element colours, and give back the chunks no longer needed.
TEST(SampleLog, KeepingSomeKeepsTheirOrderAndElementColoursAcrossChunks) {
    constexpr std::size_t Count = 3 * SampleLog::ChunkSize + 17;
    SampleLog log;
    for (std::size_t i = 0; i < Count; ++i) {
        const ElementColours elements = NumberedElements(i);
        log.Append(Numbered(i), i % 3 == 0 ? &elements : nullptr);
    }
    ASSERT_EQ(log.Size(), Count);
    const std::uint64_t bytesBefore = log.GetBytes();
    EXPECT_EQ(log.ColourOf(6, Element(2)).g, 6.0f) << "a sample's own element colours";
    EXPECT_EQ(log.ColourOf(7, Element(2)).r, 7.0f) << "a beauty sample's colour for any element";

    // Keep one in four, and the very last.
    log.KeepIf([](std::size_t i) { return i % 4 == 1 || i == Count - 1; });
    std::size_t expected = 1;
    for (std::size_t k = 0; k < log.Size(); ++k, expected += 4) {
        if (expected >= Count)
            expected = Count - 1;
        SCOPED_TRACE(expected);
        ASSERT_EQ(log[k].position.x, float(expected));
        ASSERT_EQ(log[k].HasElementColours(), expected % 3 == 0);
        if (log[k].HasElementColours()) {
            ASSERT_EQ(log.ElementsAt(k).CreateColour(Element(2)).g, float(expected));
        }
    }
    EXPECT_EQ(log.Size(), (Count + 2) / 4 + 1);
    EXPECT_LT(log.GetBytes(), bytesBefore / 2);

    log.Clear();
    EXPECT_EQ(log.Size(), 0u);
    EXPECT_EQ(log.GetBytes(), 0u);
}

// A melt's mark holds while the log only grows, and only for the terms it was made under:
// removing samples, clearing or melting under other terms must fold the log's pixels again.
TEST(SampleLog, AMeltIsRememberedOnlyWhileTheLogOnlyGrows) {
    const MeltTerms terms{3, 7, 0};
    struct Case {
        const char* name;
        void (*change)(SampleLog&);
        MeltTerms asked;
        std::optional<std::size_t> melted;
    };
    const Case cases[] = {
        {"nothing since", [](SampleLog&) {}, terms, 5},
        {"appended", [](SampleLog& log) { log.Append(Numbered(9), nullptr); }, terms, 5},
        {"extended", [](SampleLog& log) { log.Extend(4, false); }, terms, 5},
        {"kept some", [](SampleLog& log) { log.KeepIf([](std::size_t i) { return i < 5; }); },
         terms, std::nullopt},
        {"cleared", [](SampleLog& log) { log.Clear(); }, terms, std::nullopt},
        {"forgotten", [](SampleLog& log) { log.ForgetMelt(); }, terms, std::nullopt},
        {"moved", [](SampleLog& log) { log = SampleLog(std::move(log)); }, terms, 5},
        {"other keep", [](SampleLog&) {}, MeltTerms{2, 7, 0}, std::nullopt},
        {"other settings", [](SampleLog&) {}, MeltTerms{3, 8, 0}, std::nullopt},
        {"other element", [](SampleLog&) {}, MeltTerms{3, 7, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleLog log;
        for (std::size_t i = 0; i < 5; ++i)
            log.Append(Numbered(i), nullptr);
        log.SetMelted(terms);
        c.change(log);
        EXPECT_EQ(log.MeltedSize(c.asked), c.melted);
    }
}

TEST(SampleStore, BandsOfRowsAndPixelsOfPositions) {
    SampleStore store;
    store.Reset(10, 17);
    EXPECT_EQ(store.BandCount(), (17 + SampleStore::BandRows - 1) / SampleStore::BandRows);
    EXPECT_EQ(store.BandOf(16), store.BandCount() - 1);
    // The top row is the highest v.
    EXPECT_EQ(store.PixelIndexOf(Point2(0.05f, 0.99f)), 0u);
    EXPECT_EQ(store.PixelIndexOf(Point2(0.95f, 0.01f)), 16u * 10u + 9u);
    // A position's band, found from its row alone, is its pixel's band, on either side of every
    // row's edge and at the image's.
    for (unsigned row = 0; row <= 17; ++row) {
        const float edge = float(row) / 17.0f;
        for (const float v : {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 1.0f)}) {
            if (!(v >= 0.0f && v < 1.0f))
                continue;
            const Point2 position(0.5f, v);
            EXPECT_EQ(store.BandOfPosition(position),
                      store.BandOf(store.PixelIndexOf(position) / store.GetWidth()))
                << "v = " << v;
        }
    }
    store.Band(1).Append(Numbered(1), nullptr);
    store.Band(0).Append(Numbered(2), nullptr);
    EXPECT_EQ(store.Size(), 2u);
    store.Clear();
    EXPECT_EQ(store.Size(), 0u);
    EXPECT_EQ(store.GetBytes(), 0u);
}

#ifdef MADV_POPULATE_WRITE
// A band with room left in its chunk takes none for the samples that fit; one that overflows
// takes a chunk for every part of ChunkSize, and those are mapped before the band writes them.
TEST(SampleStore, MappingAheadMapsTheChunksTheBandsWillTake) {
    const SmallPagesOnly smallPages;
    SampleStore store;
    store.Reset(10, 2 * SampleStore::BandRows);
    for (std::size_t i = 0; i < 100; ++i)
        store.Band(0).Append(Numbered(i), nullptr);
    const std::size_t overflowing = 20 * SampleLog::ChunkSize + 1;
    store.MapAhead({SampleLog::ChunkSize - 100, overflowing});

    SampleLog& band = store.Band(1);
    band.Extend(overflowing, false);
    for (std::size_t chunk = 0; chunk * SampleLog::ChunkSize < overflowing; ++chunk) {
        const std::size_t first = chunk * SampleLog::ChunkSize;
        const std::size_t count = std::min(SampleLog::ChunkSize, overflowing - first);
        EXPECT_TRUE(IsResident(&band[first], count * sizeof(StoredSample))) << "chunk " << chunk;
    }
}

#endif

// An empty store on a fresh pool names, for the rows asked, one chunk per band they touch: the
// very chunks those bands' logs take first, so mapping them maps the logs' first writes. A store
// that holds samples, or whose pool has a spare chunk for every band, names none.
TEST(SampleStore, AnEmptyStoresFirstChunksAreThoseItsBandsTakeFirst) {
    const SmallPagesOnly smallPages;
    constexpr std::uint64_t Rows = 5 * SampleStore::BandRows + 3;
    struct Case {
        const char* name;
        std::uint64_t firstRow, endRow;
        std::size_t firstBand, bands;
    };
    const Case cases[] = {{"every row", 0, Rows, 0, 6},
                          {"rows inside one band", 9, 12, 1, 1},
                          {"rows across two bands' edges", 7, 17, 0, 3},
                          {"rows past the image", 4 * SampleStore::BandRows, Rows + 50, 4, 2},
                          {"no rows", 12, 12, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleStore store;
        store.Reset(10, Rows);
        const std::vector<MemorySpan> spans = store.FreshFirstChunks(c.firstRow, c.endRow);
        std::size_t bytes = 0;
        for (const MemorySpan& span : spans)
            bytes += span.bytes;
        EXPECT_EQ(bytes, c.bands * SampleLog::ChunkBytes);
        for (std::size_t k = 0; k < c.bands; ++k) {
            SampleLog& log = store.Band(c.firstBand + k);
            log.Append(Numbered(k), nullptr);
            const auto* const at = reinterpret_cast<const char*>(&log[0]);
            const bool named = std::any_of(spans.begin(), spans.end(), [&](const MemorySpan& s) {
                return at >= static_cast<const char*>(s.data) &&
                       at + SampleLog::ChunkBytes <= static_cast<const char*>(s.data) + s.bytes;
            });
            EXPECT_TRUE(named) << "band " << c.firstBand + k;
        }
        if (c.bands > 0) {
            EXPECT_TRUE(store.FreshFirstChunks(0, Rows).empty()) << "a store with samples";
            store.Clear();
            EXPECT_TRUE(store.FreshFirstChunks(c.firstRow, c.endRow).empty())
                << "spare chunks for every band";
        }
    }
}

} // namespace
