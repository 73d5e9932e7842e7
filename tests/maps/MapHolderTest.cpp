#include "maps/MapHolder.h"

#include "../scene/LogCapture.h"
#include "TestMaps.h"
#include "interface/Maps.h"
#include "maps/CompositeMap.h"
#include "maps/ConstantMap.h"
#include "maps/ExponentialMap.h"
#include "maps/MaskMap.h"
#include "maps/MixMap.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using namespace Vorel;
using KorvaneTest::RecordingHolder;

ConstantMap* NewConstant(std::uint32_t id, const Colour& colour) {
    Interface::Maps::Constant protocol;
    protocol.id = id;
    protocol.colour = colour;
    return new ConstantMap(protocol, SceneNodeMap());
}

MixMap* NewMix(std::uint32_t id, float amount) {
    Interface::Maps::Mix protocol;
    protocol.id = id;
    protocol.amount = amount;
    return new MixMap(protocol, SceneNodeMap());
}

MaskMap* NewMask(std::uint32_t id) {
    Interface::Maps::Mask protocol;
    protocol.id = id;
    return new MaskMap(protocol, SceneNodeMap());
}

// Sends the constant again under its id with another colour, as the applier would.
SceneChangeInvalidation Recolour(ConstantMap* map, const Colour& colour) {
    SceneNodeRef<ConstantMap> replacement(NewConstant(map->GetID(), colour));
    return map->ReplaceNodeWith(replacement.get());
}

TEST(MapHolder, SetMapCases) {
    SceneNodeRef<ConstantMap> red(NewConstant(5, Colour(1, 0, 0, 1)));
    SceneNodeRef<ConstantMap> blue(NewConstant(6, Colour(0, 0, 1, 1)));
    RecordingHolder<2> holder;
    EXPECT_EQ(holder.NumberOfMaps(), 2u);
    EXPECT_EQ(holder.GetMap(0).map, nullptr) << "a fresh holder is empty";
    EXPECT_EQ(holder.GetMap(0).amount, 0.0f);

    EXPECT_TRUE(holder.SetMap(1, {red.get(), 0.5f}).RequiresFullRetrace());
    EXPECT_EQ(holder.changedSlots, std::vector<unsigned>{1});

    holder.changedSlots.clear();
    EXPECT_TRUE(holder.SetMap(1, {red.get(), 0.5f}).HasNoChanges()) << "the same map and amount";
    EXPECT_TRUE(holder.changedSlots.empty()) << "no handler for nothing new";

    EXPECT_TRUE(holder.SetMap(1, {red.get(), 0.75f}).RequiresFullRetrace()) << "a new amount";
    EXPECT_EQ(holder.changedSlots, std::vector<unsigned>{1});
    EXPECT_EQ(holder.GetMap(1).amount, 0.75f);
    holder.changedSlots.clear();
    Recolour(red.get(), Colour(1, 1, 0, 1));
    EXPECT_EQ(holder.changedSlots, std::vector<unsigned>{1}) << "one connection, kept";

    const float nan = std::numeric_limits<float>::quiet_NaN();
    holder.changedSlots.clear();
    holder.SetMap(1, {red.get(), nan});
    holder.SetMap(1, {red.get(), nan});
    EXPECT_EQ(holder.changedSlots.size(), 2u) << "a NaN amount is stored anew each time";

    holder.changedSlots.clear();
    EXPECT_TRUE(holder.SetMap(1, {nullptr, 0.25f}).RequiresFullRetrace());
    EXPECT_EQ(holder.GetMap(1).map, nullptr);
    EXPECT_EQ(holder.GetMap(1).amount, 0.25f);
    EXPECT_EQ(holder.changedSlots, std::vector<unsigned>{1});
    holder.changedSlots.clear();
    Recolour(red.get(), Colour(0, 1, 0, 1));
    EXPECT_TRUE(holder.changedSlots.empty()) << "an emptied slot no longer listens";

    holder.SetMap(0, {red.get(), 1});
    holder.SetMap(0, {blue.get(), 1});
    holder.changedSlots.clear();
    Recolour(red.get(), Colour(0, 0, 0, 1));
    EXPECT_TRUE(holder.changedSlots.empty()) << "the slot listens to its new map only";
    Recolour(blue.get(), Colour(0, 0, 0, 1));
    EXPECT_EQ(holder.changedSlots, std::vector<unsigned>{0});
}

