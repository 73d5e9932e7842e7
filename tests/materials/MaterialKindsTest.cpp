/*
 * Renders a floor plane under chalk, blend, composite, double-sided and multi-sub materials and
 * compares colours, child samples and sub-materials with expected values. Chalk files
 * sub-materials by ID in the fixture's node map, and a material built from a message looks its IDs
 * up there, so the sub-materials must exist first. Seen then shoots one ray at the floor and
 * leaves the sample in last for further checks. The replacement checks build a second node from a
 * message and merge it into the first, expecting either no changes or a full retrace.
 */
#include "materials/BlendMaterial.h"
#include "materials/ChalkMaterial.h"
#include "materials/CompositeMaterial.h"
#include "materials/DoubleSidedMaterial.h"
#include "materials/MultiSubMaterial.h"

#include "../scene/LogCapture.h"
#include "MaterialScene.h"
#include "materials/MaterialSample.h"
#include "scene/SampleTreeOutputter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using namespace Vorel;
namespace M = Interface::Materials;

const Colour Red(1, 0, 0, 1);
const Colour Blue(0, 0, 1, 1);
const Colour White(1, 1, 1, 1);

// Alpha is not compared, so the alpha values in the tables below do not affect a result.
void ExpectRGB(const Colour& c, float r, float g, float b) {
    EXPECT_NEAR(c.r, r, 1e-6f);
    EXPECT_NEAR(c.g, g, 1e-6f);
    EXPECT_NEAR(c.b, b, 1e-6f);
}

// Counts how often the sample calls the visitor. A sub-material that was not found adds nothing:
// the blend test gets 3 with its three IDs known and 2 when the first is unknown.
int ChildCount(WorldSpaceSample& sample) {
    int count = 0;
    sample.ApplyToChildren(
        [&](Shader::Sample*, const SampleContext*) {
            ++count;
            return true;
        },
        nullptr);
    return count;
}

class MaterialKinds : public KorvaneTest::MaterialScene {
protected:
    // The colour a ray straight down onto the floor (z = 0) shows, from above or below.
    Colour Seen(Material* material, bool fromAbove = true) {
        // The floor is added and the scene built on the first call only; later calls swap the
        // material and commit. Other planes a test needs must therefore be added before its first
        // Seen, as the chalk tests do with their ceiling.
        if (!floor_) {
            floor_ = AddPlane(0, material);
            Build();
        }
        floor_->SetMaterial(material);
        Globals::GetScene()->Commit();
        // Starts one unit from the floor. The chalk tests have a ceiling at z = 1, so a higher
        // start would meet that ceiling before the floor.
        last = Shoot(Point(0.25f, 0.5f, fromAbove ? 1.0f : -1.0f),
                     Vector(0, 0, fromAbove ? -1.0f : 1.0f));
        return last ? last->EvaluateColours(nullptr).CreateColour(Element(0)) : Colour(-1);
    }

    // The sample of the latest Seen, replaced by the next call. The fixture owns and frees it; it
    // is null when the ray met nothing.
    WorldSpaceSample* last = nullptr;

private:
    Plane* floor_ = nullptr;
};

TEST_F(MaterialKinds, ChalkDarkensByTheOccludedFraction) {
    // Under an unbounded ceiling at height 1, a cosine-weighted ray from the floor meets it
    // within distance 2 exactly when cos(theta) >= 1/2: with probability 1 - (1/2)^2 = 0.75.
    const Colour colour(0.8f, 0.6f, 0.4f, 0.9f);
    auto* ceiling = Chalk(2, White);
    AddPlane(1, ceiling);
    struct Case {
        float factor;
    };
    for (const Case& c : {Case{0}, Case{0.5f}, Case{1}}) {
        SCOPED_TRACE(c.factor);
        auto* floor = Chalk(3, colour, 4096, 2, c.factor);
        const Colour seen = Seen(floor);
        // Four binomial standard deviations over 4096 rays.
        const float bound = 4 * std::sqrt(0.75f * 0.25f / 4096) * c.factor + 1e-6f;
        // The expected brightness is 1 minus the occluded fraction times the factor. For factor
        // 0.5 that is 1 - 0.375 = 0.625, so red 0.8 becomes 0.5, give or take about 0.011. For
        // factor 0 the bound shrinks to 1e-6, so the colour must come through unchanged.
        const float g = 1 - 0.75f * c.factor;
        EXPECT_NEAR(seen.r, colour.r * g, colour.r * bound);
        EXPECT_NEAR(seen.g, colour.g * g, colour.g * bound);
        EXPECT_NEAR(seen.b, colour.b * g, colour.b * bound);
        EXPECT_EQ(seen.a, colour.a) << "alpha is not darkened";
    }
}

