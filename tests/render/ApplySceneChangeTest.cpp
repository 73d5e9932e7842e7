// Received objects applied to the scene through the command visitor, with a renderer that only
// records what it is asked.

#include "render/ApplySceneChange.h"

#include "core/DefaultColourCorrection.h"
#include "core/GammaColourCorrection.h"
#include "core/Image.h"
#include "core/SaveImageToFile.h"
#include "core/Globals.h"
#include "interface/ProtocolObjects.h"
#include "interface/SceneChangeQueue.h"
#include "lights/DirectionalLight.h"
#include "lights/PointLight.h"
#include "lights/PortalLight.h"
#include "lights/SkyLight.h"
#include "lights/SpotLight.h"
#include "interface/MemoryInput.h"
#include "interface/MemoryOutput.h"
#include "maps/Background.h"
#include "maps/CheckerMap.h"
#include "maps/ColourCorrectionMap.h"
#include "maps/CompositeMap.h"
#include "maps/MixMap.h"
#include "maps/NoiseMap.h"
#include "maps/PatternMaps.h"
#include "maps/RgbMultiplyMap.h"
#include "maps/SketchUpBackgroundMap.h"
#include "maps/SkyMap.h"
#include "maps/TextureCacheFile.h"
#include "maps/TextureMap2D.h"
#include "materials/ChalkMaterial.h"
#include "materials/CompositeMaterial.h"
#include "materials/MaterialContainer.h"
#include "materials/ORNShaderMaterial.h"
#include "render/Filter.h"
#include "render/RenderSession.h"
#include "render/RendererInterface.h"
#include "scene/Camera.h"
#include "scene/EyeRays.h"
#include "scene/GeometryNode.h"
#include "scene/Group.h"
#include "scene/Material.h"
#include "scene/RenderSettings.h"
#include "scene/Scene.h"
#include "scene/SceneGlobals.h"
#include "scene/SceneStats.h"
#include "scene/WeakNodeRef.h"

#include "../core/ScopedEnvironmentVariable.h"
#include "../core/TemporaryFolder.h"
#include "../interface/BackgroundScene.h"
#include "../scene/LogCapture.h"
#include "RenderTestSamples.h"

#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>

#include <functional>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace Vorel;
namespace I = Vorel::Interface;
using Object = SceneChangeQueue::Object;

// Stands in for the renderer without drawing. The handler registrations go to real signals, so a
// test can fire a completed render itself and count the slots that a batch left connected, while
// filters and stops are kept for the test to read afterwards.
class RecordingRenderer final : public RendererInterface {
public:
    boost::signals2::connection RegisterErrorHandler(const ErrorHandler& h) override {
        return error.connect(h);
    }
    boost::signals2::connection RegisterStatusChangeHandler(const StatusHandler& h) override {
        return status.connect(h);
    }
    // Applying an end of data connects here. The returned connection is what lets the answer take
    // itself off the signal, which the tests see as an empty slot list.
    boost::signals2::connection RegisterRenderCompleteHandler(const Handler& h) override {
        return renderComplete.connect(h);
    }
    boost::signals2::connection RegisterTerminateApplicationHandler(const Handler& h) override {
        return terminate.connect(h);
    }
    void SetFilter(std::shared_ptr<const Filter> filter) override { filters.push_back(filter); }
    void StopRendering() override { ++stops; }

    boost::signals2::signal<void(std::exception_ptr)> error;
    boost::signals2::signal<void(const std::wstring&)> status;
    boost::signals2::signal<void()> renderComplete;
    boost::signals2::signal<void()> terminate;
    // Filters in the order they were handed over. The shared pointers keep them alive after the
    // batch, so a test can cast them to their kind.
    std::vector<std::shared_ptr<const Filter>> filters;
    int stops = 0;
};

I::Camera CameraItem(std::uint32_t id) {
    return KorvaneTest::CameraDownZ(id, 3, 2);
}

// Copies the value, so a test may go on changing its local object after making a message of it.
// Several tests do: they send an item, alter one field and send it again under the same id.
template <class T> Object Make(const T& value) {
    return std::make_shared<T>(value);
}

Object GroupItem(std::uint32_t id, bool cameraAligned = false) {
    I::Group item;
    item.id = id;
    item.cameraAligned = cameraAligned;
    return Make(item);
}

// The square |x|, |y| <= 1 in z = 0, facing +z.
Object FloorItem(std::uint32_t id) {
    I::PolygonMesh item;
    item.id = id;
    item.points = {Point(-1, -1, 0), Point(1, -1, 0), Point(1, 1, 0), Point(-1, 1, 0)};
    // Two triangles sharing the diagonal from corner 0 to corner 2. The corners run
    // counterclockwise seen from above: for 0, 1, 2 the edges (2, 0, 0) and (0, 2, 0) have a cross
    // product along +z, which is the facing stated above.
    item.faces = {{0, 1, 2}, {0, 2, 3}};
    item.normalFaces = item.faces;
    return Make(item);
}

// Where a ray straight down through (x, y) meets what the scene holds, once committed.
float DepthBelow(float x, float y) {
    // Commits and rebuilds on each call, so the answer follows the transforms and links applied
    // since the last one. The ray starts at z = 5: the floor at z = 0 gives 5, and a floor lifted
    // above the start is missed and gives infinity.
    Scene& scene = *Globals::GetScene();
    scene.Commit();
    scene.BuildAccelerationStructures();
    EyeRay ray(Point(x, y, 5), Vector(0, 0, -1), nullptr);
    return scene.Intersect(ray) ? ray.hitDistance : INFINITY;
}

// Each test sends batches through Run and then looks at four places: the id map, the recording
// renderer, the session and the invalidation of the last batch. The scene itself is a process-wide
// global, so the fixture has to hand it on to the next test as it found it.
class ApplySceneChangeTest : public ::testing::Test {
protected:
    // Registers the scene under id 0 and the root of unlinked nodes under id 1, so messages can
    // name both and a freshly cleared map has two entries.
    void SetUp() override { RegisterRoots(map); }
    void TearDown() override {
        // GoogleTest builds a new fixture for each test, but what lies in Globals survives it and
        // is put back by hand here. The colour manager is not among it: a test that changes that
        // one holds a ColourManagerSwap for its own duration.
        map.clear();
        Globals::GetScene()->Reset();
        Globals::GetSceneStats().ClearStats();
        Globals::ClearActiveCamera();
        Globals::isAborted = false;
        Globals::renderingEnabled = false;
        Globals::invalidated = NoChanges;
        Globals::materialOverride.reset(nullptr);
        Globals::GetRenderSettings() = RenderSettings();
        Globals::GetScene()->GetGlobalLightAttributes() = I::GlobalLightAttributes();
    }

    // Applies the objects as one batch from a cleared invalidation; returns what is left.
    SceneChangeQueue Run(const std::vector<Object>& objects) {
        SceneChangeQueue queue;
        for (const Object& object : objects)
            queue.Push(object);
        // The result replaces the member and is not merged into it, so a check after Run speaks
        // for the latest batch alone. Objects that Apply did not take, behind a stopping save or a
        // cancel, stay in the queue and go back to the caller.
        invalidation = Apply(queue, map, renderer, session);
        return queue;
    }

    // Empty composites from top down to bottom (ids descending), each then sent again holding
    // the next, so that the chain is linked from the top.
    void BuildChain(std::uint32_t top, std::uint32_t bottom);

    // The nodes by their protocol ids. Tests compare the addresses found here before and after a
    // batch to tell an update in place from a replacement.
    SceneNodeMap map;
    RecordingRenderer renderer;
    RenderSession session;
    // The flags reported by the last Run. It is overwritten by the next one, so a test has to
    // check it before sending anything more.
    SceneChangeInvalidation invalidation;
};

TEST_F(ApplySceneChangeTest, ASaveStopsTheBatchUnlessItKeepsGoing) {
    for (const bool keepGoing : {false, true}) {
        SCOPED_TRACE(keepGoing);
        I::TraceOptions trace;
        trace.maxSamples = 3;
        I::SaveImageAs save;
        save.path = L"image.png";
        save.continueRendering = keepGoing;
        // The commit is what raises this flag, so it is lowered before each pass. With keepGoing
        // false the commit is still in the returned queue and the flag stays down; with true the
        // commit is applied and the queue comes back empty.
        Globals::renderingEnabled = false;
        SceneChangeQueue left =
            Run({Make(I::ClearScene()), Make(trace), Make(save), Make(I::Commit())});
        EXPECT_TRUE(session.IsSavePending());
        // The options stand before the save in the batch, so they are applied in both passes.
        EXPECT_EQ(Globals::GetRenderSettings().GetMaxSamples(), 3.0f);
        EXPECT_EQ(left.HasChanges(), !keepGoing) << "the commit waits behind the save";
        EXPECT_EQ(bool(Globals::renderingEnabled), keepGoing);
        EXPECT_EQ(session.TakePendingSave(), L"image.png");
    }
}

