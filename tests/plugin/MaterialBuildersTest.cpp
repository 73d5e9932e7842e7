// The material builders and sending orders that the Ruby suites cannot reach: the texture-alpha
// rule on names a script rarely sends, the preview's fixed ids, and a send failing mid-way.
#include "plugin/MaterialBuilders.h"
#include "interface/ProtocolObjects.h"
#include "interface/StreamErrors.h"
#include "plugin/ItemIDs.h"
#include "plugin/MaterialSenders.h"
#include "plugin/TextureCommands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vorel::Interface;
using KorvaneRubyExtension::CreateTextureCommands;
using KorvaneRubyExtension::TakeNextItemID;
using Utilities::Material_Utilities::Material_Instance_Parameters;

// The ending that counts is ".jpg" with its dot: "jpg" alone has alpha, while ".jpg" has none.
// Only the end of the name matters, so "brick.jpg.png" has alpha. The empty name is a case of its
// own and has none.
TEST(TextureHasAlpha, OnlyNamesEndingInJpgInAnyCaseHaveNone) {
    struct Case {
        const wchar_t* name;
        bool hasAlpha;
    };
    const Case cases[] = {
        {L"", false},
        {L"a.JPG", false},
        {L"a.jPg", false},
        {L"a.jpeg", true},
        {L"a.png", true},
        {L"a.tif", true},
        {L"brick.jpg.png", true},
        {L"brick.jpg.jpg", false},
        {L".jpg", false},
        {L"jpg", true},
        // Cyrillic letters, then an upper-case ending: only ASCII letters fold.
        {L"\u041a\u0438\u0440\u043f\u0438\u0447.JPG", false},
        {L"\u041a\u0438\u0440\u043f\u0438\u0447.\u0408PG", true},
    };
    // A failure prints the name's length and the row's index, found by pointer difference, rather
    // than the wide name itself. The loop variable must stay a reference, or that difference would
    // be meaningless.
    for (const Case& c : cases)
        EXPECT_EQ(KorvaneRubyExtension::TextureHasAlpha(c.name), c.hasAlpha)
            << std::wstring(c.name).size() << " characters, case " << &c - cases;
}

// The third argument is the projective flag. It moves uvwSource from 0 to 4; comparing whole
// coordinate sets shows that no other coordinate field changes with it.
TEST(TextureMaps, OnlyTheProjectiveFlagChangesTheDefaultTexture) {
    const auto plain = KorvaneRubyExtension::CreateDefaultTexture(L"a.png", true, 7);
    const auto notProjective = KorvaneRubyExtension::CreateTextureMap(L"a.png", true, false, 7);
    const auto projective = KorvaneRubyExtension::CreateTextureMap(L"a.png", true, true, 7);
    EXPECT_EQ(notProjective->coordinates, plain->coordinates);
    EXPECT_EQ(plain->coordinates.uvwSource, 0);
    CoordinateParams expected = plain->coordinates;
    expected.uvwSource = 4;
    EXPECT_EQ(projective->coordinates, expected);
    EXPECT_EQ(plain->coordinates.mapChannel, 1);
}

// Throws instead of recording a failure, so callers can use the result unchecked; GoogleTest
// reports the exception as a failed test. The reference points into the object, which the caller's
// list must keep alive.
template <class T> const T& As(const std::shared_ptr<Subclassable>& object) {
    const T* typed = dynamic_cast<const T*>(object.get());
    if (typed == nullptr)
        throw std::runtime_error("object of code " + std::to_string(object->subclass_code()) +
                                 " is not the type expected");
    return *typed;
}

// Every map of the list with its SetParent and the slot and amount its SetMap gives it.
struct Binding {
    std::uint32_t mapId;
    std::int32_t code;
    std::int32_t channel;
    std::int32_t uvwSource;
    std::uint32_t slot;
    float amount;
};

