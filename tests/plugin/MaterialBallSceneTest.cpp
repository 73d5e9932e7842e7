// The material preview scene as a sink receives it: every object in order with its fields.
#include "plugin/MaterialBallScene.h"
#include "interface/MemoryOutput.h"
#include "interface/ProtocolObjects.h"
#include "interface/StreamErrors.h"
#include "interface/VorelInterface.h"
#include "plugin/TextureCommands.h"
#include "plugin/WriteProtocolObject.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace Vorel::Interface;
using KorvaneRubyExtension::ExportMaterialBallScene;
using KorvaneRubyExtension::PreviewMaterialID;

// A sink that keeps the shared pointers it is given instead of copying the objects, so a test can
// compare addresses and sees any change made to an object after it was sent.
class RecordingSink : public Vorel::VorelInterface {
public:
    void Accept(std::shared_ptr<Subclassable> object) override {
        // The check comes before the push, so failAt is the zero-based index of the refused object
        // and also the number of objects kept: with failAt 0 the list stays empty, with 39 it
        // holds objects 0 to 38. Unset, nothing fails.
        if (failAt && objects.size() == *failAt)
            throw Vorel::VorelIOException();
        objects.push_back(std::move(object));
    }
    void PostChanges() override { ++postCount; }
    void Flush() override { ++flushCount; }

    std::vector<std::shared_ptr<Subclassable>> objects;
    std::optional<std::size_t> failAt;
    int postCount = 0;
    int flushCount = 0;
};

// Reads the recorded objects in order, each as the type the scene must send at that place.
class Reader {
public:
    // Only a reference to the sink's list is held, so the sink must outlive the reader.
    explicit Reader(const RecordingSink& sink) : objects_(sink.objects) {}

    template <class T> const T& Next() {
        // The position advances even when a check below fails, so one object of the wrong type
        // gives one failure and the objects after it are still read at their own places.
        const std::size_t index = next_++;
        // A default-constructed stand-by for each T gives the caller something valid to read after
        // a failure. ADD_FAILURE does not end the test, so its fields are then compared as well
        // and may add further failures.
        static const T missing{};
        if (index >= objects_.size()) {
            ADD_FAILURE() << "no object " << index;
            return missing;
        }
        // The cast also accepts a class derived from T; it does not prove that the object is
        // exactly a T.
        const auto* object = dynamic_cast<const T*>(objects_[index].get());
        if (object == nullptr) {
            ADD_FAILURE() << "object " << index << " is not a " << typeid(T).name();
            return missing;
        }
        return *object;
    }
    void ExpectParent(std::uint32_t parent, std::uint32_t child) {
        const SetParent& c = Next<SetParent>();
        EXPECT_EQ(c.parentId, parent) << "child " << child;
        EXPECT_EQ(c.childId, child);
    }
    void ExpectName(std::uint32_t node, const std::string& name) {
        const SetName& c = Next<SetName>();
        EXPECT_EQ(c.nodeId, node);
        EXPECT_EQ(c.name, name);
    }
    // The twelve numbers are four rows of three, with the translation in elements 9 to 11. They
    // are compared exactly, which is why expected values carry rounding residue such as
    // -4.371139e-08 where plain arithmetic would give 0.
    void ExpectTransform(std::uint32_t node, const std::array<float, 12>& m) {
        const SetTransform& c = Next<SetTransform>();
        EXPECT_EQ(c.nodeId, node);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(c.transform[i], m[i]) << "node " << node << ", element " << i;
    }
    std::size_t read() const { return next_; }

private:
    const std::vector<std::shared_ptr<Subclassable>>& objects_;
    std::size_t next_ = 0;
};

// The object's stream form: equal bytes, equal objects.
std::vector<std::uint8_t> Written(std::shared_ptr<Subclassable> object) {
    Vorel::MemoryOutput output;
    Vorel::WriteProtocolObject(output, object);
    return output.TakeBytes();
}

void ExpectColour(const Vorel::Colour& c, float r, float g, float b, float a) {
    EXPECT_EQ(c.r, r);
    EXPECT_EQ(c.g, g);
    EXPECT_EQ(c.b, b);
    EXPECT_EQ(c.a, a);
}