// A sample count is a finite number above 0; any other is refused with one line, and the
// counts before it stay.
TEST_F(ApplySceneChangeTest, TraceOptionsWithoutFiniteCountsAboveZeroAreRefused) {
    constexpr float Inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float minSamples, maxSamples;
    };
    const Case cases[] = {{"no samples", 0, 0},
                          {"a negative minimum", -1, 4},
                          {"a NaN maximum", 1, std::nanf("")},
                          {"an infinite minimum", Inf, 4},
                          {"an infinite maximum", 1, Inf},
                          {"both infinite", Inf, Inf},
                          {"a minimum of minus infinity", -Inf, 4}};
    // Valid counts of 2 and 3 go in first, so that a message applied by halves would show. In the
    // case (1, NaN) the minimum is fine on its own, and taking it before checking the maximum
    // would leave 1 where 2 is expected.
    I::TraceOptions kept;
    kept.minSamples = 2;
    kept.maxSamples = 3;
    Run({Make(kept)});
    // The code comes from the protocol type, so this prefix ties the refusal to the TraceOptions
    // message. Together with the count of line ends it proves that the one line written is this
    // one.
    const std::string refused = "Refused object of code " +
                                std::to_string(Interface::SubclassCode<I::TraceOptions>) +
                                ": TraceOptions refused: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        I::TraceOptions trace = kept;
        trace.minSamples = c.minSamples;
        trace.maxSamples = c.maxSamples;
        // A new capture for each case, so the counts below start at zero and belong to the one
        // message sent next.
        KorvaneTest::LogCapture log;
        Run({Make(trace)});
        EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
        EXPECT_EQ(log.CountOf(refused), 1) << log.text;
        EXPECT_TRUE(invalidation.HasNoChanges());
        EXPECT_EQ(Globals::GetRenderSettings().GetMinSamples(), 2.0f);
        EXPECT_EQ(Globals::GetRenderSettings().GetMaxSamples(), 3.0f);
    }
}

TEST_F(ApplySceneChangeTest, ClearingTheSceneLeavesTheTwoRootsAndNothingToRender) {
    Run({GroupItem(7), Make(CameraItem(9)), Make(I::SetActiveCamera(9)), Make(I::Commit())});
    // Asserted before the clear, because the lowered flag and the missing camera further down mean
    // something only if rendering was possible here.
    ASSERT_TRUE(Globals::CanRender());
    Run({Make(I::ClearScene())});
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(0).get(), Globals::GetScene());
    EXPECT_EQ(map.at(1).get(), Globals::GetUnlinkedSceneNodesRoot());
    EXPECT_EQ(Globals::GetActiveCamera(), nullptr);
    EXPECT_FALSE(Globals::renderingEnabled);
    // Clearing asks for both a new trace and new global illumination, even though nothing is left
    // to render until the next commit.
    EXPECT_EQ(invalidation.GetFlags(), unsigned(FullRetrace | GIRegeneration));
    // The commit raises the flag again with only the two roots present and no active camera. The
    // flag therefore says that a commit was applied, and does not by itself mean that there is a
    // picture to make.
    Run({Make(I::Commit())});
    EXPECT_TRUE(Globals::renderingEnabled);
}

TEST_F(ApplySceneChangeTest, EveryRefusalIsOneLogLineAndTheBatchGoesOn) {
    // SetParent takes the parent first, so this puts 7 under the scene and 8 under 7. That chain
    // is what turns SetParent(8, 7) into a cycle below. The camera 9 is left unlinked.
    Run({GroupItem(7), GroupItem(8), Make(I::SetParent(0, 7)), Make(I::SetParent(7, 8)),
         Make(CameraItem(9))});
    I::SetAttributes onCamera(9, true, false, 0);
    I::Filter filterKind4;
    // Kinds 2 and 3 are accepted by the next test, so 4 stands for a number with no filter behind
    // it.
    filterKind4.filterType = 4;
    I::Filter filterNaN;
    filterNaN.filterWidth = NAN;
    I::Filter filterHuge;
    // One above the width of 16 that the next test has accepted.
    filterHuge.filterWidth = 17;
    I::Filter filterZero;
    filterZero.filterWidth = 0;
    I::DeleteNode deleteRoot;
    deleteRoot.nodeId = 0;
    I::Camera badCamera = CameraItem(10);
    badCamera.direction = Vector(0, 0, 0);
    struct Case {
        const char* name;
        Object object;
        // Message codes are written out as numbers here, so a change of a code in the protocol
        // shows up as a failing case.
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"unknown parent", Make(I::SetParent(99, 7)), 21, "item 0x63 is unknown"},
        {"a cycle", Make(I::SetParent(8, 7)), 21, "cannot go under itself"},
        {"moving a root", Make(I::SetParent(7, 0)), 21, "root"},
        {"unknown name", Make(I::SetName(99, "x")), 22, "item 0x63 is unknown"},
        {"unknown transform", Make(I::SetTransform(99, Matrix(1.0f))), 24, "unknown"},
        {"attributes of a camera", Make(onCamera), 25, "is no geometry"},
        {"a group as camera", Make(I::SetActiveCamera(7)), 26, "is no camera"},
        {"deleting the root", Make(deleteRoot), 30, "root"},
        {"a camera under a group's id", Make(CameraItem(7)), 4, "Refused to replace the geometry item 0x7 by a camera"},
        {"a camera pointing nowhere", Make(badCamera), 4, "Camera 10 refused"},
        {"filter kind 4", Make(filterKind4), 20, "Filter refused: kind 4"},
        {"filter NaN", Make(filterNaN), 20, "Filter refused"},
        {"filter too wide", Make(filterHuge), 20, "Filter refused"},
        {"filter of no size", Make(filterZero), 20, "Filter refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KorvaneTest::LogCapture log;
        // The count of nodes is taken before the batch because the camera of id 10 is new: a
        // refused item must not leave an entry under its id.
        const std::size_t nodes = map.size();
        // The rename rides behind the refused object and carries the name of the case, so finding
        // that name on node 7 proves the batch went on. A rename reports no invalidation, so the
        // check for no changes still speaks for the refused object.
        Run({c.object, Make(I::SetName(7, c.name))});
        EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
        EXPECT_EQ(log.CountOf("Refused object of code " + std::to_string(c.code) + ": "), 1)
            << log.text;
        EXPECT_NE(log.text.find(c.says), std::string::npos) << log.text;
        EXPECT_TRUE(invalidation.HasNoChanges());
        EXPECT_EQ(map.size(), nodes);
        EXPECT_EQ(map.at(7)->GetNodeName(), c.name) << "the batch went on";
        EXPECT_TRUE(renderer.filters.empty());
    }
    // After all cases the links are those of the first batch, so none of the refused moves was
    // carried out in part.
    EXPECT_EQ(map.at(8)->GetParent(), map.at(7).get());
    EXPECT_EQ(map.at(7)->GetParent(), Globals::GetScene());
}

TEST_F(ApplySceneChangeTest, FiltersGoToTheRendererWithTheirKindAndSize) {
    I::Filter mitchell;
    mitchell.filterType = 3;
    mitchell.filterWidth = 2;
    I::Filter gaussian;
    gaussian.filterType = 2;
    // The width of 16 is still taken, while the refusal test has 17 turned down, so the two
    // together fix the upper limit from both sides.
    gaussian.filterWidth = 16;
    Run({Make(mitchell), Make(gaussian)});
    ASSERT_EQ(renderer.filters.size(), 2u);
    const auto* m = dynamic_cast<const MitchellFilter*>(renderer.filters[0].get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->width, 2.0f);
    // The inverse is worked out when the filter is built: 1 / 2 = 0.5.
    EXPECT_EQ(m->invWidth, 0.5f);
    EXPECT_EQ(m->B, 0.33333334f);
    EXPECT_NE(dynamic_cast<const GaussianFilter*>(renderer.filters[1].get()), nullptr);
    EXPECT_TRUE(invalidation.HasNoChanges());
}

TEST_F(ApplySceneChangeTest, ItemsRegisterOnceAndSentAgainUpdateInPlace) {
    Run({GroupItem(7, true)});
    EXPECT_TRUE(invalidation.HasNoChanges()) << "a new node is not in the scene yet";
    // Kept as an address to compare with. A node replaced by the second message would leave a
    // different pointer in the map.
    SceneNode* group = map.at(7).get();
    EXPECT_TRUE(group->IsNodeCameraAligned());
    Run({Make(I::SetParent(0, 7)), Make(I::SetName(7, "kept"))});
    EXPECT_EQ(group->GetParent(), Globals::GetScene());

    // A group message carries neither a name nor a parent; those came in messages of their own.
    // Sending the group again must therefore leave both alone, which putting a new node in the old
    // one's place would not do.
    Run({GroupItem(7, true)});
    EXPECT_EQ(map.at(7).get(), group) << "nothing changed, so the new node went";
    EXPECT_EQ(group->GetNodeName(), "kept");
    EXPECT_TRUE(invalidation.HasNoChanges());

    Run({Make(CameraItem(9)), Make(I::SetParent(7, 9)), Make(I::SetActiveCamera(9)),
         Make(I::SetName(9, "eye"))});
    auto* camera = dynamic_cast<Camera*>(map.at(9).get());
    ASSERT_NE(camera, nullptr);
    I::Camera moved = CameraItem(9);
    // The camera hangs under group 7, which hangs under the scene, and neither has been moved. The
    // world position read back below is thus the position sent, z = 5.
    moved.position = Point(0, 0, 5);
    Run({Make(moved)});
    EXPECT_EQ(map.at(9).get(), camera) << "the camera took the new values in place";
    EXPECT_EQ(camera->GetNodeName(), "eye");
    EXPECT_EQ(camera->GetWorldPosition().z, 5.0f);
    // A camera that is not the active one would not change the picture. The flag is expected here
    // because id 9 was made active in the batch before.
    EXPECT_EQ(invalidation.GetFlags(), unsigned(FullRetrace)) << "it is the active one";
    EXPECT_EQ(camera->GetParent(), group);
}