// Expects the list to be made of triples: a map, its SetParent, its SetMap. Another type at any of
// these places makes As throw.
std::vector<Binding> Bindings(const std::vector<std::shared_ptr<Subclassable>>& commands,
                              std::uint32_t materialId) {
    std::vector<Binding> bindings;
    // Writing the bound as i + 2 < size keeps an empty list from wrapping below zero. One or two
    // commands left over at the end are skipped silently, so callers check the list's size
    // themselves.
    for (std::size_t i = 0; i + 2 < commands.size(); i += 3) {
        const auto& map = As<Map>(commands[i]);
        const auto& parent = As<SetParent>(commands[i + 1]);
        const auto& setMap = As<SetMap>(commands[i + 2]);
        EXPECT_EQ(parent.parentId, 0u);
        EXPECT_EQ(parent.childId, map.id);
        EXPECT_EQ(setMap.nodeId, materialId);
        EXPECT_EQ(setMap.mapId, map.id);
        bindings.push_back({map.id, commands[i]->subclass_code(), map.coordinates.mapChannel,
                            map.coordinates.uvwSource, setMap.slot, setMap.amount});
    }
    return bindings;
}

// The preview's ball is the material 0x1000B whatever the item's own id, its maps take the
// scene's fixed ids, every texture reads channel 1 and none is projective.
TEST(TextureCommands, APreviewUsesTheFixedIdsAndLeavesTheCounterAlone) {
    Material_Instance_Parameters p;
    p.diffuseFileName = L"ignored in a preview.jpg";
    p.diffuse_map = L"m.png";
    p.bump_map = L"b.png";
    p.bump_amount = 0.5f;
    p.specular_color_map = L"s.png";
    p.opacity = 0.5f;
    p.reflection_color_map = L"r.png";
    p.reflective_bump_map = L"rb.png";
    p.filter_color_map = L"f.png";
    auto material = std::make_shared<Materials::Orn>();
    material->id = 42;

    // Taking an id is the only way used here to see the counter, and it advances it by one.
    // Getting before + 1 afterwards means that the call in between drew none.
    const std::uint32_t before = TakeNextItemID();
    const auto commands = CreateTextureCommands(p, material, true);
    EXPECT_EQ(TakeNextItemID(), before + 1);

    const std::int32_t texture = Subclassable::get_subclass_code<Maps::Texture2D>();
    // The rows are in sending order, and both the order and the fixed ids are checked. Six map
    // names give nine textures, and only the one in slot 25 has an amount other than 1.
    const std::vector<Binding> expected = {
        {0xFFFB, texture, 1, 0, 0, 1},  {0xFFFC, texture, 1, 0, 22, 1},
        {0xFFFD, texture, 1, 0, 24, 1}, {0xFFFE, texture, 1, 0, 25, 0.5f},
        {0xFFFF, texture, 1, 0, 1, 1},  {0xFFFA, texture, 1, 0, 6, 1},
        {0xFFF9, texture, 1, 0, 2, 1},  {0xFFF8, texture, 1, 0, 26, 1},
        {0xFFF6, texture, 1, 0, 7, 1},
    };
    // Nine rows need 27 commands. This must hold before the loop below indexes bindings, which
    // would otherwise be read past its end.
    ASSERT_EQ(commands.size(), 3 * expected.size());
    const std::vector<Binding> bindings = Bindings(commands, 0x1000B);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("binding " + std::to_string(i));
        EXPECT_EQ(bindings[i].mapId, expected[i].mapId);
        EXPECT_EQ(bindings[i].code, expected[i].code);
        EXPECT_EQ(bindings[i].channel, expected[i].channel);
        EXPECT_EQ(bindings[i].uvwSource, expected[i].uvwSource);
        EXPECT_EQ(bindings[i].slot, expected[i].slot);
        EXPECT_EQ(bindings[i].amount, expected[i].amount);
    }
    // The first texture comes from diffuse_map, which shows that diffuseFileName was passed over.
    EXPECT_EQ(As<Maps::Texture2D>(commands[0]).filePath, L"m.png");
}