// Reads the whole scene in sending order. The order is part of what is checked, so adding,
// dropping or moving one object in the scene shifts the reads that follow it.
TEST(MaterialBallScene, SendsTheFixedSceneAroundTheMaterial) {
    RecordingSink sink;
    auto material = std::make_shared<Materials::Orn>();
    material->id = 1234;
    material->diffuseColour = Vorel::Colour(0.8f, 0.1f, 0.1f, 1);
    ExportMaterialBallScene(sink, material, 4, 0.25f, 4.0f, 8);
    // The 47 are 3 option objects, 3 for the root group, 4 for the camera, 3 for the second group,
    // 4 each for sky and sun, 17 for the floor with its materials, 8 for the ball with its
    // material, and the active camera. The assertion ends the test early, since a wrong count
    // would make the reads below fail one after another.
    ASSERT_EQ(sink.objects.size(), 47u);
    // The export only hands objects over; it neither posts nor flushes them itself.
    EXPECT_EQ(sink.postCount, 0);
    EXPECT_EQ(sink.flushCount, 0);

    Reader r(sink);
    const ImageOptions& image = r.Next<ImageOptions>();
    EXPECT_EQ(image.imageWidth, 64);
    EXPECT_EQ(image.imageHeight, 69);
    EXPECT_TRUE(image.outputFile.empty());
    const TraceOptions& trace = r.Next<TraceOptions>();
    EXPECT_EQ(trace.maxRayLevel, 4u);
    EXPECT_EQ(trace.minSamples, 0.25f);
    EXPECT_EQ(trace.maxSamples, 4.0f);
    ExpectColour(trace.contrastThreshold, 0.01f, 0.01f, 0.01f, 1);
    EXPECT_EQ(trace.glossySamplesMultiplier, 1);
    EXPECT_FALSE(trace.interactiveRendering);
    EXPECT_TRUE(trace.rendererMode);
    EXPECT_EQ(trace.memoryLimits.memoryLimitMode, 0u);
    EXPECT_EQ(trace.memoryLimits.manualMemoryLimit, 0u);
    EXPECT_TRUE(trace.geometricNormalTransitions);
    EXPECT_FALSE(trace.traceFlag);
    const GlobalBackgroundAttributes& background = r.Next<GlobalBackgroundAttributes>();
    ExpectColour(background.backgroundColour, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1);
    EXPECT_EQ(background.backgroundMultiplier, 1);
    EXPECT_FALSE(background.useBackgroundMap);
    EXPECT_EQ(background.backgroundMapId, 0u);

    const Group& root = r.Next<Group>();
    EXPECT_EQ(root.id, 0x10000u);
    EXPECT_FALSE(root.cameraAligned);
    r.ExpectParent(0, 0x10000);
    r.ExpectTransform(0x10000, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});

    const Camera& camera = r.Next<Camera>();
    EXPECT_EQ(camera.id, 0x10001u);
    EXPECT_TRUE(camera.position == Vorel::Point(0, 0, 0));
    EXPECT_TRUE(camera.direction == Vorel::Vector(0, 0, -1));
    EXPECT_TRUE(camera.up == Vorel::Vector(0, 1, 0));
    // This is the distance from the camera to the origin of group 0x10002 below: going 161.97388
    // along the camera's -z axis from (-146.49, 75.74, 73.88) arrives at about (-4.93, 2.05,
    // 46.24).
    EXPECT_EQ(camera.focalLength, 161.97388f);
    EXPECT_EQ(camera.planeWidth, 0.92753625f);
    EXPECT_EQ(camera.planeHeight, 1.0f);
    EXPECT_EQ(camera.planeDistance, 1.1196352f);
    // The exact checks above pin the constants; these two show where they come from, within a few
    // units in the last place. The width is the image's aspect, 64 / 69. The distance is half that
    // width over tan(22.5 degrees), 0.46377 / 0.41421 = 1.11964, which makes the horizontal field
    // of view 45 degrees.
    EXPECT_FLOAT_EQ(camera.planeWidth, 64.0f / 69.0f);
    EXPECT_FLOAT_EQ(camera.planeDistance, static_cast<float>((32.0 / 69) / std::tan(M_PI / 8)));
    EXPECT_TRUE(camera.imageOffset.x == 0 && camera.imageOffset.y == 0);
    EXPECT_EQ(camera.scale, 1);
    EXPECT_EQ(camera.projection, Camera::ProjectionMode::Perspective);
    EXPECT_EQ(camera.depthRange.nearDistance, 0);
    EXPECT_EQ(camera.depthRange.farDistance, FLT_MAX);
    r.ExpectParent(0x10000, 0x10001);
    r.ExpectName(0x10001, "Camera01");
    r.ExpectTransform(0x10001,
                      {-0.46174854f, -0.8870109f, 0, 0.15135515f, -0.07879049f, 0.9853343f,
                       -0.8740022f, 0.45497665f, 0.17063506f, -146.49104f, 75.744965f, 73.87529f});

    EXPECT_EQ(r.Next<Group>().id, 0x10002u);
    r.ExpectParent(0x10000, 0x10002);
    r.ExpectTransform(0x10002,
                      {-1.6292068e-07f, -1, 0, -4.371139e-08f, 7.12149e-15f, 1, -1, 1.6292068e-07f,
                       -4.371139e-08f, -4.9255004f, 2.050626f, 46.236866f});

    const SkyLight& sky = r.Next<SkyLight>();
    EXPECT_EQ(sky.id, 0x10003u);
    EXPECT_TRUE(sky.sky.rotation == Vorel::Point(0, 0, 0));
    EXPECT_EQ(sky.sky.multiplier, 2);
    EXPECT_EQ(sky.sky.environmentSource, 1u);
    ExpectColour(sky.sky.skyColour, 0.95f, 0.95f, 1, 1);
    EXPECT_FALSE(sky.sky.castsShadows);
    EXPECT_EQ(sky.sky.raysPerSample, 8u);
    EXPECT_EQ(sky.sky.skyValue1, 0.005f);
    EXPECT_EQ(sky.sky.skyValue2, 0);
    EXPECT_FALSE(sky.sky.overrideEnvironment);
    EXPECT_TRUE(sky.effects.affectsDiffuse && sky.effects.affectsSpecular);
    EXPECT_FALSE(sky.effects.effectFlag3);
    r.ExpectParent(0x10000, 0x10003);
    r.ExpectName(0x10003, "Sky01");
    r.ExpectTransform(0x10003, {1, 0, 0, 0, 1, 0, 0, 0, 1, -70, 0, 0});

    const DirectionalLight& sun = r.Next<DirectionalLight>();
    EXPECT_EQ(sun.id, 0x10004u);
    const ColourAttenuation& a = sun.attenuation;
    ExpectColour(a.colour, 8, 8, 8, 1);
    EXPECT_EQ(a.decayExponent, 0);
    EXPECT_EQ(a.decayStart, 40);
    EXPECT_FALSE(a.farFade);
    EXPECT_EQ(a.farFadeStart, 80);
    EXPECT_EQ(a.farFadeEnd, 200);
    EXPECT_FALSE(a.nearFade);
    EXPECT_EQ(a.nearFadeStart, 0);
    EXPECT_EQ(a.nearFadeEnd, 40);
    EXPECT_FALSE(a.decayInsideStart);
    const Vorel::LightProperties::Shadowing& s = sun.shadowing;
    EXPECT_TRUE(s.castsShadows);
    EXPECT_FALSE(s.shadowFlag2);
    ExpectColour(s.shadowColour, 0, 0, 0, 1);
    EXPECT_EQ(s.shadowDensity, 1);
    EXPECT_FALSE(s.useShadowColour);
    EXPECT_EQ(s.shadowValue1, 1);
    EXPECT_EQ(s.shadowValue2, 1);
    EXPECT_EQ(s.shadowBias, 0.2f);
    EXPECT_TRUE(s.shadowsBothSides);
    EXPECT_TRUE(s.shadowFlag3);
    EXPECT_TRUE(sun.effects.affectsDiffuse && sun.effects.affectsSpecular);
    const Vorel::LightProperties::Directional& beam = sun.cone;
    EXPECT_EQ(beam.hotspot, 43);
    EXPECT_EQ(beam.falloff, 45);
    EXPECT_TRUE(beam.overshoot);
    EXPECT_EQ(beam.shape, Vorel::LightProperties::Directional::Shape::Circular);
    EXPECT_EQ(beam.aspect, 1);
    EXPECT_FALSE(beam.directionalFlag);
    EXPECT_FALSE(beam.noAttenuation);
    r.ExpectParent(0x10000, 0x10004);
    r.ExpectName(0x10004, "FDirect01");
    // The light is turned by 40 degrees about the y axis: cos 40 = 0.76604 and sin 40 = 0.64279.
    r.ExpectTransform(0x10004, {0.76604444f, 0, 0.6427876f, 0, 1, 0, -0.6427876f, 0, 0.76604444f,
                                -120, -8.099553e-06f, 185.29617f});

    const PolygonMesh& floor = r.Next<PolygonMesh>();
    EXPECT_EQ(floor.id, 0x10005u);
    EXPECT_EQ(floor.subMeshes.size(), 3u);
    struct FloorMaterial {
        std::uint32_t id;
        float grey;
        const char* name;
    };
    // Each of the three materials arrives as a material, its parent and its name, and all nine
    // objects come before the multi-material that lists their ids.
    for (const FloorMaterial& m :
         {FloorMaterial{0x10007, 0, "floorBlack"}, FloorMaterial{0x10008, 1, "floorWhite"},
          FloorMaterial{0x10009, 0.5f, "floorGrey"}}) {
        const Materials::Orn& orn = r.Next<Materials::Orn>();
        EXPECT_EQ(orn.id, m.id);
        ExpectColour(orn.diffuseColour, m.grey, m.grey, m.grey, 1);
        // Otherwise the defaults: only the colour differs from a new material.
        auto expected = std::make_shared<Materials::Orn>();
        expected->id = m.id;
        expected->diffuseColour = orn.diffuseColour;
        // Comparing the stream forms covers every field that is written, without naming them here.
        // The id and colour are copied into the expected material first, because those two are
        // meant to differ from the defaults.
        EXPECT_EQ(Written(std::make_shared<Materials::Orn>(orn)), Written(expected)) << m.name;
        r.ExpectParent(0, m.id);
        r.ExpectName(m.id, m.name);
    }
    const Materials::MultiSub& floorMaterials = r.Next<Materials::MultiSub>();
    EXPECT_EQ(floorMaterials.id, 0x10006u);
    EXPECT_EQ(floorMaterials.subMaterialIds,
              (std::vector<std::uint32_t>{0x10007, 0x10008, 0x10009}));
    // Materials are parented to 0, while the floor, ball, camera and lights are parented to the
    // root group 0x10000.
    r.ExpectParent(0, 0x10006);
    r.ExpectName(0x10006, "floorMultiSub");
    const SetAttributes& floorAttributes = r.Next<SetAttributes>();
    EXPECT_EQ(floorAttributes.nodeId, 0x10005u);
    EXPECT_TRUE(floorAttributes.twoSided);
    EXPECT_FALSE(floorAttributes.hidden);
    // The floor refers to the multi-material, not to one of the three plain ones, and does so only
    // after all of them have been sent.
    EXPECT_EQ(floorAttributes.materialId, 0x10006u);
    r.ExpectParent(0x10000, 0x10005);
    r.ExpectName(0x10005, "floorGrid");
    // A quarter turn about x: the mesh's y axis becomes the scene's z, and its z axis becomes -y.
    // The tiny values are the float cosine of a quarter turn.
    r.ExpectTransform(0x10005, {1, 0, 0, 0, -4.371139e-08f, 1, 0, -1, -4.371139e-08f, 0, 0, 0});

    const PolygonMesh& ball = r.Next<PolygonMesh>();
    EXPECT_EQ(ball.id, 0x1000Au);
    EXPECT_EQ(ball.points.size(), 891u);
    const Materials::Orn& previewed = r.Next<Materials::Orn>();
    // The addresses can be compared because the sink stores the pointer it received. The export
    // therefore changes the caller's object: its id goes from 1234 to the preview's, while its
    // colour is kept.
    EXPECT_EQ(&previewed, material.get()) << "the caller's material, not a copy";
    EXPECT_EQ(material->id, PreviewMaterialID);
    ExpectColour(previewed.diffuseColour, 0.8f, 0.1f, 0.1f, 1);
    r.ExpectParent(0, 0x1000B);
    r.ExpectName(0x1000B, "lambert5SG");
    const SetAttributes& ballAttributes = r.Next<SetAttributes>();
    EXPECT_EQ(ballAttributes.nodeId, 0x1000Au);
    EXPECT_TRUE(ballAttributes.twoSided);
    EXPECT_FALSE(ballAttributes.hidden);
    EXPECT_EQ(ballAttributes.materialId, 0x1000Bu);
    r.ExpectParent(0x10000, 0x1000A);
    r.ExpectName(0x1000A, "materialBall");
    // A turn of 135 degrees about z, whose cosine is -0.70711 and sine 0.70711, then a lift of
    // 55.12 along z.
    r.ExpectTransform(0x1000A, {-0.70710677f, 0.70710677f, 0, -0.70710677f, -0.70710677f, 0, 0, 0,
                                1, 0, 0, 55.12038f});
    EXPECT_EQ(r.Next<SetActiveCamera>().cameraId, 0x10001u);
    // Together with the count asserted at the start, this shows that no object at the end was left
    // unread.
    EXPECT_EQ(r.read(), 47u);
}