TEST_F(ApplySceneChangeTest, BitmapTexturesBuildAndTheirCacheCanBeMarkedForRebuilding) {
    const KorvaneTest::TemporaryFolder temporary("korvane-apply");
    const std::string folder = temporary.String();
    // Points the data home at the temporary folder, so a cache file written below it stays out of
    // the user's own. It is declared after the folder and thus destroyed before the folder is.
    const KorvaneTest::ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", folder);
    const std::wstring image = std::filesystem::path(folder + "/wood.png").wstring();
    // The width and height differ, so a swap of the two would show both in GetWidth and in the
    // description's 4x2.
    ASSERT_TRUE(SaveImageToFile(image, Image(4, 2)));

    I::Maps::Texture2D texture;
    texture.id = 30;
    texture.filePath = image;
    Run({Make(texture)});
    const auto* built = dynamic_cast<const TextureMap2D*>(map.at(30).get());
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(built->isValid());
    EXPECT_EQ(built->GetWidth(), 4);
    EXPECT_EQ(Globals::GetSceneStats().textureMaps, 1u);
    EXPECT_NE(Globals::GetSceneStats().textureDescriptions.at(0).find(": 4x2"), std::string::npos);

    const std::wstring cache = TextureCacheFile::GetCachedTextureFileName(image);
    TextureCacheHeader header;
    ASSERT_TRUE(TextureCacheFile::GetHeader(cache, header));
    // Building the texture has already written the cache file, with version 103 in its header. The
    // purge does not delete the file: the header can still be read afterwards, with version 0,
    // which marks the cache for rebuilding.
    EXPECT_EQ(header.version, 103);
    I::PurgeTextureCacheFile purge;
    purge.path = image;
    Run({Make(purge)});
    ASSERT_TRUE(TextureCacheFile::GetHeader(cache, header));
    EXPECT_EQ(header.version, 0);
    EXPECT_TRUE(invalidation.HasNoChanges());
}

TEST_F(ApplySceneChangeTest, AGradientRampHoldsItsIdButFillsNoSlot) {
    I::Maps::Mix mix;
    mix.id = 20;
    I::Maps::Constant constant;
    constant.id = 21;
    I::Maps::GradientRamp ramp;
    ramp.id = 22;
    I::SetMap give;
    give.nodeId = 20;
    give.slot = 0;
    give.mapId = 21;
    give.amount = 1;
    // Slot 0 of the mix gets the constant first. The later message naming the ramp thus has
    // something to clear, and an empty slot afterwards cannot be one that was never filled.
    Run({Make(mix), Make(constant), Make(ramp), Make(give)});
    auto* holder = dynamic_cast<MapHolder*>(map.at(20).get());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->GetMap(0).map, map.at(21).get());
    // The ramp has a node, so its id is taken and known, and a SetMap naming it is not an unknown
    // item.
    ASSERT_NE(map.at(22).get(), nullptr);

    // The message is not refused: it takes effect by emptying the slot, so the constant is gone
    // and no map has come in its place.
    give.mapId = 22;
    Run({Make(give)});
    EXPECT_EQ(holder->GetMap(0).map, nullptr) << "the ramp is no map";

    KorvaneTest::LogCapture log;
    // A slot far beyond what the mix offers. This is reported in a line of its own wording, and
    // the batch brings no invalidation.
    give.slot = 1000;
    Run({Make(give)});
    EXPECT_EQ(log.CountOf("The number of map channels has exceeded the upper limit of map "
                          "channels for a composite material.\n"),
              1);
    EXPECT_TRUE(invalidation.HasNoChanges());
}

TEST_F(ApplySceneChangeTest, RepeatedValuesAddNothing) {
    I::GlobalLightAttributes same;
    I::GlobalLightAttributes ambientAlpha;
    ambientAlpha.ambientColour.a = 0.5f;
    I::GlobalLightAttributes nanTint;
    nanTint.tintMultiplier = NAN;
    I::GlobalBackgroundAttributes background(Colour(0, 0, 0, 1), 1, false, 0);
    I::MaterialOverride clearOverride;
    clearOverride.materialId = 0;
    I::MaterialOverride unknownOverride;
    unknownOverride.materialId = 99;
    struct Case {
        const char* name;
        Object object;
        unsigned adds;
    };
    // The camera is active before the cases start, so the first of them is a true repetition.
    Run({Make(CameraItem(9)), Make(I::SetActiveCamera(9))});
    // The cases run in order on one stored state, and the light values change on the way: a case
    // moved to another place may meet other values than its name says. Two rows differ from the
    // rest: clearing an override asks for a full retrace even when none was set, and an unknown
    // override material changes nothing.
    const Case cases[] = {
        {"the active camera again", Make(I::SetActiveCamera(9)), NoChanges},
        {"the stored light values", Make(same), NoChanges},
        {"another ambient alpha", Make(ambientAlpha), GIUpdate},
        {"a NaN never equals", Make(nanTint), GIUpdate},
        {"the stored background", Make(background), NoChanges},
        {"clearing no override", Make(clearOverride), FullRetrace},
        {"an unknown override", Make(unknownOverride), NoChanges},
        {"deleting an unknown node", Make([] {
             I::DeleteNode d;
             d.nodeId = 99;
             return d;
         }()),
         NoChanges},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run({c.object});
        EXPECT_EQ(invalidation.GetFlags(), c.adds);
    }
}