TEST_F(MaterialKinds, OcclusionRaysAreTracedOncePerSampleCount) {
    auto* ceiling = Chalk(2, White);
    AddPlane(1, ceiling);
    // With distance 1e6 and the ceiling at height 1, a ray misses only when cos(theta) is below
    // 1e-6, a chance of about 1e-12. All six can thus be expected to hit, which makes the 6/6
    // below dependable despite random directions.
    auto* floor = Chalk(3, Red, 6, 1e6f, 1);
    Seen(floor);
    auto* sample = dynamic_cast<OccludedMaterial::Sample*>(last);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->GetTraced(), 6u) << "one packet and two single rays";
    EXPECT_EQ(sample->GetOccluded(), 6u) << "every ray meets the ceiling";
    EXPECT_FALSE(last->GenerateChildRays(context)) << "nothing left to trace";
    EXPECT_EQ(sample->GetTraced(), 6u);

    std::ostringstream dump;
    SampleTreeOutputter out(*last);
    dump << out;
    EXPECT_NE(dump.str().find("Occlusion: 1 (6/6)"), std::string::npos) << dump.str();

    struct Case {
        const char* name;
        std::uint16_t samples;
        float distance;
    };
    // The ceiling is still there and the factor is 1, so occlusion rays of infinite length would
    // blacken the red. Zero traced rays and full red show that these settings switch occlusion
    // off.
    for (const Case& c : {Case{"no samples", 0, 2}, Case{"distance 0", 8, 0},
                          Case{"infinite distance", 8, INFINITY}, Case{"NaN distance", 8, NAN}}) {
        SCOPED_TRACE(c.name);
        Seen(Chalk(4, Red, c.samples, c.distance, 1));
        EXPECT_EQ(dynamic_cast<OccludedMaterial::Sample*>(last)->GetTraced(), 0u);
        ExpectRGB(last->EvaluateColours(nullptr).CreateColour(Element(0)), 1, 0, 0);
    }
}

TEST_F(MaterialKinds, BlendShowsItsFirstMaterial) {
    M::BlendMat message;
    message.id = 10;
    message.materialId1 = Chalk(1, Red)->GetID();
    message.materialId2 = Chalk(2, Blue)->GetID();
    // Names the same material as the second slot. Each slot still makes its own child, hence the
    // count of 3.
    message.materialId3 = 2;
    auto* blend = Keep(new BlendMaterial(message, nodes));
    ExpectRGB(Seen(blend), 1, 0, 0);
    EXPECT_EQ(ChildCount(*last), 3);
    EXPECT_FALSE(last->GenerateChildRays(context)) << "children are made once";
    EXPECT_EQ(ChildCount(*last), 3);

    message.id = 11;
    message.materialId1 = 99; // names nothing: no first child, the default set
    auto* empty = Keep(new BlendMaterial(message, nodes));
    ExpectRGB(Seen(empty), 0, 0, 0);
    EXPECT_EQ(ChildCount(*last), 2);

    // Re-sent with only the third changed.
    message.id = 10;
    message.materialId1 = 1;
    // Held by a local reference and not filed in the map, so ID 10 still leads to blend. Merging
    // changes blend in place, which is why its own sub-material is read afterwards.
    SceneNodeRef<BlendMaterial> same(new BlendMaterial(message, nodes));
    EXPECT_TRUE(blend->ReplaceNodeWith(same.get()).HasNoChanges());
    message.materialId3 = 1;
    SceneNodeRef<BlendMaterial> third(new BlendMaterial(message, nodes));
    EXPECT_TRUE(blend->ReplaceNodeWith(third.get()).RequiresFullRetrace());
    EXPECT_EQ(blend->GetSubMaterial(2), nodes.at(1).get());
}