// All four arguments differ from those of the test above, so a value fixed in the scene could not
// satisfy both tests.
TEST(MaterialBallScene, ArgumentsReachTraceOptionsAndSky) {
    RecordingSink sink;
    ExportMaterialBallScene(sink, std::make_shared<Materials::Orn>(), 7, 1.5f, 9.0f, 3);
    Reader r(sink);
    // Read only to move on to the trace options, which come second.
    r.Next<ImageOptions>();
    const TraceOptions& trace = r.Next<TraceOptions>();
    EXPECT_EQ(trace.maxRayLevel, 7u);
    EXPECT_EQ(trace.minSamples, 1.5f);
    EXPECT_EQ(trace.maxSamples, 9.0f);
    // The sky follows 3 option objects, 3 for the root group, 4 for the camera and 3 for the
    // second group, hence index 13. With a shorter list, at() throws and the test fails instead of
    // reading past the end.
    const auto* sky = dynamic_cast<const SkyLight*>(sink.objects.at(13).get());
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->sky.raysPerSample, 3u);
}

// The exception must reach the caller, and nothing may be sent after it.
TEST(MaterialBallScene, AFailedSendStopsTheSceneWhereItFailed) {
    struct Case {
        std::size_t failAt;
        std::uint32_t materialId;
    };
    // Object 39 is the material: a failure before it leaves the material's id alone.
    const Case cases[] = {{0, 1234}, {38, 1234}, {39, PreviewMaterialID}, {46, PreviewMaterialID}};
    // The cases are the first object, the ball's mesh just before the material, the material
    // itself, and the last object. At 39 the id has already changed although the sink refused the
    // material, because it is assigned before the send.
    for (const Case& c : cases) {
        SCOPED_TRACE("failing at object " + std::to_string(c.failAt));
        RecordingSink sink;
        sink.failAt = c.failAt;
        auto material = std::make_shared<Materials::Orn>();
        material->id = 1234;
        EXPECT_THROW(ExportMaterialBallScene(sink, material, 4, 0.25f, 4.0f, 8),
                     Vorel::VorelIOException);
        EXPECT_EQ(sink.objects.size(), c.failAt);
        EXPECT_EQ(material->id, c.materialId);
    }
}

} // namespace