TEST_F(ApplySceneChangeTest, ColourOptionsReplaceOnlyAnUnequalManager) {
    const std::string missing = ::testing::TempDir() + "/no-such-lut.txt";
    // One gamma serves all three fields. The path is widened character by character, which keeps
    // it right for plain ASCII, as the temporary path here is expected to be.
    auto options = [](std::uint32_t type, float gamma, const std::string& lut) {
        I::ColourOptions o;
        o.correctionType = type;
        o.deviceGamma = o.bitmapInputGamma = o.bitmapOutputGamma = gamma;
        o.lutFile = std::wstring(lut.begin(), lut.end());
        return Make(o);
    };
    // Installs gammas of 2.2 as the known starting point for the table below, for as long as this
    // object lives.
    KorvaneTest::ColourManagerSwap restore(
        std::make_unique<ColourCorrection::GammaColourCorrection>(2.2f, 2.2f, 2.2f));
    struct Case {
        const char* name;
        Object object;
        unsigned adds;
    };
    // Each row is judged against the manager the row before left in place. A LUT that cannot load
    // falls back to the default correction. With the default already in, that is no change; after
    // the gammas of 2.2 it replaces them and asks for a full retrace.
    const Case cases[] = {
        {"the installed gammas", options(1, 2.2f, ""), NoChanges},
        {"other gammas", options(1, 1.8f, ""), FullRetrace},
        {"the default", options(0, 1, ""), FullRetrace},
        {"the default again", options(0, 1, ""), NoChanges},
        {"a LUT that cannot load while the default is in", options(2, 1, missing), NoChanges},
        {"gammas again", options(1, 2.2f, ""), FullRetrace},
        {"a LUT that cannot load", options(2, 1, missing), FullRetrace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KorvaneTest::LogCapture log;
        Run({c.object});
        EXPECT_EQ(invalidation.GetFlags(), c.adds);
        // The failed load is logged whenever a LUT is asked for, also in the row where the manager
        // stays. The other rows must log nothing of the kind.
        EXPECT_EQ(log.CountOf("Colour correction LUT not loaded"),
                  c.object && static_cast<const I::ColourOptions&>(*c.object).correctionType == 2
                      ? 1
                      : 0);
    }
}

TEST_F(ApplySceneChangeTest, ACancelDropsWhatCameBeforeItAndReleasesAnEndOfDataWait) {
    // Cleared before the thread starts, because clearing later could wipe out the release the
    // cancel is about to give. The thread may reach its wait before or after the cancel: a release
    // given first is remembered, so the answer is false both ways.
    session.ClearEndOfData();
    std::future<bool> answer = std::async(std::launch::async, [this] {
        return session.WaitForEndOfData();
    });
    // Of the four objects the first rename and the end of data are dropped, the cancel is applied
    // and the last rename stays in the queue. The renames act on the scene root, so its name tells
    // which of them ran.
    SceneChangeQueue left =
        Run({Make(I::SetName(0, "before")), Make(I::EndOfData()),
             Make(I::CancelRender()), Make(I::SetName(0, "after"))});
    EXPECT_EQ(renderer.stops, 1) << "the cancel was applied";
    EXPECT_EQ(answer.get(), false) << "released, not answered";
    // An applied end of data would have connected a slot to this signal.
    EXPECT_TRUE(renderer.renderComplete.empty()) << "the dropped end of data armed nothing";
    EXPECT_NE(map.at(0)->GetNodeName(), "before");
    ASSERT_TRUE(left.HasChanges()) << "what came after the cancel is kept";
    // The one object left over is sent as a batch of its own and takes effect as usual.
    Run({left.Pop()});
    EXPECT_EQ(map.at(0)->GetNodeName(), "after");
    session.ClearEndOfData();
}

TEST_F(ApplySceneChangeTest, EndOfDataAnswersTheNextCompletedRenderOnly) {
    session.ClearEndOfData();
    Run({Make(I::EndOfData())});
    ASSERT_EQ(renderer.renderComplete.num_slots(), 1u) << "one answer armed";
    // Fires the signal by hand in place of a finished picture. The slot connected by the end of
    // data records the answer and disconnects itself, so the wait below returns at once.
    renderer.renderComplete();
    EXPECT_TRUE(session.WaitForEndOfData());
    EXPECT_TRUE(renderer.renderComplete.empty()) << "the answer went once it had run";

    session.ClearEndOfData();
    renderer.renderComplete();
    // With no slot left, the second completed render answers nobody, and a wait would block the
    // test. Releasing it beforehand makes the wait return, and false shows that the render itself
    // gave no answer.
    session.ReleaseEndOfDataWait();
    EXPECT_FALSE(session.WaitForEndOfData()) << "the next session was not answered";
    session.ClearEndOfData();
}

TEST_F(ApplySceneChangeTest, SetAttributesWithoutAMaterialSetsNoneAndSaysSo) {
    Run({GroupItem(7)});
    KorvaneTest::LogCapture log;
    // Item 55, written 0x37 in the log, does not exist. The two flags of the message are applied
    // all the same, which is why this batch reports a full retrace.
    Run({Make(I::SetAttributes(7, true, true, 55))});
    EXPECT_EQ(log.CountOf("SetAttributes: item 0x37 is no material, so item 0x7 has none\n"), 1)
        << log.text;
    auto* group = dynamic_cast<GeometryNode*>(map.at(7).get());
    EXPECT_TRUE(group->IsTwoSided());
    EXPECT_TRUE(group->IsHidden());
    EXPECT_EQ(invalidation.GetFlags(), unsigned(FullRetrace));
    // The same message again finds the flags set and the material still empty, so nothing changes
    // and nothing is reported, although the material is as unknown as before.
    Run({Make(I::SetAttributes(7, true, true, 55))});
    EXPECT_TRUE(invalidation.HasNoChanges());
}

TEST_F(ApplySceneChangeTest, BuiltMaterialsAttachAndOverride) {
    I::Materials::Chalk chalk;
    chalk.id = 30;
    // A multi-material with no sub-materials is still a material. That is enough to serve as the
    // override further down.
    I::Materials::MultiSub multi;
    multi.id = 31;
    Run({GroupItem(7), Make(chalk), Make(multi)});
    auto* material = dynamic_cast<Material*>(map.at(30).get());
    ASSERT_NE(material, nullptr);
    EXPECT_NE(dynamic_cast<Material*>(map.at(31).get()), nullptr);
    Run({Make(I::SetAttributes(7, true, false, 30))});
    auto* group = dynamic_cast<GeometryNode*>(map.at(7).get());
    EXPECT_EQ(group->GetMaterial(), material);
    EXPECT_EQ(invalidation.GetFlags(), unsigned(FullRetrace));
    I::MaterialOverride override;
    override.materialId = 31;
    Run({Make(override)});
    // The override is held in Globals and outlives the map, which is why TearDown resets it.
    EXPECT_EQ(Globals::materialOverride.get(), map.at(31).get());
    EXPECT_EQ(invalidation.GetFlags(), unsigned(FullRetrace));
}

TEST_F(ApplySceneChangeTest, PointSpotAndDirectionalLightsJoinTheSceneAndUpdateInPlace) {
    I::PointLight point;
    point.id = 40;
    point.area.width = 1;
    // Far above the limit: the node is expected to hold 4096.
    point.area.maxSamples = 70000;
    I::SpotLight spot;
    spot.id = 41;
    spot.cone.hotspot = 30;
    // The angle sent is the full cone, and the node keeps the tangent of half of it: tan(60 / 2
    // degrees) = 0.57735.
    spot.cone.falloff = 60;
    I::DirectionalLight sun;
    sun.id = 42;
    sun.cone.falloff = 10;
    sun.cone.noAttenuation = true;
    I::Maps::Constant projector;
    projector.id = 43;
    Run({Make(point), Make(spot), Make(sun), Make(projector), Make(I::SetParent(0, 40)),
         Make(I::SetParent(0, 41)), Make(I::SetParent(0, 42))});
    auto* pointNode = dynamic_cast<PointLight*>(map.at(40).get());
    auto* spotNode = dynamic_cast<SpotLight*>(map.at(41).get());
    auto* sunNode = dynamic_cast<DirectionalLight*>(map.at(42).get());
    ASSERT_NE(pointNode, nullptr);
    ASSERT_NE(spotNode, nullptr);
    ASSERT_NE(sunNode, nullptr);
    // The lights are listed in the order they were linked to the scene: 40, 41, 42. Comparing the
    // whole list also shows that no light is in it twice, here and after each update below.
    const std::vector<LightNode*> expected = {pointNode, spotNode, sunNode};
    EXPECT_EQ(Globals::GetScene()->GetLights(), expected);
    EXPECT_EQ(invalidation.GetFlags(), unsigned(FullRetrace | GIRegeneration));
    // The clamp happens when the node is built; the message itself still says 70000.
    EXPECT_EQ(pointNode->GetMaxSamples(), 4096u) << "clamped on build";
    EXPECT_NEAR(spotNode->falloff, 0.57735f, 1e-5f);
    EXPECT_TRUE(sunNode->infinite);

    struct Case {
        const char* name;
        Object object;
        SceneNode* node;
        unsigned reported;
    };
    I::PointLight brighter = point;
    brighter.attenuation.colour.r = 2;
    I::SpotLight narrower = spot;
    narrower.cone.hotspot = 20;
    I::DirectionalLight sameSun = sun;
    I::SetMap project;
    project.nodeId = 41;
    project.slot = 0;
    project.mapId = 43;
    project.amount = 1;
    // What is reported depends on what changed. A new colour needs an update of the global
    // illumination, a new hotspot its regeneration as well, an equal sun nothing, and a map in the
    // projector slot an update again.
    const Case cases[] = {
        {"a brighter point light", Make(brighter), pointNode, GIUpdate},
        {"a narrower hotspot", Make(narrower), spotNode, GIUpdate | GIRegeneration},
        {"the same sun", Make(sameSun), sunNode, NoChanges},
        {"a projector map", Make(project), spotNode, GIUpdate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run({c.object});
        EXPECT_EQ(invalidation.GetFlags(), c.reported);
        EXPECT_EQ(Globals::GetScene()->GetLights(), expected) << "updated in place";
        // The two roots, the three lights and the projector map: an update that registered another
        // node would make seven.
        EXPECT_EQ(map.size(), 6u);
    }
    EXPECT_EQ(pointNode->colour.r, 2.0f);
    EXPECT_EQ(spotNode->GetMap(0).map, map.at(43).get());
}

// A NaN or infinite colour or multiplier would reach every pixel the item shades or lights:
// each takes the item's default, and the log names the item, the field and the value.
TEST_F(ApplySceneChangeTest, NonFiniteLightAndChalkValuesTakeTheirDefaults) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    I::PointLight point;
    // The ids are written in hexadecimal because the log prints them so, which lets the expected
    // lines below be matched by eye.
    point.id = 0x50;
    point.attenuation.colour = Colour(nan, 1, 1, 1);
    // One channel is enough to give up the whole colour: the default is expected in all four
    // channels, and the finite ones are not kept.
    point.shadowing.shadowColour = Colour(0, inf, 0, 1);
    point.shadowing.shadowDensity = nan;
    I::SpotLight spot;
    spot.id = 0x51;
    spot.cone.hotspot = 30;
    spot.cone.falloff = 60;
    spot.attenuation.colour = Colour(1, 1, -inf, 1);
    I::DirectionalLight sun;
    sun.id = 0x52;
    sun.cone.falloff = 10;
    sun.attenuation.colour = Colour(1, 1, 1, nan);
    I::PortalLight portal;
    portal.id = 0x53;
    portal.area.width = portal.area.height = 1;
    portal.colour = Colour(inf, 1, 1, 1);
    portal.dimmer = nan;
    I::SkyLight sky;
    sky.id = 0x54;
    sky.sky.multiplier = nan;
    sky.sky.skyColour = Colour(nan, nan, nan, 1);
    I::Materials::Chalk chalk;
    chalk.id = 0x55;
    chalk.colour = Colour(0.5f, nan, 0.5f, 1);
    KorvaneTest::LogCapture log;
    Run({Make(point), Make(spot), Make(sun), Make(portal), Make(sky), Make(chalk)});

    // The expected values are read from default-built protocol objects, so these checks follow a
    // changed default without an edit. The log lines further down do have some defaults written
    // out.
    const I::ColourAttenuation attenuation;
    const LightProperties::Shadowing shadowing;
    auto* pointNode = dynamic_cast<PointLight*>(map.at(0x50).get());
    auto* spotNode = dynamic_cast<SpotLight*>(map.at(0x51).get());
    auto* sunNode = dynamic_cast<DirectionalLight*>(map.at(0x52).get());
    auto* portalNode = dynamic_cast<PortalLight*>(map.at(0x53).get());
    auto* skyNode = dynamic_cast<SkyLight*>(map.at(0x54).get());
    auto* chalkNode = dynamic_cast<ChalkMaterial*>(map.at(0x55).get());
    ASSERT_TRUE(pointNode && spotNode && sunNode && portalNode && skyNode && chalkNode);
    struct Case {
        const char* name;
        // Single numbers are wrapped in a Colour as well, so that colours, densities, dimmers and
        // multipliers fit one table.
        Colour actual, expected;
    };
    const Case cases[] = {
        {"point light colour", pointNode->colour, attenuation.colour},
        {"point light shadow colour", pointNode->shadowColour, shadowing.shadowColour},
        {"point light shadow density", Colour(pointNode->shadowDensity),
         Colour(shadowing.shadowDensity)},
        {"spot light colour", spotNode->colour, attenuation.colour},
        {"directional light colour", sunNode->colour, attenuation.colour},
        {"portal light colour", portalNode->colour, I::PortalLight().colour},
        {"portal light dimmer", Colour(portalNode->dimmer), Colour(I::PortalLight().dimmer)},
        {"sky light multiplier", Colour(skyNode->GetMultiplier()),
         Colour(LightProperties::SkyLight().multiplier)},
        {"sky light colour", skyNode->GetSkyColour(), LightProperties::SkyLight().skyColour},
        {"chalk colour", chalkNode->GetColour(), I::Materials::Chalk().colour}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact comparison is right, as the defaults are copied and not computed. A NaN that
        // got through fails it, since a NaN equals nothing, itself included.
        EXPECT_TRUE(c.actual == c.expected);
    }
    for (const char* line :
         {"Point light 0x50: colour (nan, 1, 1, 1) is not finite; (1, 1, 1, 1) is used",
          "Point light 0x50: shadow colour (0, inf, 0, 1) is not finite",
          "Point light 0x50: shadow density nan is not finite; 1 is used",
          "Spot light 0x51: colour (1, 1, -inf, 1) is not finite",
          "Directional light 0x52: colour (1, 1, 1, nan) is not finite",
          "Portal light 0x53: colour (inf, 1, 1, 1) is not finite",
          "Portal light 0x53: dimmer nan is not finite", "Sky light 0x54: multiplier nan",
          "Sky light 0x54: sky colour (nan, nan, nan, 1) is not finite",
          "Chalk material 0x55: colour (0.5, nan, 0.5, 1) is not finite; (0, 0, 0, 1) is used"})
        EXPECT_EQ(log.CountOf(line), 1) << line << "\n" << log.text;
    // Ten bad fields were sent: three on the point light, one each on the spot light, the sun and
    // the chalk, and two each on the portal and the sky. An eleventh line would mean that a good
    // value was replaced.
    EXPECT_EQ(log.CountOf("is not finite"), 10) << "nothing else is named";
}

TEST_F(ApplySceneChangeTest, OrnMaterialsBuildTakeMapsAndUpdateInPlace) {
    I::Materials::Orn orn;
    orn.id = 40;
    orn.diffuseColour = Colour(0.5f, 0.25f, 0.125f, 1);
    I::Maps::Constant constant;
    constant.id = 41;
    I::SetMap give;
    give.nodeId = 40;
    give.slot = ORNShaderMaterial::TransparencySlot;
    give.mapId = 41;
    give.amount = 0.5f;
    Run({GroupItem(7), Make(orn), Make(constant), Make(give),
         Make(I::SetAttributes(7, false, false, 40))});
    auto* material = dynamic_cast<ORNShaderMaterial*>(map.at(40).get());
    ASSERT_NE(material, nullptr);
    // Checked before anything is sent again, so that the later comparison shows the new colour
    // replacing this one in the same node.
    EXPECT_EQ(material->GetParameters().diffuseColour, orn.diffuseColour);
    EXPECT_EQ(material->GetMap(ORNShaderMaterial::TransparencySlot).map, map.at(41).get());
    EXPECT_FALSE(material->IsOpaqueToShadows()) << "a transparency map lets shadows through";
    auto* group = dynamic_cast<GeometryNode*>(map.at(7).get());
    EXPECT_EQ(group->GetMaterial(), material);

    // Equal values leave the node alone. The map given in the first batch is not part of the Orn
    // message, so it does not count as a difference either.
    Run({Make(orn)});
    EXPECT_EQ(map.at(40).get(), material);
    EXPECT_TRUE(invalidation.HasNoChanges()) << "the same values again";

    orn.diffuseColour = Colour(1, 1, 1, 1);
    Run({Make(orn)});
    EXPECT_EQ(map.at(40).get(), material) << "taken over in place";
    EXPECT_EQ(material->GetParameters().diffuseColour, orn.diffuseColour);
    // The material message names no maps. An update that rebuilt the node would lose this one.
    EXPECT_EQ(material->GetMap(ORNShaderMaterial::TransparencySlot).map, map.at(41).get())
        << "maps stay until a SetMap moves them";
    EXPECT_EQ(invalidation.GetFlags(), unsigned(FullRetrace));

    I::Materials::Chalk chalk;
    chalk.id = 40;
    // Another kind cannot be taken over in place: a new node comes under id 40, and the group,
    // which was given the old material by SetAttributes, has to end up with the new one without a
    // further message.
    Run({Make(chalk)});
    auto* replacement = dynamic_cast<Material*>(map.at(40).get());
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(dynamic_cast<ORNShaderMaterial*>(replacement), nullptr);
    EXPECT_EQ(group->GetMaterial(), replacement) << "the geometry follows the new kind";
    EXPECT_EQ(invalidation.GetFlags(), unsigned(FullRetrace));
}

// Each procedural and environment map code, written to bytes and read back as the server reads
// it, builds its own node kind under its id; the gradient ramp only holds its id, so a SetMap
// naming it leaves the slot empty.
TEST_F(ApplySceneChangeTest, EveryMapCodeFromBytesBuildsItsKind) {
    struct Case {
        std::uint32_t id;
        int code;
        std::function<Object()> item;
        const std::type_info& kind;
    };
    // Builds a maker for any protocol type. The lambda is mutable because it sets the id on its
    // own captured copy, and Make copies that again, so each call gives a fresh object.
    auto item = [](auto protocol, std::uint32_t id) {
        return [protocol, id]() mutable {
            protocol.id = id;
            return Make(protocol);
        };
    };
    const Case cases[] = {
        {60, 46, item(I::Maps::Checker(), 60), typeid(CheckerMap)},
        {61, 48, item(I::Maps::Noise(), 61), typeid(NoiseMap)},
        {62, 49, item(I::Maps::Composite(), 62), typeid(CompositeMap)},
        {63, 50, item(I::Maps::RgbMultiply(), 63), typeid(RgbMultiplyMap)},
        {64, 55, item(I::Maps::Swirl(), 64), typeid(SwirlMap)},
        {65, 56, item(I::Maps::Marble(), 65), typeid(MarbleMap)},
        {66, 57, item(I::Maps::PerlinMarble(), 66), typeid(PerlinMarbleMap)},
        {67, 58, item(I::Maps::Tile(), 67), typeid(TileMap)},
        {68, 60, item(I::Maps::ColourCorrectionMap(), 68), typeid(ColourCorrectionMap)},
        {69, 61, item(I::Maps::Sky(), 69), typeid(SkyMap)},
        {70, 62, item(I::Maps::SketchUpBackground(), 70), typeid(SketchUpBackgroundMap)},
        {71, 54, item(I::Maps::GradientRamp(), 71), typeid(SceneNode)},
    };
    // The objects are written one behind the other into a single buffer with nothing between them.
    // A kind that reads more or fewer bytes than it wrote would throw off the objects after it, so
    // the round trip checks the lengths too.
    MemoryOutput out;
    for (const Case& c : cases) {
        std::shared_ptr<I::Subclassable> object = c.item();
        ASSERT_EQ(object->subclass_code(), c.code);
        I::Subclassable_Detail::serialize(out, object);
    }
    // The mix is the holder on which each map is tried afterwards. It is built directly and does
    // not go through the bytes.
    I::Maps::Mix holder;
    holder.id = 80;
    std::vector<Object> received{Make(holder)};
    MemoryInput in(out.Bytes());
    while (in.Remaining() > 0) {
        std::shared_ptr<I::Subclassable> object;
        I::Subclassable_Detail::serialize(in, object);
        received.push_back(object);
    }
    KorvaneTest::LogCapture log;
    Run(received);
    // Leaves out the first letter to match both Refused and refused.
    EXPECT_EQ(log.CountOf("efused"), 0) << log.text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(map.count(c.id), 1u);
        SceneNode* node = map.at(c.id).get();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetID(), c.id);
        I::SetMap give;
        give.nodeId = 80;
        give.slot = 0;
        give.mapId = c.id;
        give.amount = 1;
        Run({Make(give)});
        auto* mix = dynamic_cast<MapHolder*>(map.at(80).get());
        // The ramp is last in the table, so slot 0 still holds the map of the case before. Finding
        // it empty shows that the message cleared it. The node kind in the ramp's row is not
        // compared.
        if (c.code == 54) {
            EXPECT_EQ(dynamic_cast<ColourMap2D*>(node), nullptr);
            EXPECT_EQ(mix->GetMap(0).map, nullptr) << "the ramp is no map";
        } else {
            // Compares the exact dynamic type, so a node of a derived or related kind does not
            // pass.
            EXPECT_TRUE(typeid(*node) == c.kind) << typeid(*node).name();
            EXPECT_EQ(mix->GetMap(0).map, node);
        }
    }
}

} // namespace