TEST(MapHolder, AnIndexPastTheLastSlotThrowsBeforeAnythingChanges) {
    SceneNodeRef<ConstantMap> red(NewConstant(5, Colour(1, 0, 0, 1)));
    RecordingHolder<3> holder;
    for (unsigned index : {3u, 4u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        try {
            holder.SetMap(index, {red.get(), 1});
            ADD_FAILURE() << "SetMap did not throw";
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(std::string(error.what()), "array<>: index out of range");
        }
        EXPECT_THROW(holder.GetMap(index), std::out_of_range);
    }
    EXPECT_TRUE(holder.changedSlots.empty());
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(holder.GetMap(i).map, nullptr);
}

TEST(MapHolder, AChangeReportsWhatItsHoldersAnswer) {
    SceneNodeRef<ConstantMap> shared(NewConstant(5, Colour(1, 0, 0, 1)));
    EXPECT_TRUE(Recolour(shared.get(), Colour(0, 1, 0, 1)).HasNoChanges()) << "held by no one";

    RecordingHolder<2> retraces(FullRetrace);
    RecordingHolder<2> updatesGI(GIUpdate);
    retraces.SetMap(0, {shared.get(), 1});
    updatesGI.SetMap(1, {shared.get(), 1});
    const SceneChangeInvalidation both = Recolour(shared.get(), Colour(0, 0, 1, 1));
    EXPECT_TRUE(both.RequiresFullRetrace());
    EXPECT_TRUE(both.RequiresGIUpdate());
    EXPECT_TRUE(Recolour(shared.get(), Colour(0, 0, 1, 1)).HasNoChanges())
        << "an equal map changes nothing";
    EXPECT_EQ(retraces.changedSlots.size(), 2u) << "the SetMap and the one real change";

    // SetMap on a map that nobody holds changes its slot, and nobody needs to know.
    SceneNodeRef<MixMap> unheld(NewMix(7, 0.5f));
    EXPECT_TRUE(unheld->SetMap(0, {shared.get(), 1}).HasNoChanges());
    EXPECT_EQ(unheld->GetMap(0).map, shared.get());
}

TEST(MapHolder, AChangeClimbsTheChainOfMaps) {
    SceneNodeRef<ConstantMap> leaf(NewConstant(5, Colour(1, 0, 0, 1)));
    SceneNodeRef<MaskMap> mask(NewMask(6));
    SceneNodeRef<MixMap> mix(NewMix(7, 0.5f));
    RecordingHolder<1> material(GIUpdate);
    mask->SetMap(0, {leaf.get(), 1});
    mix->SetMap(0, {mask.get(), 1});
    material.SetMap(0, {mix.get(), 1});
    material.changedSlots.clear();

    EXPECT_TRUE(Recolour(leaf.get(), Colour(0, 1, 0, 1)).RequiresGIUpdate());
    EXPECT_EQ(material.changedSlots, std::vector<unsigned>{0});
    EXPECT_TRUE(mask->SetMap(1, {leaf.get(), 1}).RequiresGIUpdate())
        << "a slot edit of a held map reaches its users";
}

// The scene re-points every reference when a map of another kind arrives under the id.
TEST(MapHolder, ASlotFollowsAMapOfAnotherKindInItsPlace) {
    SceneNodeMap nodes;
    nodes[5] = SceneNodeRef<SceneNode>(NewConstant(5, Colour(1, 0, 0, 1)));
    RecordingHolder<2> holder(GIUpdate);
    holder.SetMap(1, {static_cast<ColourMap2D*>(nodes[5].get()), 0.5f});
    holder.changedSlots.clear();

    SceneNodeRef<MixMap> mix(NewMix(5, 0.25f));
    const SceneChangeInvalidation result =
        Globals::GetScene()->ReplaceNode(nodes[5].get(), mix.get());
    EXPECT_TRUE(result.RequiresFullRetrace()) << "another kind always shows";
    EXPECT_EQ(nodes[5].get(), mix.get());
    EXPECT_EQ(holder.GetMap(1).map, mix.get());
    EXPECT_EQ(holder.GetMap(1).amount, 0.5f);

    SceneNodeRef<MixMap> edited(NewMix(5, 0.75f));
    EXPECT_TRUE(mix->ReplaceNodeWith(edited.get()).RequiresGIUpdate())
        << "a later edit of the new map still arrives";
    EXPECT_EQ(holder.changedSlots, std::vector<unsigned>{1});
}

TEST(MapHolder, ASlotWhoseMapIsReplacedByNothingDropsItsAmount) {
    auto* map = NewConstant(5, Colour(1, 0, 0, 1));
    SceneNodeRef<ColourMap2D> entry(map);
    RecordingHolder<2> holder;
    holder.SetMap(0, {map, 0.5f});
    EXPECT_TRUE(map->ReplaceNodeWith(nullptr).RequiresFullRetrace()); // map is gone after this
    EXPECT_EQ(entry.get(), nullptr);
    EXPECT_EQ(holder.GetMap(0).map, nullptr);
    EXPECT_EQ(holder.GetMap(0).amount, 0.0f);
}

TEST(MapHolder, ASlotKeepsAMapDeletedFromTheScene) {
    SceneNodeMap nodes;
    nodes[5] = SceneNodeRef<SceneNode>(NewConstant(5, Colour(0.25f, 0.5f, 1, 1)));
    SceneNodeRef<MixMap> mix(NewMix(6, 1));
    mix->SetMap(1, {static_cast<ColourMap2D*>(nodes[5].get()), 1});
    nodes[5]->RemoveFromScene(nodes);
    EXPECT_EQ(nodes.count(5), 0u);
    const Colour c = (*mix)(SimpleShadingContext(UVWParameter()));
    EXPECT_EQ(c.b, 1.0f) << "still evaluated through the slot";
}

TEST(MapHolder, ACycleOfSlotsIsRefused) {
    KorvaneTest::LogCapture log;
    SceneNodeRef<MixMap> a(NewMix(6, 0.5f));
    SceneNodeRef<MixMap> b(NewMix(7, 0.5f));
    SceneNodeRef<MaskMap> c(NewMask(8));
    SceneNodeRef<ConstantMap> leaf(NewConstant(9, Colour(1, 1, 1, 1)));

    EXPECT_TRUE(a->SetMap(0, {a.get(), 1}).HasNoChanges()) << "a map holding itself";
    EXPECT_EQ(a->GetMap(0).map, nullptr);

    a->SetMap(1, {b.get(), 1});
    b->SetMap(2, {c.get(), 1});
    EXPECT_TRUE(c->SetMap(0, {a.get(), 1}).HasNoChanges()) << "a ring of three";
    EXPECT_EQ(c->GetMap(0).map, nullptr);
    EXPECT_TRUE(b->SetMap(0, {a.get(), 0.5f}).HasNoChanges()) << "a ring of two";
    EXPECT_EQ(log.CountOf("SetMap refused"), 3);

    // Two paths to one map are no cycle.
    c->SetMap(0, {leaf.get(), 1});
    b->SetMap(0, {leaf.get(), 1});
    a->SetMap(0, {leaf.get(), 1});
    EXPECT_EQ(a->GetMap(0).map, leaf.get());
    EXPECT_EQ(log.CountOf("SetMap refused"), 3);
    // Evaluating and editing the shared leaf ends.
    (*a)(SimpleShadingContext(UVWParameter()));
    Recolour(leaf.get(), Colour(0, 0, 0, 1));
}

// Opaque white that counts its lookups.
class CountingMap final : public ColourMap2D {
public:
    Colour operator()(const ShadingContext&) const override {
        ++lookups;
        return Colour(1, 1, 1, 1);
    }
    mutable std::atomic<int> lookups{0};
};

// Sixteen opaque layers in normal mode, each of which evaluates its slot once per lookup.
CompositeMap* NewSixteenLayers(std::uint32_t id) {
    Interface::Maps::Composite protocol;
    protocol.id = id;
    protocol.layerModes.assign(16, 0);
    protocol.layerOpacities.assign(16, 100.0f);
    return new CompositeMap(protocol, SceneNodeMap());
}

void FillLayers(CompositeMap& holder, ColourMap2D* map) {
    for (unsigned layer = 0; layer < 16; ++layer)
        holder.SetMap(2 * layer, {map, 1});
}

TEST(MapHolder, ALookupCountsEveryEvaluationAlongEveryPath) {
    SceneNodeRef<CountingMap> leaf(new CountingMap());
    SceneNodeRef<CompositeMap> lower(NewSixteenLayers(6));
    SceneNodeRef<CompositeMap> upper(NewSixteenLayers(7));
    FillLayers(*lower, leaf.get());
    FillLayers(*upper, lower.get());
    (*upper)(SimpleShadingContext(UVWParameter()));
    EXPECT_EQ(leaf->lookups, 256);
    EXPECT_EQ(upper->GetLookupEvaluations(), 1u + 16u + 256u) << "itself, the layers, the leaves";
    EXPECT_EQ(lower->GetLookupEvaluations(), 17u);
    EXPECT_EQ(leaf->GetLookupEvaluations(), 1u);
}

// Sixteen layers each holding the level below multiply the work by sixteen a level: the change
// that would pass the limit is refused whether the levels are linked from the bottom or the top,
// and the one log line names the map whose lookups it would overload.
TEST(MapHolder, ASlotThatWouldMakeALookupTooMuchWorkIsRefused) {
    for (const bool fromTheTop : {false, true}) {
        SCOPED_TRACE(fromTheTop ? "linked from the top" : "linked from the bottom");
        SceneNodeRef<ConstantMap> leaf(NewConstant(5, Colour(1, 1, 1, 1)));
        SceneNodeRef<CompositeMap> bottom(NewSixteenLayers(10));
        SceneNodeRef<CompositeMap> middle(NewSixteenLayers(11));
        SceneNodeRef<CompositeMap> top(NewSixteenLayers(12));
        KorvaneTest::LogCapture log;
        CompositeMap* changed;
        ColourMap2D* given;
        unsigned accepted;
        std::uint32_t topCount;
        if (fromTheTop) {
            // Each leaf under the bottom level adds 1 + 16 + 256 lookups to the top's 273.
            FillLayers(*top, middle.get());
            FillLayers(*middle, bottom.get());
            changed = bottom.get();
            given = leaf.get();
            accepted = 14;
            topCount = 273 + 14 * 256;
        } else {
            FillLayers(*bottom, leaf.get());
            FillLayers(*middle, bottom.get());
            changed = top.get();
            given = middle.get();
            accepted = 15;
            topCount = 1 + 15 * 273;
        }
        for (unsigned layer = 0; layer < accepted; ++layer) {
            changed->SetMap(2 * layer, {given, 1});
            EXPECT_EQ(changed->GetMap(2 * layer).map, given);
        }
        ASSERT_EQ(log.CountOf("\n"), 0) << log.text;
        EXPECT_EQ(top->GetLookupEvaluations(), topCount);

        changed->SetMap(2 * accepted, {given, 1});
        EXPECT_EQ(changed->GetMap(2 * accepted).map, nullptr);
        EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
        EXPECT_EQ(log.CountOf("SetMap refused: SceneNode ID: 0x0000000" +
                              std::string(fromTheTop ? "a" : "c") + " cannot hold"),
                  1)
            << log.text;
        EXPECT_EQ(log.CountOf("one lookup of SceneNode ID: 0x0000000c would evaluate"), 1)
            << log.text;
        EXPECT_EQ(top->GetLookupEvaluations(), topCount) << "the counts stay as they were";
    }
}

// A chain of single-slot maps: a lookup of its top evaluates every map of it, so the link that
// would make it 4,097 long is refused, at either end.
TEST(MapHolder, AChainStopsAtTheLimitWhicheverEndGrows) {
    for (const bool fromTheTop : {false, true}) {
        SCOPED_TRACE(fromTheTop ? "linked from the top" : "linked from the bottom");
        std::vector<SceneNodeRef<ExponentialMap>> chain;
        Interface::Maps::Exponential protocol;
        for (std::uint32_t id = 0; id <= 4096; ++id) {
            protocol.id = 100 + id;
            chain.emplace_back(new ExponentialMap(protocol, SceneNodeMap()));
        }
        // From the bottom map i + 1 takes map i; from the top map i takes map i + 1.
        auto link = [&](std::size_t i) {
            if (fromTheTop)
                chain[i]->SetMap(0, {chain[i + 1].get(), 1});
            else
                chain[i + 1]->SetMap(0, {chain[i].get(), 1});
        };
        KorvaneTest::LogCapture log;
        for (std::size_t i = 0; i < 4095; ++i)
            link(i);
        ColourMap2D& top = fromTheTop ? *chain.front() : *chain[4095];
        EXPECT_EQ(top.GetLookupEvaluations(), 4096u);
        EXPECT_EQ(log.CountOf("\n"), 0) << log.text;
        link(4095);
        EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
        EXPECT_EQ(log.CountOf("would evaluate 4097 maps, more than 4096"), 1) << log.text;
        EXPECT_EQ(top.GetLookupEvaluations(), 4096u);
        EXPECT_EQ((fromTheTop ? chain[4095] : chain[4096])->GetMap(0).map, nullptr);
        // Emptied from the top, so that no map is released with a long chain below it.
        if (fromTheTop)
            for (auto& map : chain)
                map->SetMap(0, {nullptr, 0});
        else
            for (auto map = chain.rbegin(); map != chain.rend(); ++map)
                (*map)->SetMap(0, {nullptr, 0});
    }
}

std::vector<SceneNodeRef<ExponentialMap>> NewExponentials(std::size_t count) {
    std::vector<SceneNodeRef<ExponentialMap>> maps;
    Interface::Maps::Exponential protocol;
    for (std::size_t i = 0; i < count; ++i) {
        protocol.id = std::uint32_t(100 + i);
        maps.emplace_back(new ExponentialMap(protocol, SceneNodeMap()));
    }
    return maps;
}

// Each link of a chain built from the top changes every map above it, and each answers what
// its users answer. The users stay the same, so they hear of the chain once, not once a link.
TEST(MapHolder, AChainLinkedFromTheTopAsksItsUsersOnce) {
    KorvaneTest::LogCapture log;
    auto chain = NewExponentials(64);
    RecordingHolder<1> material(FullRetrace);
    material.SetMap(0, {chain[0].get(), 1});
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        const SceneChangeInvalidation answer = chain[i]->SetMap(0, {chain[i + 1].get(), 1});
        EXPECT_TRUE(answer.RequiresFullRetrace()) << "link " << i;
        EXPECT_FALSE(answer.RequiresGIUpdate()) << "link " << i;
    }
    EXPECT_EQ(material.changedSlots.size(), 2u) << "its own SetMap and the first link";
    for (const std::size_t i : {0, 1, 31, 62, 63})
        EXPECT_EQ(chain[i]->GetLookupEvaluations(), 64u - i) << "map " << i;
    EXPECT_TRUE(chain.back()->SetMap(0, {chain[0].get(), 1}).HasNoChanges());
    EXPECT_EQ(log.CountOf("that map holds it already"), 1) << log.text;

    // A user that joins halfway, or leaves, is heard from the next change on.
    RecordingHolder<1> light(GIUpdate);
    light.SetMap(0, {chain[40].get(), 1});
    const SceneChangeInvalidation both = chain[50]->SetMap(0, {chain[51].get(), 0.5f});
    EXPECT_TRUE(both.RequiresFullRetrace());
    EXPECT_TRUE(both.RequiresGIUpdate());
    EXPECT_EQ(light.changedSlots.size(), 2u);
    EXPECT_TRUE(chain[60]->SetMap(0, {chain[61].get(), 0.5f}).RequiresGIUpdate());
    light.SetMap(0, {nullptr, 0});
    EXPECT_FALSE(chain[55]->SetMap(0, {chain[56].get(), 0.5f}).RequiresGIUpdate());
    material.SetMap(0, {nullptr, 0});
    EXPECT_TRUE(chain[45]->SetMap(0, {chain[46].get(), 0.5f}).HasNoChanges());

    // A map of another kind in the middle cuts the chain: the counts above fall.
    const SceneNodeRef<SceneNode> middle(chain[32].get());
    chain[32].reset(nullptr);
    SceneNodeRef<ConstantMap> constant(NewConstant(132, Colour(1, 1, 1, 1)));
    Globals::GetScene()->ReplaceNode(middle.get(), constant.get());
    EXPECT_EQ(chain[31]->GetMap(0).map, constant.get());
    EXPECT_EQ(chain[0]->GetLookupEvaluations(), 33u);
    EXPECT_EQ(chain[33]->GetLookupEvaluations(), 31u);
    for (auto& map : chain)
        if (map)
            map->SetMap(0, {nullptr, 0});
    EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
}

