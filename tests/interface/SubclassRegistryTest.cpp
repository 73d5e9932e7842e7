/*
 * Checks that code, factory and type agree for every entry of the subclass registry. The codes 1
 * to 62 are compared with a table written out by hand, going through instantiate, apply and the
 * factory list. Visitors make the dispatch visible: one returns the name of the type it was called
 * with, the other counts its calls. Further tests cover codes outside the range, objects built
 * directly by constructor, and the ids that objects start with.
 */
#include "ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <typeinfo>

using namespace Vorel;
using namespace Vorel::Interface;
using namespace Vorel::Testing;

namespace {

// Names T, the type apply chose, and not the object's own runtime type, so a dispatch to the wrong
// type cannot go unnoticed.
struct TypeName {
    template <class T> std::string operator()(T&) const { return typeid(T).name(); }
};

// The text of typeid names varies between compilers, so they are only compared with each other and
// never with literals.
template <class T> std::string NameOf() {
    return typeid(T).name();
}

// An object with any code, as only hand-built objects can have.
class Rogue : public Subclassable {
public:
    // Goes round instantiate and its range check, which leaves apply as the only guard.
    explicit Rogue(std::int32_t code) : Subclassable(code) {}
};

// The count shows whether the visitor was reached at all, even when apply ends in an exception.
struct CountingVisitor {
    int calls = 0;
    template <class T> int operator()(T&) { return ++calls; }
};

} // namespace

TEST(SubclassRegistry, CodesFollowTheTypeTable) {
    struct Row {
        int code;
        std::string type;
    };
    // The wire protocol's table, written out row by row.
    const Row table[] = {
        {1, NameOf<PolygonMesh>()},
        {2, NameOf<Plane>()},
        {3, NameOf<Group>()},
        {4, NameOf<Camera>()},
        {5, NameOf<PointLight>()},
        {6, NameOf<SpotLight>()},
        {7, NameOf<DirectionalLight>()},
        {8, NameOf<SkyLight>()},
        {9, NameOf<PortalLight>()},
        {10, NameOf<ExcludeHeader>()},
        {11, NameOf<Materials::Orn>()},
        {12, NameOf<Materials::MultiSub>()},
        {13, NameOf<Materials::Composite>()},
        {14, NameOf<Materials::DoubleSided>()},
        {15, NameOf<Materials::BlendMat>()},
        {16, NameOf<Materials::MatteShadow>()},
        {17, NameOf<Materials::Chalk>()},
        {18, NameOf<ReservedCommand>()},
        {19, NameOf<ClearScene>()},
        {20, NameOf<Filter>()},
        {21, NameOf<SetParent>()},
        {22, NameOf<SetName>()},
        {23, NameOf<SetMap>()},
        {24, NameOf<SetTransform>()},
        {25, NameOf<SetAttributes>()},
        {26, NameOf<SetActiveCamera>()},
        {27, NameOf<GlobalLightAttributes>()},
        {28, NameOf<GlobalBackgroundAttributes>()},
        {29, NameOf<ExposureControl>()},
        {30, NameOf<DeleteNode>()},
        {31, NameOf<Commit>()},
        {32, NameOf<UpdateProgress>()},
        {33, NameOf<EndOfData>()},
        {34, NameOf<ImageOptions>()},
        {35, NameOf<ElementOptions>()},
        {36, NameOf<GIOptions>()},
        {37, NameOf<OcclusionOptions>()},
        {38, NameOf<TraceOptions>()},
        {39, NameOf<ColourOptions>()},
        {40, NameOf<SaveImageAs>()},
        {41, NameOf<StartFirstImageTimer>()},
        {42, NameOf<StartFinalImageTimer>()},
        {43, NameOf<PurgeTextureCacheFile>()},
        {44, NameOf<CancelRender>()},
        {45, NameOf<MaterialOverride>()},
        {46, NameOf<Maps::Checker>()},
        {47, NameOf<Maps::Texture2D>()},
        {48, NameOf<Maps::Noise>()},
        {49, NameOf<Maps::Composite>()},
        {50, NameOf<Maps::RgbMultiply>()},
        {51, NameOf<Maps::Mix>()},
        {52, NameOf<Maps::Mask>()},
        {53, NameOf<Maps::Exponential>()},
        {54, NameOf<Maps::GradientRamp>()},
        {55, NameOf<Maps::Swirl>()},
        {56, NameOf<Maps::Marble>()},
        {57, NameOf<Maps::PerlinMarble>()},
        {58, NameOf<Maps::Tile>()},
        {59, NameOf<Maps::Constant>()},
        {60, NameOf<Maps::ColourCorrectionMap>()},
        {61, NameOf<Maps::Sky>()},
        {62, NameOf<Maps::SketchUpBackground>()},
    };
    // There is one factory more than there are types, because the list is indexed by the code
    // itself and slot 0 belongs to no type.
    ASSERT_EQ(std::size(table), 62u);
    ASSERT_EQ(Subclassable::factories().size(), 63u);
    for (const Row& row : table) {
        SCOPED_TRACE("code " + std::to_string(row.code));
        auto object = Subclassable::instantiate(row.code);
        // ASSERT leaves the test here on null, before the pointer is used below.
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->subclass_code(), row.code);
        TypeName visitor;
        // apply hands back the visitor's return value, here the name of the type it dispatched to.
        EXPECT_EQ(object->apply(visitor), row.type);
        EXPECT_EQ(Subclassable::factories()[row.code]()->subclass_code(), row.code);
    }
    // Two types are called Composite, one among the maps and one among the materials, so their
    // codes must not be mixed up.
    EXPECT_EQ(Subclassable::get_subclass_code<Maps::Composite>(), 49);
    EXPECT_EQ(Subclassable::get_subclass_code<Materials::Composite>(), 13);
}