namespace {

TEST_F(ApplySceneChangeTest, AnUnusableTransformIsRefusedAndClearingResetsTheRoot) {
    // The last three numbers are the translation, so the floor moves half a unit along x and
    // covers -0.5 to 1.5. The ray at x = -0.4 in the cases below still meets it, at depth 5.
    const Matrix kept(1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0, 0);
    Run({FloorItem(7), Make(I::SetParent(0, 7)), Make(I::SetTransform(7, kept)),
         Make(CameraItem(9)), Make(I::SetParent(0, 9))});
    const float nan = NAN;
    struct Case {
        const char* name;
        std::uint32_t node;
        Matrix m;
    };
    // Both ways of being unusable are tried, values that are not finite and matrices that cannot
    // be inverted. The root has most of the cases because its transform moves everything in the
    // scene.
    const Case cases[] = {
        {"a NaN on the root", 0, Matrix(nan, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)},
        {"an infinite root", 0, Matrix(INFINITY)},
        {"an all-zero root", 0, Matrix(0.0f)},
        {"a singular root", 0, Matrix(1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0)},
        {"a NaN on a mesh", 7, Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, nan, 0, 0)},
        {"a NaN on a camera", 9, Matrix(nan)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read afresh for each case, since the root, the mesh and the camera have different
        // transforms.
        const Matrix before = map.at(c.node)->GetLocalTransform().GetMatrix();
        KorvaneTest::LogCapture log;
        Run({Make(I::SetTransform(c.node, c.m))});
        EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
        EXPECT_EQ(log.CountOf("Refused object of code 24: SetTransform refused"), 1) << log.text;
        EXPECT_EQ(map.at(c.node)->GetLocalTransform().GetMatrix(), before);
        EXPECT_TRUE(invalidation.HasNoChanges());
        EXPECT_FLOAT_EQ(DepthBelow(-0.4f, 0), 5.0f) << "the floor is where it was";
    }

    // A usable but odd root transform must not outlive its scene.
    Run({Make(I::SetTransform(0, Matrix(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 100)))});
    EXPECT_TRUE(std::isinf(DepthBelow(0, 0))) << "the floor went up with the root";
    // Clearing, building and linking go in one batch, as a new scene would arrive, so the reset of
    // the root has to be done before the floor is linked.
    Run({Make(I::ClearScene()), FloorItem(7), Make(I::SetParent(0, 7))});
    EXPECT_EQ(Globals::GetScene()->GetLocalTransform().GetMatrix(), Matrix(1.0f));
    EXPECT_FLOAT_EQ(DepthBelow(0, 0), 5.0f) << "the next scene renders where it was sent";
}

TEST_F(ApplySceneChangeTest, OnlyRootsAndGroupsTakeChildren) {
    I::Materials::Chalk chalk;
    chalk.id = 30;
    I::Maps::Constant constant;
    constant.id = 31;
    I::Plane plane(Vector(0, 0, 1), 0, Point(-1, -1, 0), Point(1, 1, 0));
    plane.id = 10;
    Run({GroupItem(7), FloorItem(8), Make(chalk), Make(constant), Make(CameraItem(9)),
         Make(plane), FloorItem(11), Make(I::SetParent(0, 7)), Make(I::SetParent(0, 8)),
         Make(I::SetAttributes(8, false, false, 30))});
    struct Case {
        const char* name;
        std::uint32_t parent;
    };
    // The first case would close a ring: node 8 already refers to material 30 through its
    // attributes, and as its child it would be held by that material in turn. Things that count
    // references to each other in a ring are never freed.
    const Case cases[] = {
        {"the material the child uses", 30},
        {"a map", 31},
        {"a camera", 9},
        {"a plane", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KorvaneTest::LogCapture log;
        Run({Make(I::SetParent(c.parent, 8))});
        EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
        EXPECT_EQ(log.CountOf("Refused object of code 21: SetParent refused"), 1) << log.text;
        // A refused move leaves the node under its old parent, and the next line checks the other
        // side of the link as well.
        EXPECT_EQ(map.at(8)->GetParent(), Globals::GetScene());
        EXPECT_FALSE(map.at(c.parent)->HasChild(map.at(8).get()));
        EXPECT_TRUE(invalidation.HasNoChanges());
    }
    // Item 11 is a second floor, so a mesh is accepted as a parent along with the group and the
    // two roots. The scene comes last, which leaves node 8 linked there for the clearing below.
    for (const std::uint32_t parent : {7u, 11u, 1u, 0u}) {
        SCOPED_TRACE(parent);
        Run({Make(I::SetParent(parent, 8))});
        EXPECT_EQ(map.at(8)->GetParent(), map.at(parent).get());
    }

    // Once clearing has let go of them, the floor and its material are gone.
    WeakNodeRef<SceneNode> floor;
    floor.reset(map.at(8).get());
    WeakNodeRef<SceneNode> material;
    material.reset(map.at(30).get());
    // The refused link and the clear share a batch. Had the link been made, the floor and its
    // material would hold each other, and clearing the scene would free neither.
    Run({Make(I::SetParent(30, 8)), Make(I::ClearScene())});
    EXPECT_EQ(floor.get(), nullptr);
    EXPECT_EQ(material.get(), nullptr);
}

} // namespace

namespace {

// Composite maps of sixteen layers, each layer holding the level below: the SetMap that would
// make one lookup of the top pass the limit is refused with one line, and the rest stays.
TEST_F(ApplySceneChangeTest, ASetMapThatWouldMakeALookupTooMuchWorkIsRefused) {
    I::Maps::Constant leaf;
    leaf.id = 40;
    std::vector<Object> objects{Make(leaf)};
    // A map counts as one evaluation plus those of its layers. The constant makes 1, level 41
    // makes 1 + 16 = 17, level 42 makes 1 + 16 * 17 = 273.
    for (std::uint32_t id = 41; id <= 43; ++id) {
        I::Maps::Composite level;
        level.id = id;
        level.layerModes.assign(16, 0);
        level.layerOpacities.assign(16, 100.0f);
        objects.push_back(Make(level));
    }
    auto setMap = [](std::uint32_t holder, unsigned slot, std::uint32_t map) {
        I::SetMap command;
        command.nodeId = holder;
        command.slot = slot;
        command.mapId = map;
        command.amount = 1;
        return Make(command);
    };
    for (unsigned layer = 0; layer < 16; ++layer) {
        // The map of layer n sits in slot 2n. The two levels are filled in turn, so 41 goes on
        // gaining layers while 42 already holds it, and the count of 42 has to follow changes in
        // what it holds.
        objects.push_back(setMap(41, 2 * layer, 40));
        objects.push_back(setMap(42, 2 * layer, 41));
    }
    for (unsigned layer = 0; layer < 15; ++layer)
        objects.push_back(setMap(43, 2 * layer, 42));
    KorvaneTest::LogCapture log;
    Run(objects);
    EXPECT_EQ(log.CountOf("\n"), 0) << log.text;
    auto* top = dynamic_cast<CompositeMap*>(map.at(43).get());
    ASSERT_NE(top, nullptr);
    // Fifteen layers of 273 and the top itself: 1 + 15 * 273 = 4096, exactly the limit, which is
    // still allowed.
    EXPECT_EQ(top->GetLookupEvaluations(), 4096u);

    // Slot 30 is the sixteenth layer and would make it 1 + 16 * 273 = 4369. The log prints the ids
    // in hexadecimal: 43 is 0x2b and 42 is 0x2a.
    Run({setMap(43, 30, 42)});
    EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
    EXPECT_EQ(log.CountOf("SetMap refused: SceneNode ID: 0x0000002b cannot hold SceneNode ID: "
                          "0x0000002a in slot 30: one lookup of SceneNode ID: 0x0000002b would "
                          "evaluate 4369 maps, more than 4096"),
              1)
        << log.text;
    EXPECT_EQ(top->GetMap(30).map, nullptr);
    // The layer before the refused one is still in place.
    EXPECT_EQ(top->GetMap(28).map, map.at(42).get());
    EXPECT_TRUE(invalidation.HasNoChanges());

    // Puts the constant in the fifteenth layer. The old map of that slot must be taken off before
    // the new one is counted: 1 + 14 * 273 + 1 = 3824.
    Run({setMap(43, 28, 40)});
    EXPECT_EQ(top->GetMap(28).map, map.at(40).get()) << "a lighter map in place of a layer";
    EXPECT_EQ(top->GetLookupEvaluations(), 1u + 14u * 273u + 1u);
}

} // namespace

namespace {

// Builds a composite with one layer for each id given, with the same blend mode and amount
// throughout. The ids are moved last, because the two lines before still read the size of the
// vector.
Object CompositeMaterialItem(std::uint32_t id, std::vector<std::uint32_t> layers) {
    I::Materials::Composite item;
    item.id = id;
    item.layerModes.assign(layers.size(), I::Materials::BlendMode::Mix);
    item.layerAmounts.assign(layers.size(), 25.0f);
    item.layerMaterialIds = std::move(layers);
    return Make(item);
}

// Makes all the nodes first, so each layer finds its material when the links are sent. Linking
// from the top down means that each link lengthens the chain at its lower end, below all the
// holders so far. The bottom stays empty and counts 1, so a chain of n composites gives its top a
// count of n.
void ApplySceneChangeTest::BuildChain(std::uint32_t top, std::uint32_t bottom) {
    std::vector<Object> objects;
    for (std::uint32_t id = bottom; id <= top; ++id)
        objects.push_back(CompositeMaterialItem(id, {}));
    for (std::uint32_t id = top; id > bottom; --id)
        objects.push_back(CompositeMaterialItem(id, {id - 1}));
    Run(objects);
}

// Composite materials of four layers, each layer holding the level below, multiply the samples
// of a hit by four a level: the sub-material that would take a hit past the limit is refused
// with one line, whether it arrives in a new material or in a replacement deep below.
TEST_F(ApplySceneChangeTest, ASubMaterialThatWouldMakeAHitTooMuchWorkIsRefused) {
    I::Materials::Chalk chalk;
    chalk.id = 50;
    std::vector<Object> objects{Make(chalk)};
    // Each level makes one sample of its own and four times those of the level below. The chalk
    // counts 1, so the levels make 5, 21, 85, 341 and 1365.
    for (std::uint32_t id = 51; id <= 55; ++id)
        objects.push_back(CompositeMaterialItem(id, {id - 1, id - 1, id - 1, id - 1}));
    KorvaneTest::LogCapture log;
    Run(objects);
    EXPECT_EQ(log.CountOf("\n"), 0) << log.text;
    auto samples = [this](std::uint32_t id) {
        return dynamic_cast<MaterialContainer&>(*map.at(id)).GetSamplesPerHit();
    };
    EXPECT_EQ(samples(55), 1365u) << "1 + 4 + 16 + 64 + 256 + 1024";

    // Three layers give 1 + 3 * 1365 = 4096, just at the limit, and the fourth is refused. The
    // material is built all the same: it keeps its four layers, the last of them empty.
    Run({CompositeMaterialItem(56, {55, 55, 55, 55})});
    EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
    EXPECT_EQ(log.CountOf("Sub-material refused: SceneNode ID: 0x00000038 cannot hold SceneNode "
                          "ID: 0x00000037: one hit of SceneNode ID: 0x00000038 would make more "
                          "than 4096 material samples"),
              1)
        << log.text;
    auto* top = dynamic_cast<CompositeMaterial*>(map.at(56).get());
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->GetNumLayers(), 4u);
    for (std::size_t layer = 0; layer < 3; ++layer)
        EXPECT_EQ(top->GetLayer(layer).material.get(), map.at(55).get());
    EXPECT_EQ(top->GetLayer(3).material.get(), nullptr);
    EXPECT_EQ(samples(56), 4096u);