TEST(MapHolder, AReplacementOfAnotherKindLowersTheCountsAbove) {
    SceneNodeMap nodes;
    SceneNodeRef<ConstantMap> leaf(NewConstant(5, Colour(1, 1, 1, 1)));
    nodes[6] = SceneNodeRef<SceneNode>(NewSixteenLayers(6));
    auto* lower = static_cast<CompositeMap*>(nodes[6].get());
    SceneNodeRef<CompositeMap> upper(NewSixteenLayers(7));
    FillLayers(*lower, leaf.get());
    FillLayers(*upper, lower);
    EXPECT_EQ(upper->GetLookupEvaluations(), 273u);
    SceneNodeRef<MixMap> mix(NewMix(6, 0.5f));
    Globals::GetScene()->ReplaceNode(nodes[6].get(), mix.get());
    ASSERT_EQ(upper->GetMap(0).map, mix.get());
    EXPECT_EQ(upper->GetLookupEvaluations(), 17u) << "the new map comes with empty slots";
}

// Slots as a plain table, for counts worked out apart from the maps: slots[i][s] is the index of
// the map in slot s of map i, or -1.
using SlotTable = std::vector<std::array<int, 3>>;

// The lookup count of every map, or nothing when the slots go round.
std::optional<std::vector<std::uint64_t>> CountsOf(const SlotTable& slots) {
    std::vector<std::uint64_t> counts(slots.size(), 0);
    std::vector<int> state(slots.size(), 0); // 0 unseen, 1 on the way, 2 counted
    for (std::size_t root = 0; root < slots.size(); ++root) {
        std::vector<std::pair<int, unsigned>> pending{{int(root), 0u}};
        while (!pending.empty()) {
            auto& [map, slot] = pending.back();
            if (slot == 0 && state[map] == 2) {
                pending.pop_back();
                continue;
            }
            state[map] = 1;
            if (slot < 3) {
                const int held = slots[map][slot++];
                if (held < 0 || state[held] == 2)
                    continue;
                if (state[held] == 1)
                    return std::nullopt;
                pending.emplace_back(held, 0u);
                continue;
            }
            std::uint64_t count = 1;
            for (const int held : slots[map])
                if (held >= 0)
                    count += counts[held];
            counts[map] = count;
            state[map] = 2;
            pending.pop_back();
        }
    }
    return counts;
}