TEST_F(MaterialKinds, CompositeLayers) {
    Chalk(1, Red);
    Chalk(2, Blue);
    Chalk(3, White);
    using Mode = M::BlendMode;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> ids;
        std::vector<Mode> modes;
        std::vector<float> amounts;
        Colour expected;
    };
    const float nan = std::nanf("");
    // Layers run from bottom to top and amounts are percentages. The subtract rows fit below * (1
    // - a) - layer * a, clamped at 0: red at 50 over white gives red 0.5 - 0.5 = 0 and green 0.5 -
    // 0 = 0.5, while at 100 nothing of the white is left and red's -1 becomes 0.
    const Case cases[] = {
        {"one full layer", {1}, {Mode::MixOrKeep}, {100}, Red},
        {"half over full",
         {1, 2},
         {Mode::MixOrKeep, Mode::MixOrKeep},
         {100, 50},
         {0.5f, 0, 0.5f, 1}},
        {"subtract clamps", {3, 1}, {Mode::MixOrKeep, Mode::Subtract}, {100, 100}, {0, 0, 0, 1}},
        {"subtract half", {3, 1}, {Mode::MixOrKeep, Mode::Subtract}, {100, 50}, {0, 0.5f, 0.5f, 1}},
        {"150 in mode 0 discards below",
         {2, 1},
         {Mode::MixOrKeep, Mode::Mix},
         {100, 150},
         {1.5f, 0, 0, 1}},
        {"150 in mode 2 is ignored", {2, 1}, {Mode::MixOrKeep, Mode::MixOrKeep}, {100, 150}, Blue},
        {"a NaN amount changes nothing", {2, 1}, {Mode::MixOrKeep, Mode::Mix}, {100, nan}, Blue},
        {"a layer of no material adds nothing",
         {2, 99},
         {Mode::MixOrKeep, Mode::Mix},
         {100, 100},
         Blue},
        {"no layers", {}, {}, {}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        M::Composite message;
        message.id = 20;
        message.layerMaterialIds = c.ids;
        message.layerModes = c.modes;
        message.layerAmounts = c.amounts;
        auto* composite = Keep(new CompositeMaterial(message, nodes));
        ExpectRGB(Seen(composite), c.expected.r, c.expected.g, c.expected.b);
        EXPECT_FALSE(last->GenerateChildRays(context)) << "children are made once";
    }

    // Must exist before the composite is built, since the message is logged during construction.
    // Two layers come with one mode and no amounts: the gaps are filled with MixOrKeep and 100,
    // and both short lists together give one message.
    KorvaneTest::LogCapture log;
    M::Composite shortLists;
    shortLists.id = 21;
    shortLists.layerMaterialIds = {1, 2};
    shortLists.layerModes = {Mode::Mix};
    CompositeMaterial composite(shortLists, nodes);
    EXPECT_EQ(log.CountOf("Composite material 21"), 1);
    EXPECT_EQ(composite.GetLayer(0).amount, 100.0f);
    EXPECT_EQ(composite.GetLayer(1).mode, Mode::MixOrKeep);

    M::Composite message;
    message.id = 22;
    message.layerMaterialIds = {1, 2};
    message.layerModes = {Mode::Mix, Mode::Mix};
    message.layerAmounts = {100, 50};
    SceneNodeRef<CompositeMaterial> sent(new CompositeMaterial(message, nodes));
    SceneNodeRef<CompositeMaterial> again(new CompositeMaterial(message, nodes));
    EXPECT_TRUE(sent->ReplaceNodeWith(again.get()).HasNoChanges());
    message.layerAmounts[1] = 60;
    SceneNodeRef<CompositeMaterial> changed(new CompositeMaterial(message, nodes));
    EXPECT_TRUE(sent->ReplaceNodeWith(changed.get()).RequiresFullRetrace());
    EXPECT_EQ(sent->GetLayer(1).amount, 60.0f);
}