    // The chalk at the bottom sent again as layers of new chalk would multiply every level.
    I::Materials::Chalk other;
    other.id = 57;
    // Material 50 becomes a composite of two, deep below 56, which is already at the limit, so
    // even one layer is too much. Both layers are named in a single line. The capture is the one
    // from the start of the test, so 2 counts this line and the earlier one.
    Run({Make(other), CompositeMaterialItem(50, {57, 57})});
    EXPECT_EQ(log.CountOf("\n"), 2) << log.text;
    EXPECT_EQ(log.CountOf("Sub-material refused: SceneNode ID: 0x00000032 cannot hold SceneNode "
                          "ID: 0x00000039, SceneNode ID: 0x00000039: one hit of SceneNode ID: "
                          "0x00000038 would make more"),
              1)
        << log.text;
    EXPECT_EQ(samples(56), 4096u);
    // With both layers refused the new composite counts 1, as the chalk did, so 51 still makes 1 +
    // 4 * 1.
    EXPECT_EQ(samples(51), 5u);

    // A lighter top in its place is taken, and the counts follow.
    Run({CompositeMaterialItem(56, {55})});
    EXPECT_EQ(log.CountOf("\n"), 2) << log.text;
    // One layer in place of four: 1 + 1365.
    EXPECT_EQ(samples(56), 1366u);
    EXPECT_EQ(dynamic_cast<CompositeMaterial&>(*map.at(56)).GetNumLayers(), 1u);
}

// A composite that counts how often its sub-materials are read.
class WatchedComposite final : public CompositeMaterial {
public:
    using CompositeMaterial::CompositeMaterial;
    std::vector<SceneNodeRef<Material>*> GetSubMaterialReferences() override {
        // Reading the references is the step that a walk over all materials cannot avoid, so
        // counting it shows whether this composite was looked at.
        ++reads;
        return CompositeMaterial::GetSubMaterialReferences();
    }
    // Shared by all instances, so one number covers the twenty of them in the test. It has to be
    // zeroed after the setup for the check to mean anything.
    static inline std::size_t reads = 0;
};

// Makes a material of the named kind that refers to sub. A blend or composite refers to it once, a
// multi-sub or double-sided twice; those two use the heavier of their sub-materials and not the
// sum, so any of the kinds can replace a link of a chain without changing the count above it. Any
// other name gives a composite.
Object MaterialOfKind(const std::string& kind, std::uint32_t id, std::uint32_t sub) {
    if (kind == "blend") {
        I::Materials::BlendMat item;
        item.id = id;
        item.materialId2 = sub;
        return Make(item);
    }
    if (kind == "multi-sub") {
        I::Materials::MultiSub item;
        item.id = id;
        item.subMaterialIds = {sub, sub};
        return Make(item);
    }
    if (kind == "double-sided") {
        I::Materials::DoubleSided item;
        item.id = id;
        item.frontMaterialId = sub;
        item.backMaterialId = sub;
        return Make(item);
    }
    return CompositeMaterialItem(id, {sub});
}

// Chains of composites linked through re-sends, from the top (the last composite takes a new
// one) and from the bottom (an empty composite takes the chain so far), and a new top taking a
// chain, change the counts of the chain alone: the materials beside it are never read.
TEST_F(ApplySceneChangeTest, LinkingAChainOfMaterialsReadsNoMaterialBesideIt) {
    I::Materials::Chalk chalk;
    chalk.id = 50;
    Run({Make(chalk)});
    for (std::uint32_t id = 60; id < 80; ++id) {
        I::Materials::Composite item;
        item.id = id;
        item.layerMaterialIds = {50};
        item.layerModes = {I::Materials::BlendMode::Mix};
        item.layerAmounts = {100.0f};
        // Put into the map directly, because a message would build the plain composite, which
        // counts nothing.
        map[id] = SceneNodeRef<SceneNode>(new WatchedComposite(item, map));
    }
    std::vector<Object> empty;
    for (std::uint32_t id = 99; id <= 140; ++id)
        empty.push_back(CompositeMaterialItem(id, {}));
    Run(empty);
    // Zeroed once the nodes stand, so that reads made during the setup are left out.
    WatchedComposite::reads = 0;
    KorvaneTest::LogCapture log;
    // Runs downward: 100 takes 101, then 101 takes 102, up to 119 taking 120. Each link is added
    // below all the earlier holders, whose counts have to grow with it.
    for (std::uint32_t id = 100; id < 120; ++id)
        Run({CompositeMaterialItem(id, {id + 1})});
    // Runs upward: 122 takes the empty 121, then 123 takes 122, so each new link goes on top of a
    // chain that is already counted.
    for (std::uint32_t id = 122; id <= 140; ++id)
        Run({CompositeMaterialItem(id, {id - 1})});
    Run({CompositeMaterialItem(99, {100})}); // a new top above the first chain
    Run({CompositeMaterialItem(120, {50})}); // deep below, every count above grows
    // The twenty composites also hold chalk 50, which has just been given to 120 as well. Even
    // sharing a sub-material with the chain must not cause them to be read.
    EXPECT_EQ(WatchedComposite::reads, 0u);
    EXPECT_EQ(log.CountOf("\n"), 0) << log.text;
    auto samples = [this](std::uint32_t id) {
        return dynamic_cast<MaterialContainer&>(*map.at(id)).GetSamplesPerHit();
    };
    // From the bottom, 120 counts itself and the chalk, which makes 2, and each step up adds one:
    // 122 - 99 = 23 for the top. In the second chain the empty 121 counts 1, so 140 ends at 20.
    for (std::uint32_t id = 99; id <= 120; ++id)
        EXPECT_EQ(samples(id), 122 - id) << id;
    for (std::uint32_t id = 121; id <= 140; ++id)
        EXPECT_EQ(samples(id), id - 120) << id;
}

// Materials sent and sent again at random, mostly as chains, over a few ids: after every batch
// each material's stored count is the count of its sub-materials as they are, and none passes
// the limit, whether the link was counted along a chain or over the whole scene.
TEST_F(ApplySceneChangeTest, StoredSampleCountsFollowEveryEdit) {
    // A fixed seed, so that a failing step comes up again on the next run with the same library.
    std::mt19937 random(7);
    // Gives a number from 0 to n - 1. n has to be at least 1, as n - 1 would wrap around for 0.
    auto pick = [&random](std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    };
    const std::uint32_t first = 200, count = 48;
    // Counts the samples of a material anew from its references, independently of the stored
    // numbers. The memo makes a shared sub-material be counted once. The recursion ends only
    // because the materials form no loop, although the random links below do ask for loops.
    std::function<std::uint64_t(const Material*, std::map<const Material*, std::uint64_t>&)>
        fresh = [&fresh](const Material* material, std::map<const Material*, std::uint64_t>& memo) {
            auto* container = dynamic_cast<MaterialContainer*>(const_cast<Material*>(material));
            if (!container)
                return std::uint64_t(1);
            if (const auto it = memo.find(material); it != memo.end())
                return it->second;
            std::uint64_t total = 0;
            for (const SceneNodeRef<Material>* ref : container->GetSubMaterialReferences()) {
                if (!ref->get())
                    continue;
                const std::uint64_t sub = fresh(ref->get(), memo);
                // A container that samples all its sub-materials adds them up; another one picks a
                // single sub-material, so the heaviest counts.
                total = container->SamplesEverySubMaterial() ? total + sub : std::max(total, sub);
            }
            // Capped one above the limit: 4097 is enough to say too much, and sums of capped
            // values cannot overflow.
            return memo[material] = std::min<std::uint64_t>(1 + total, 4097);
        };
    const char* kinds[] = {"composite", "blend", "multi-sub", "double-sided"};
    KorvaneTest::LogCapture log;
    for (int step = 0; step < 3000; ++step) {
        const std::uint32_t id = first + pick(count);
        std::vector<std::uint32_t> subs;
        // Three times in four there is one sub-material, otherwise one to three. Half of the links
        // go to the next id, which makes long chains, one in six to the id before, which can ask
        // for a loop, and the rest anywhere. Id 248 can be named but is never made, so unknown
        // sub-materials occur too.
        for (std::uint32_t n = 1 + pick(pick(4) == 0 ? 3 : 1); n > 0; --n)
            if (const std::uint32_t way = pick(6); way < 3)
                subs.push_back(id + 1);
            else
                subs.push_back(way == 3 ? id - 1 : first + pick(count + 1));
        // Out of eight: 0 deletes, 1 sends a chalk, 2 to 4 send a composite, and 5 to 7 pick
        // blend, multi-sub and double-sided through kinds[kind - 4].
        const std::uint32_t kind = pick(8);
        if (kind == 0) {
            I::DeleteNode command;
            command.nodeId = id;
            Run({Make(command)});
        } else if (kind == 1) {
            I::Materials::Chalk chalk;
            chalk.id = id;
            Run({Make(chalk)});
        } else if (kind < 5) {
            Run({CompositeMaterialItem(id, subs)});
        } else {
            Run({MaterialOfKind(kinds[kind - 4], id, subs.front())});
        }
        // A new memo for each step, since the counts of the step before may be out of date.
        std::map<const Material*, std::uint64_t> memo;
        for (const auto& [key, node] : map)
            if (auto* container = dynamic_cast<MaterialContainer*>(node.get())) {
                const std::uint64_t expected = fresh(dynamic_cast<Material*>(node.get()), memo);
                // An assertion and not an expectation, so the run ends at the first step that goes
                // wrong instead of reporting what follows from it.
                ASSERT_EQ(container->GetSamplesPerHit(), expected)
                    << "step " << step << ", id " << key;
                ASSERT_LE(expected, 4096u) << "step " << step << ", id " << key;
            }
    }
    // Without a single refusal the random edits would have stayed light, and the check against the
    // limit would have shown nothing.
    EXPECT_GT(log.CountOf("Sub-material refused"), 0) << "the limit was never reached";
}

// A chain of 4,096 composites, its top at the limit: a sub-material sent into its bottom must be
// refused, however the holders between came to hold their references, and the log names the
// material of the lowest id past the limit, as a count of the whole scene would.
TEST_F(ApplySceneChangeTest, ASubMaterialBelowAChainAtTheLimitIsRefused) {
    // Ids descend from the top: 4,095 links from 5000 down to 905.
    const std::uint32_t topId = 5000, bottomId = topId - 4095, middleId = 3000;
    // Gives back a function that is run later, once the chain stands. The kind and the id are
    // captured by value because the argument is gone by then.
    auto resend = [this, middleId](const std::string& kind) {
        return [this, kind, middleId] { Run({MaterialOfKind(kind, middleId, middleId - 1)}); };
    };
    auto remove = [this](std::uint32_t id) {
        return [this, id] {
            I::DeleteNode command;
            command.nodeId = id;
            Run({Make(command)});
        };
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        // True sends material 51, which counts 2, in place of the chalk. Then the two topmost
        // composites pass the limit, at 4098 and 4097, and the one with the lower id, just below
        // the top, is expected in the log.
        bool heavy; // the bottom takes a composite holding a chalk: two samples more
        std::uint32_t named; // 0: not refused
    };
    // The chain's top counts 4096, so the chalk at the bottom would make it 4097. The cases change
    // the holders in between without changing that sum. Without the top, the next composite
    // reaches just 4096 and the chalk is accepted. The extra holder 10 counts 4096 like the top,
    // and as the lower id it is the one named.
    const Case cases[] = {
        {"as linked", [] {}, false, topId},
        {"two samples more", [] {}, true, topId - 1},
        {"a middle composite sent again, its layer at another amount",
         [this, middleId] {
             I::Materials::Composite item;
             item.id = middleId;
             item.layerMaterialIds = {middleId - 1};
             item.layerModes = {I::Materials::BlendMode::Mix};
             item.layerAmounts = {50.0f};
             Run({Make(item)});
         },
         false, topId},
        {"a blend in a middle composite's place", resend("blend"), false, topId},
        {"that blend let go and took it again",
         [this, resend, middleId] {
             resend("blend")();
             // Id 0 is the scene root and no material, so this leaves the blend without a second
             // material and cuts the chain in the middle. Sending it once more with the right id
             // joins the two halves again.
             Run({MaterialOfKind("blend", middleId, 0)});
             resend("blend")();
         },
         false, topId},
        {"a multi-sub in a middle composite's place", resend("multi-sub"), false, topId},
        {"that multi-sub let go and took it again",
         [this, resend, middleId] {
             resend("multi-sub")();
             Run({MaterialOfKind("multi-sub", middleId, 0)});
             resend("multi-sub")();
         },
         false, topId},
        {"a double-sided in a middle composite's place", resend("double-sided"), false, topId},
        {"that double-sided let go and took it again",
         [this, resend, middleId] {
             resend("double-sided")();
             Run({MaterialOfKind("double-sided", middleId, 0)});
             resend("double-sided")();
         },
         false, topId},
        {"a middle composite deleted, still held", remove(middleId), false, topId},
        {"the top deleted", remove(topId), false, 0},
        {"a second holder of the material below the top, of a lower id",
         [this, topId] { Run({CompositeMaterialItem(10, {topId - 1})}); }, false, 10},
        {"the scene cleared and the chain built again",
         [this, topId, bottomId] {
             Run({Make(I::ClearScene())});
             BuildChain(topId, bottomId);
         },
         false, topId},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Run({Make(I::ClearScene())});
        BuildChain(topId, bottomId);
        test.change();
        I::Materials::Chalk chalk;
        chalk.id = 50;
        // Both candidates are made before the log is captured and in each case, so the batch under
        // test holds one message and one line can be expected of it.
        Run({Make(chalk), CompositeMaterialItem(51, {50})});
        KorvaneTest::LogCapture log;
        // The bottom already has its holders, so the new count has to be carried up through all
        // the links above before the layer can be accepted or refused.
        Run({CompositeMaterialItem(bottomId, {test.heavy ? 51u : 50u})});
        auto& bottom = dynamic_cast<CompositeMaterial&>(*map.at(bottomId));
        ASSERT_EQ(bottom.GetNumLayers(), 1u);
        SceneNode* held = map.at(test.heavy ? 51 : 50).get();
        auto samples = [this](std::uint32_t id) {
            return dynamic_cast<MaterialContainer&>(*map.at(id)).GetSamplesPerHit();
        };
        if (!test.named) {
            EXPECT_EQ(log.CountOf("\n"), 0) << log.text;
            EXPECT_EQ(bottom.GetLayer(0).material.get(), held);
            // The chalk adds one to the 4095 composites that are left, which reaches the limit
            // without passing it.
            EXPECT_EQ(samples(topId - 1), 4096u);
            continue;
        }
        EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
        std::ostringstream line;
        // Writes the nodes through their own stream output, the form the log uses, so the test
        // does not repeat how ids are printed.
        line << "Sub-material refused: " << bottom << " cannot hold " << *held << ": one hit of "
             << *map.at(test.named) << " would make more than 4096";
        EXPECT_EQ(log.CountOf(line.str()), 1) << log.text;
        EXPECT_EQ(bottom.GetLayer(0).material.get(), nullptr);
        EXPECT_EQ(samples(topId), 4096u);
        // In the case that deletes the middle material its id is gone from the map, though the
        // material above still holds the node. Otherwise its count is 3000 - 905 + 1 = 2096,
        // whichever kind took the place.
        if (map.count(middleId)) {
            EXPECT_EQ(samples(middleId), middleId - bottomId + 1);
        }
    }
}

} // namespace