// Channel 1 is forced only for textures: the noise bump of an untextured preview stays on 0.
TEST(TextureCommands, AnUntexturedPreviewBindsItsNoiseBumpToTheFixedId) {
    Material_Instance_Parameters p;
    p.diffuseFileName = L"ignored in a preview.png";
    p.bump_amount = 0.5f;
    p.bumpMultiplier = 2;
    auto material = std::make_shared<Materials::Orn>();
    material->id = 42;
    const std::uint32_t before = TakeNextItemID();
    const auto commands = CreateTextureCommands(p, material, true);
    EXPECT_EQ(TakeNextItemID(), before + 1);
    // Eight SetMap commands that name no map come first, then the noise triple: the map at 8, its
    // parent at 9 and its SetMap at 10.
    ASSERT_EQ(commands.size(), 8u + 3u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(As<SetMap>(commands[i]).nodeId, 0x1000Bu);
        EXPECT_FALSE(As<SetMap>(commands[i]).mapId.has_value());
    }
    const auto& noise = As<Maps::Noise>(commands[8]);
    EXPECT_EQ(noise.id, 0xFFF7u);
    EXPECT_EQ(noise.coordinates.mapChannel, 0);
    EXPECT_EQ(As<SetMap>(commands[10]).nodeId, 0x1000Bu);
    // The amount agrees with bump_amount times bumpMultiplier, 0.5 * 2 = 1.
    EXPECT_EQ(As<SetMap>(commands[10]).amount, 1.0f);
}

// Records what it is given and fails the send numbered failAt (from 1), as a dropped
// connection does.
struct FailingExporter {
    // Counting starts at 1, unlike the zero-based index a sink might use: 5 lets four sends
    // through, and 0 never fails.
    std::size_t failAt;
    std::vector<std::shared_ptr<Subclassable>> sent;

    void SendCommand(std::shared_ptr<Subclassable> object) {
        if (sent.size() + 1 == failAt)
            throw Vorel::VorelIOException();
        sent.push_back(std::move(object));
    }
    // Parents go through SendCommand too, so they count towards failAt and are recorded in order.
    // The type needs its full name here because the method of the same name hides it.
    void SetParent(std::uint32_t parent, std::uint32_t child) {
        SendCommand(std::make_shared<Vorel::Interface::SetParent>(parent, child));
    }
};

// Ids are drawn before the sends that use them and are not given back on failure, so a failed send
// leaves a gap in the numbering.
TEST(MaterialSenders, AFailedSendKeepsWhatWentBeforeAndTheIdsDrawn) {
    Material_Instance_Parameters p;
    p.itemID = 7;
    p.diffuseFileName = L"a.png";
    FailingExporter exporter{5, {}};
    const std::uint32_t before = TakeNextItemID();
    EXPECT_THROW(KorvaneRubyExtension::SendMaterialInstance(exporter, p), Vorel::VorelIOException);
    ASSERT_EQ(exporter.sent.size(), 4u);
    EXPECT_EQ(As<Materials::Orn>(exporter.sent[0]).id, 7u);
    EXPECT_EQ(As<SetParent>(exporter.sent[1]).childId, 7u);
    EXPECT_EQ(As<Maps::Texture2D>(exporter.sent[2]).id, before + 1);
    EXPECT_EQ(As<SetParent>(exporter.sent[3]).childId, before + 1);
    // The material uses its itemID, 7, and draws nothing. The three textures take before + 1 to
    // before + 3, so the next id is before + 4, although only the first texture was sent.
    EXPECT_EQ(TakeNextItemID(), before + 4) << "the diffuse, transparency and cut-out ids";

    // Here the material has no id of its own and draws before + 1, and the texture draws before +
    // 2. The third send fails, yet both ids are used up.
    FailingExporter simple{3, {}};
    const std::uint32_t simpleBefore = TakeNextItemID();
    EXPECT_THROW(KorvaneRubyExtension::SendSimpleTextureMaterial(simple, L"a.png"),
                 Vorel::VorelIOException);
    ASSERT_EQ(simple.sent.size(), 2u);
    EXPECT_EQ(As<Materials::Orn>(simple.sent[0]).id, simpleBefore + 1);
    EXPECT_EQ(TakeNextItemID(), simpleBefore + 3) << "the material's and the texture's ids";
}

} // namespace