TEST(SubclassRegistry, DirectlyBuiltObjectsCarryTheirCode) {
    // The constructors set the code themselves; nothing here goes through the registry.
    EXPECT_EQ(SetParent(1, 2).subclass_code(), 21);
    EXPECT_EQ(Maps::SketchUpBackground(Colour(1, 0, 0, 1), {}, {}).subclass_code(), 62);
    EXPECT_EQ(Camera().subclass_code(), 4);
}

TEST(SubclassRegistry, InstantiateRejectsEveryOtherCode) {
    // Covers both sides of the valid range, 0 and 63 being its direct neighbours. The negative
    // values would slip through a check of the upper bound alone.
    for (std::int32_t code : {0, 63, 64, 70, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(code);
        try {
            Subclassable::instantiate(code);
            ADD_FAILURE() << "created an object";
        } catch (const StreamDesync& error) {
            EXPECT_STREQ(error.what(), "StreamDesync");
        }
    }
    // Slot 0 is filled with a factory that throws, so calling it directly gives the same kind of
    // error as instantiate.
    EXPECT_THROW(Subclassable::factories()[0](), StreamDesync);
}

TEST(SubclassRegistry, ApplyGuardsHandBuiltObjects) {
    struct Case {
        std::int32_t code;
        const char* message;
    };
    const Case cases[] = {{0, "Subclassable::apply() called on invalid Subclassable"},
                          {63, "Subclassable::apply called on invalid Subclassable"},
                          {-1, "Subclassable::apply called on invalid Subclassable"}};
    for (const Case& c : cases) {
        Rogue rogue(c.code);
        CountingVisitor visitor;
        try {
            rogue.apply(visitor);
            ADD_FAILURE() << "dispatched code " << c.code;
        } catch (const StreamDesync& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        // The refusal has to come before the visitor is called, not after.
        EXPECT_EQ(visitor.calls, 0);
    }
}

TEST(SubclassRegistry, ItemAndMapIds) {
    // An object built without an id gets the value with all 32 bits set; one built from an
    // Addressable takes the number it holds.
    EXPECT_EQ(PolygonMesh().id, 0xFFFFFFFFu);
    EXPECT_EQ(Materials::Orn().id, 0xFFFFFFFFu);
    EXPECT_EQ(Maps::Sky().id, 0xFFFFFFFFu);
    EXPECT_EQ(PolygonMesh(Addressable(42)).id, 42u);
    // The long constructor must pass the id on as well; the remaining arguments do not matter to
    // this check.
    EXPECT_EQ(Camera(Addressable(7), {}, {0, 0, 1}, {0, 1, 0}, 1, 1, 1, 1, {}, 1,
                     Camera::ProjectionMode::Perspective)
                  .id,
              7u);
    EXPECT_EQ(PolygonMesh::SubMesh().id, 0xFFFFFFFFu);
}