namespace {

// The file system would end each of these paths at the NUL and use the file named before it.
TEST_F(ApplySceneChangeTest, APathHoldingANulIsRefused) {
    const KorvaneTest::TemporaryFolder temporary("korvane-nul");
    const std::string folder = temporary.String();
    const KorvaneTest::ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", folder);
    const std::wstring good = std::filesystem::path(folder + "/good.png").wstring();
    ASSERT_TRUE(SaveImageToFile(good, Image(4, 2)));
    // The NUL is added as a string of one character: written inside a literal, it would end the
    // text there. Cut at the NUL, the path is that of good.png, a real file with a real cache, so
    // using the shortened path would leave traces that the checks below find.
    const std::wstring withNul = good + std::wstring(1, L'\0') + L"evil";

    I::Maps::Texture2D texture;
    texture.id = 30;
    texture.filePath = good;
    Run({Make(texture)});
    // The node built from the good path, which must still be in place after the message that names
    // the same id with the bad one.
    SceneNode* kept = map.at(30).get();
    const std::wstring cache = TextureCacheFile::GetCachedTextureFileName(good);

    I::Maps::Texture2D resent = texture;
    resent.filePath = withNul;
    I::Maps::Texture2D fresh = resent;
    fresh.id = 31;
    I::SaveImageAs save;
    save.path = std::filesystem::path(folder + "/a").wstring() + std::wstring(1, L'\0') + L"b.png";
    I::ColourOptions lut;
    lut.correctionType = I::ColourOptions::LutCorrection;
    lut.lutFile = withNul;
    I::PurgeTextureCacheFile purge;
    purge.path = withNul;
    struct Case {
        const char* name;
        Object object;
        int code;
    };
    const Case cases[] = {
        {"a texture sent again", Make(resent), 47},
        {"a new texture", Make(fresh), 47},
        {"a save", Make(save), 40},
        {"a LUT", Make(lut), 39},
        {"a cache purge", Make(purge), 43},
    };
    // Puts a known colour manager in place while the LUT case runs, so a message that did replace
    // it would not reach the tests after this one.
    KorvaneTest::ColourManagerSwap restore(
        std::make_unique<ColourCorrection::GammaColourCorrection>(2.2f, 2.2f, 2.2f));
    session.ClearEndOfData();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.object->subclass_code(), c.code);
        KorvaneTest::LogCapture log;
        Run({c.object});
        EXPECT_EQ(log.CountOf("\n"), 1) << log.text;
        EXPECT_EQ(log.CountOf("Refused object of code " + std::to_string(c.code) + ": "), 1)
            << log.text;
        // The NUL is printed as a backslash and a zero, which keeps the log line whole. Four of
        // the cases name good.png and the save names its own path, so one of the two counts is 1
        // and the other 0.
        EXPECT_EQ(log.CountOf("good.png\\0evil\" holds a NUL character") +
                      log.CountOf("/a\\0b.png\" holds a NUL character"),
                  1)
            << log.text;
        EXPECT_TRUE(invalidation.HasNoChanges());
        EXPECT_FALSE(session.IsSavePending());
        EXPECT_EQ(map.at(30).get(), kept);
        EXPECT_EQ(map.count(31), 0u);
        TextureCacheHeader header;
        ASSERT_TRUE(TextureCacheFile::GetHeader(cache, header));
        // The purge is the case that could break this: applied to the shortened path, it would set
        // the version of the good file's cache to 0.
        EXPECT_NE(header.version, 0) << "the cache of the file before the NUL is untouched";
        if (c.code == 40) {
            // The session that asked for the save learns that it was refused.
            session.NotifyEndOfDataApplied();
            // The refused save is kept as a failure, so once the end of data has been applied the
            // wait returns false without any render, and the reason can be read from the session.
            EXPECT_FALSE(session.WaitForEndOfData());
            EXPECT_NE(session.GetEndOfDataFailure().find("holds a NUL character"),
                      std::string::npos);
            session.ClearEndOfData();
        }
    }
    // Cut at the NUL, the save's path would have been this one.
    EXPECT_FALSE(std::filesystem::exists(folder + "/a"));
}

} // namespace