std::vector<SceneNodeRef<MixMap>> NewMixes(std::size_t count) {
    std::vector<SceneNodeRef<MixMap>> maps;
    for (std::size_t i = 0; i < count; ++i)
        maps.emplace_back(NewMix(std::uint32_t(200 + i), 0.5f));
    return maps;
}

void ExpectCounts(const std::vector<SceneNodeRef<MixMap>>& maps, const SlotTable& slots) {
    const auto counts = CountsOf(slots);
    ASSERT_TRUE(counts);
    for (std::size_t i = 0; i < maps.size(); ++i)
        EXPECT_EQ(maps[i]->GetLookupEvaluations(), (*counts)[i]) << "map " << i;
}

// Links that leave counts between a link and the chain's top to be worked out later, mixed with
// new tops over a chain, links below and in the middle, and slots let go. The counts are read
// only at the end, so that no read mends a count left wrong along the way.
TEST(MapHolder, EveryCountFollowsTheLinksOfAChain) {
    struct Link {
        int holder;
        unsigned slot;
        int map; // -1 empties the slot
    };
    const std::vector<std::pair<const char*, std::vector<Link>>> cases = {
        {"a new top over a chain, then a link below",
         {{1, 0, 0}, {2, 0, 1}, {0, 0, 5}, {3, 0, 2}, {0, 1, 6}}},
        {"two new tops, links below between",
         {{1, 0, 0}, {0, 0, 5}, {2, 0, 1}, {0, 1, 6}, {3, 0, 2}, {5, 0, 7}, {4, 0, 3}, {7, 0, 8}}},
        {"a new top over a chain whose top is a link deep",
         {{1, 0, 0}, {0, 0, 5}, {2, 0, 1}, {3, 0, 4}, {4, 0, 2}, {0, 1, 6}}},
        {"a chain linked below a chain",
         {{1, 0, 0}, {0, 0, 5}, {3, 0, 2}, {2, 0, 6}, {5, 0, 3}, {6, 0, 7}, {0, 1, 8}}},
        {"a link in the middle after one below",
         {{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {0, 0, 5}, {2, 1, 6}, {4, 0, 3}, {0, 1, 7}, {2, 2, 8}}},
        {"a top let go and taken again",
         {{1, 0, 0}, {2, 0, 1}, {0, 0, 5}, {3, 0, 2}, {3, 0, -1}, {0, 1, 6}, {4, 0, 2}, {5, 0, 8}}},
        {"the top of a chain with stale maps linked under a new top",
         {{1, 0, 0}, {2, 0, 1}, {0, 0, 5}, {5, 0, 6}, {3, 0, 2}, {6, 0, 7}, {4, 0, 3}, {7, 0, 8}}},
    };
    for (const auto& [name, links] : cases) {
        SCOPED_TRACE(name);
        auto maps = NewMixes(9);
        SlotTable slots(maps.size(), {-1, -1, -1});
        for (const Link& link : links) {
            ColourMap2D* map = link.map < 0 ? nullptr : maps[link.map].get();
            maps[link.holder]->SetMap(link.slot, {map, 1});
            ASSERT_EQ(maps[link.holder]->GetMap(link.slot).map, map);
            slots[link.holder][link.slot] = link.map;
        }
        ExpectCounts(maps, slots);
        for (auto& map : maps)
            for (unsigned slot = 0; slot < 3; ++slot)
                map->SetMap(slot, {nullptr, 0});
    }
}

// Random links, mostly of maps nobody holds into empty slots, some shared, some let go: a slot
// change is refused exactly when it would close a loop or take some lookup past the limit, and
// every stored count is the one the slots give.
TEST(MapHolder, CountsAndRefusalsFollowRandomLinks) {
    KorvaneTest::LogCapture log;
    std::mt19937 random(11);
    auto pick = [&random](std::size_t n) { return int(random() % n); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto maps = NewMixes(24);
        SlotTable slots(maps.size(), {-1, -1, -1});
        std::vector<int> holders(maps.size(), 0);
        for (int step = 0; step < 200; ++step) {
            const int holder = pick(maps.size());
            const unsigned slot = unsigned(pick(3));
            int map = -1;
            const int kind = pick(10);
            if (kind < 7) {
                // A map nobody holds, where there is one.
                std::vector<int> free;
                for (std::size_t i = 0; i < maps.size(); ++i)
                    if (holders[i] == 0 && int(i) != holder)
                        free.push_back(int(i));
                if (!free.empty())
                    map = free[pick(free.size())];
            } else if (kind < 9) {
                map = pick(maps.size());
            }
            SlotTable after = slots;
            after[holder][slot] = map;
            const auto counts = CountsOf(after);
            bool isAccepted = bool(counts);
            if (counts)
                for (const std::uint64_t count : *counts)
                    isAccepted = isAccepted && count <= MapHolderDetail::MaxLookupEvaluations;
            ColourMap2D* given = map < 0 ? nullptr : maps[map].get();
            maps[holder]->SetMap(slot, {given, 1});
            const bool wasAccepted = maps[holder]->GetMap(slot).map == given;
            ASSERT_EQ(wasAccepted, isAccepted)
                << "step " << step << ": map " << holder << " slot " << slot << " takes " << map;
            if (!wasAccepted)
                continue;
            if (slots[holder][slot] >= 0)
                --holders[slots[holder][slot]];
            if (map >= 0)
                ++holders[map];
            slots = after;
            if (pick(8) == 0) {
                SCOPED_TRACE("step " + std::to_string(step));
                ExpectCounts(maps, slots);
            }
        }
        ExpectCounts(maps, slots);
        for (auto& map : maps)
            for (unsigned slot = 0; slot < 3; ++slot)
                map->SetMap(slot, {nullptr, 0});
    }
}

// A chain's top whose count a later link below left as it was would let the maps above it take
// more than the limit: a new top goes over a chain with a stale map in it, a long chain is linked
// below, and the link that takes the top past 4,096 is still refused.
TEST(MapHolder, AChainUnderANewTopStopsAtTheLimit) {
    KorvaneTest::LogCapture log;
    auto mixes = NewMixes(5);
    auto [a, b, c, d, e] = std::array<MixMap*, 5>{mixes[0].get(), mixes[1].get(), mixes[2].get(),
                                                  mixes[3].get(), mixes[4].get()};
    auto lower = NewExponentials(2000);
    auto upper = NewExponentials(2091);
    for (auto* chain : {&lower, &upper})
        for (std::size_t i = 0; i + 1 < chain->size(); ++i)
            (*chain)[i]->SetMap(0, {(*chain)[i + 1].get(), 1});
    SceneNodeRef<MixMap> leaf(NewMix(300, 0.5f));

    b->SetMap(0, {a, 1});
    c->SetMap(0, {b, 1});
    a->SetMap(0, {leaf.get(), 1});
    d->SetMap(0, {c, 1});
    a->SetMap(1, {lower.front().get(), 1});
    d->SetMap(1, {e, 1});
    EXPECT_EQ(d->GetLookupEvaluations(), 6u + 2000u);
    // The upper chain but its last map: the top evaluates 4,096 maps.
    upper[2089]->SetMap(0, {nullptr, 0});
    e->SetMap(0, {upper.front().get(), 1});
    EXPECT_EQ(d->GetLookupEvaluations(), 4096u);
    EXPECT_EQ(log.CountOf("\n"), 0) << log.text;
    upper[2089]->SetMap(0, {upper[2090].get(), 1});
    EXPECT_EQ(upper[2089]->GetMap(0).map, nullptr);
    EXPECT_EQ(log.CountOf("one lookup of SceneNode ID: 0x000000cb would evaluate 4097 maps"), 1)
        << log.text;

    for (MixMap* map : {d, c, b, a, e})
        for (unsigned slot = 0; slot < 3; ++slot)
            map->SetMap(slot, {nullptr, 0});
    for (auto* chain : {&lower, &upper})
        for (auto& map : *chain)
            map->SetMap(0, {nullptr, 0});
}

} // namespace