TEST_F(MaterialKinds, DoubleSidedFaces) {
    Chalk(1, Red);
    Chalk(2, Blue);
    struct Case {
        const char* name;
        float mix;
        bool fromAbove;
        bool keepSamples;
        bool showFront;
        int children;
        Colour expected;
    };
    // The mix is the share of the face turned away from the ray: 0 shows the face that was hit, 1
    // the other, 0.5 half of each. At either end one child is enough; a mix in between, or full
    // detail, makes two.
    const Case cases[] = {
        {"mix 0, front", 0, true, false, true, 1, Red},
        {"mix 0, back", 0, false, false, true, 1, Blue},
        {"mix 1, front shows the back", 1, true, false, true, 1, Blue},
        {"mix 1, back shows the front", 1, false, false, true, 1, Red},
        {"mix 0.5", 0.5f, true, false, true, 2, {0.5f, 0, 0.5f, 1}},
        {"keep-samples makes both", 0, true, true, true, 2, Red},
        {"front not shown", 0, true, false, false, 1, {0, 0, 0, 0}},
        {"mix clamped to 1", 7, true, false, true, 1, Blue},
        {"NaN mix is 0", std::nanf(""), true, false, true, 1, Red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        M::DoubleSided message;
        message.id = 30;
        message.frontMaterialId = 1;
        message.backMaterialId = 2;
        message.useFrontMaterial = c.showFront;
        message.useBackMaterial = true;
        message.translucency = c.mix;
        auto* material = Keep(new DoubleSidedMaterial(message, nodes));
        // Set before Seen, because the children are made while the ray is traced.
        context.fullDetail = c.keepSamples;
        ExpectRGB(Seen(material, c.fromAbove), c.expected.r, c.expected.g, c.expected.b);
        EXPECT_EQ(ChildCount(*last), c.children);
        EXPECT_EQ(context.side, 2) << "the face selection is restored";
    }
    context.fullDetail = true;

    M::DoubleSided message;
    message.id = 31;
    message.frontMaterialId = 1;
    message.backMaterialId = 2;
    DoubleSidedMaterial opaque(message, nodes);
    EXPECT_TRUE(opaque.IsOpaqueToShadows()) << "both faces are chalk";
    // ID 99 names nothing, and one empty face is enough to let shadow rays through.
    message.backMaterialId = 99;
    DoubleSidedMaterial halfEmpty(message, nodes);
    EXPECT_FALSE(halfEmpty.IsOpaqueToShadows());
}

TEST_F(MaterialKinds, MultiSubPicksByIndex) {
    Chalk(1, Red);
    Chalk(2, Blue);
    Chalk(3, White);
    M::MultiSub message({1, 99, 2, 3});
    message.id = 40;
    MultiSubMaterial multi(message, nodes);
    EXPECT_EQ(multi.SubMaterialCount(), 4u) << "a missing id keeps its index";
    EXPECT_EQ(multi.GetSubMaterial(1), nullptr);
    EXPECT_EQ(multi.GetSubMaterial(2), nodes.at(2).get());
    // Indices wrap around the list length, and the empty slot counts: 6 modulo 4 is 2, the third
    // entry. Dropping ID 99 would shift the later entries and make the length 3.
    EXPECT_EQ(multi.GetSubMaterial(6), nodes.at(2).get()) << "6 modulo 4";

    M::MultiSub three({1, 2, 3});
    three.id = 41;
    SceneNodeRef<MultiSubMaterial> list(new MultiSubMaterial(three, nodes));
    EXPECT_EQ(list->GetSubMaterial(4), nodes.at(2).get()) << "index 4 of 3 is the second";
    EXPECT_EQ(list->OnIntersection(context), nullptr);
    SceneNodeRef<MultiSubMaterial> same(new MultiSubMaterial(three, nodes));
    EXPECT_TRUE(list->ReplaceNodeWith(same.get()).HasNoChanges());
    // The same three materials in another order count as a change, since surfaces pick them by
    // index.
    M::MultiSub reordered({2, 1, 3});
    reordered.id = 41;
    SceneNodeRef<MultiSubMaterial> other(new MultiSubMaterial(reordered, nodes));
    EXPECT_TRUE(list->ReplaceNodeWith(other.get()).RequiresFullRetrace());
    EXPECT_EQ(list->GetSubMaterial(0), nodes.at(2).get());
}

TEST_F(MaterialKinds, NoMaterialContainsItself) {
    KorvaneTest::LogCapture log;
    Chalk(1, Red);
    M::BlendMat blendMessage;
    blendMessage.id = 10;
    blendMessage.materialId1 = 1;
    auto* blend = Keep(new BlendMaterial(blendMessage, nodes));

    // Re-sent naming itself: the reference is refused, the rest applies.
    blendMessage.materialId1 = 10;
    blendMessage.materialId2 = 1;
    // ID 10 still leads to blend in the map, so the new node holds blend and not itself. The loop
    // would only arise when blend takes over that reference, so the refusal comes from
    // ReplaceNodeWith. The log counts in this test add up from step to step.
    SceneNodeRef<BlendMaterial> itself(new BlendMaterial(blendMessage, nodes));
    EXPECT_TRUE(blend->ReplaceNodeWith(itself.get()).RequiresFullRetrace());
    EXPECT_EQ(blend->GetSubMaterial(0), nullptr);
    EXPECT_EQ(blend->GetSubMaterial(1), nodes.at(1).get());
    EXPECT_EQ(log.CountOf("Sub-material refused"), 1);

    // Through another material: a double-sided 11 over the blend, then the blend over 11.
    M::DoubleSided sides;
    sides.id = 11;
    sides.frontMaterialId = 10;
    sides.backMaterialId = 1;
    Keep(new DoubleSidedMaterial(sides, nodes));
    blendMessage.materialId1 = 11;
    SceneNodeRef<BlendMaterial> ring(new BlendMaterial(blendMessage, nodes));
    blend->ReplaceNodeWith(ring.get());
    EXPECT_EQ(blend->GetSubMaterial(0), nullptr);
    EXPECT_EQ(log.CountOf("Sub-material refused"), 2);

    // Another kind in the chalk's place that names the chalk's id.
    M::MultiSub multi({1, 10});
    multi.id = 1;
    auto* chalk = static_cast<Material*>(nodes.at(1).get());
    // Both IDs are looked up while 1 is still the chalk. Once the scene swaps the chalk for this
    // node, its first entry would point to itself, and the blend, which it holds as its second
    // entry, would point back to it through its own second slot.
    SceneNodeRef<MultiSubMaterial> replacement(new MultiSubMaterial(multi, nodes));
    EXPECT_TRUE(Globals::GetScene()->ReplaceNode(chalk, replacement.get()).RequiresFullRetrace());
    EXPECT_EQ(nodes.at(1).get(), replacement.get());
    EXPECT_EQ(replacement->GetSubMaterial(0), nullptr) << "it would hold itself";
    EXPECT_EQ(log.CountOf("Sub-material refused"), 4) << "also the blend, which holds it";

    // Shading the blend ends.
    Seen(blend);
}

// The lighting presets' chalk override shades every overridable surface.
TEST_F(MaterialKinds, AChalkOverrideShadesTheFloor) {
    auto* red = Chalk(1, Red);
    auto* grey = Chalk(2, Colour(0.5f, 0.5f, 0.5f, 1));
    Seen(red);
    ExpectRGB(last->EvaluateColours(nullptr).CreateColour(Element(0)), 1, 0, 0);
    // The floor keeps red as its material; the override takes effect when the next ray is shot. It
    // is global, and the fixture's destructor clears it so that later tests see their own
    // materials.
    Globals::materialOverride.reset(grey);
    ExpectRGB(Seen(red), 0.5f, 0.5f, 0.5f);
}

} // namespace
