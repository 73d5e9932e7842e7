// What the plug-in's constructors put into the protocol objects it builds.
#include "interface/ProtocolObjects.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using namespace Vorel;
using namespace Vorel::Interface;

// The arguments within each command differ from one another, so two that were swapped on the way
// to their fields would show up.
TEST(ProtocolConstructors, TypedCommandsStoreTheirArgumentsInOrder) {
    const SetParent parent(0, 5);
    EXPECT_EQ(parent.parentId, 0u);
    EXPECT_EQ(parent.childId, 5u);

    // One flag is true and the other false, so an exchange of the two is visible.
    const SetAttributes attributes(3, true, false, 9);
    EXPECT_EQ(attributes.nodeId, 3u);
    EXPECT_TRUE(attributes.twoSided);
    EXPECT_FALSE(attributes.hidden);
    EXPECT_EQ(attributes.materialId, 9u);

    // The accented letter must come back exactly as it was passed in.
    const SetName name(4, "Café");
    EXPECT_EQ(name.nodeId, 4u);
    EXPECT_EQ(name.name, "Café");

    // Twelve different numbers, so a moved matrix element would make the comparison fail.
    const Matrix m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);
    EXPECT_EQ(SetTransform(6, m).transform, m);
    EXPECT_EQ(SetActiveCamera(8).cameraId, 8u);

    const GlobalBackgroundAttributes background(Colour(0.5f), 2, true, 17);
    // The single-value constructor copies the number into red, green and blue and sets alpha to 1,
    // not to 0.5.
    EXPECT_EQ(background.backgroundColour, Colour(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(background.backgroundMultiplier, 2);
    EXPECT_TRUE(background.useBackgroundMap);
    EXPECT_EQ(background.backgroundMapId, 17u);
}

TEST(ProtocolConstructors, TraceOptionsTakeTheirArgumentsAndDefaultMemoryLimits) {
    // The two sample limits differ, and so do the last two flags, so a mix-up within either pair
    // is caught. The colour has four different channels, including an alpha that is not the usual
    // 1.
    const TraceOptions options(7, 2, 16, false, false, Colour(0.1f, 0.2f, 0.3f, 0.4f), 3, false,
                               true);
    EXPECT_EQ(options.maxRayLevel, 7u);
    EXPECT_EQ(options.minSamples, 2);
    EXPECT_EQ(options.maxSamples, 16);
    EXPECT_FALSE(options.interactiveRendering);
    EXPECT_FALSE(options.rendererMode);
    EXPECT_EQ(options.contrastThreshold, Colour(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(options.glossySamplesMultiplier, 3);
    EXPECT_FALSE(options.geometricNormalTransitions);
    EXPECT_TRUE(options.traceFlag);
    // No argument supplies the memory limits; both fields must start at 0.
    EXPECT_EQ(options.memoryLimits.memoryLimitMode, 0u);
    EXPECT_EQ(options.memoryLimits.manualMemoryLimit, 0u);
}

// The camera takes the view direction before the up vector.
TEST(ProtocolConstructors, CameraStoresItsArgumentsAndDefaultRanges) {
    // The direction and the up vector have the same type, so the compiler would accept them in
    // either order; only the different values tell them apart. The same goes for the plane's
    // width, height and distance.
    const Camera camera(Addressable(11), Point(1, 2, 3), Vector(0, 0, -1), Vector(0, 1, 0), 1, 36,
                        24, 50, Vector2(0.25f, 0.5f), 2, Camera::ProjectionMode::Orthographic);
    EXPECT_EQ(camera.id, 11u);
    EXPECT_EQ(camera.position, Point(1, 2, 3));
    EXPECT_EQ(camera.direction, Vector(0, 0, -1));
    EXPECT_EQ(camera.up, Vector(0, 1, 0));
    EXPECT_EQ(camera.planeWidth, 36);
    EXPECT_EQ(camera.planeHeight, 24);
    EXPECT_EQ(camera.planeDistance, 50);
    EXPECT_EQ(camera.scale, 2);
    EXPECT_EQ(camera.projection, Camera::ProjectionMode::Orthographic);
    EXPECT_EQ(camera.depthRange.nearDistance, 0);
    // The ranges are not passed in either. Their far ends default to the largest finite float.
    EXPECT_EQ(camera.depthRange.farDistance, FLT_MAX);
    EXPECT_EQ(camera.secondRange.farDistance, FLT_MAX);
}

TEST(ProtocolConstructors, ImageOptionsRefuseASizeThe16BitFieldsCannotHold) {
    // 65535 is the largest value 16 bits can hold, and it must be accepted. A height of 0 is
    // accepted too.
    const ImageOptions options(65535, 0, L"out.png");
    EXPECT_EQ(options.imageWidth, 65535);
    EXPECT_EQ(options.outputFile, L"out.png");
    // One more would wrap to 0 if it were simply narrowed, so the constructor has to throw instead
    // of storing a wrong width.
    EXPECT_THROW(ImageOptions(65536, 1, L""), std::out_of_range);
}

TEST(ProtocolConstructors, SubMeshTakesTheListOver) {
    std::vector<SizeType> faces = {SizeType(4), SizeType(2), SizeType(9)};
    // After the move the local list must not be relied on, so the expected indices are written out
    // again below.
    const PolygonMesh::SubMesh subMesh(SizeType(3), std::move(faces));
    EXPECT_EQ(subMesh.id, Addressable::NoId);
    EXPECT_EQ(subMesh.subMaterialIndex, SizeType(3));
    // The indices are not in ascending order, so this also shows that the constructor does not
    // sort them.
    EXPECT_EQ(subMesh.faceIndices, (std::vector<SizeType>{SizeType(4), SizeType(2), SizeType(9)}));
}

TEST(ProtocolConstructors, MeshFromItsTenListsKeepsEachInPlace) {
    // The list sizes tell the arguments apart. An outer {} is an empty list, while {{}} is a list
    // that holds one empty list: uvFaces has size 1, and the three empty UV channels still count
    // as three.
    const PolygonMesh mesh({{1, 2, 3}}, {{0, 0, 1}, {0, 1, 0}}, {{1, 0, 0, 1}}, {{}, {}, {}},
                           {PolygonMesh::Face(0, 0, 0)}, {}, {}, {{}},
                           {PolygonMesh::SubMesh(), PolygonMesh::SubMesh()}, {5, 6, 7, 8});
    // The constructor takes no id, so the mesh starts without one.
    EXPECT_EQ(mesh.id, Addressable::NoId);
    EXPECT_EQ(mesh.points.size(), 1u);
    EXPECT_EQ(mesh.normals.size(), 2u);
    EXPECT_EQ(mesh.colours.size(), 1u);
    EXPECT_EQ(mesh.uvChannels.size(), 3u);
    EXPECT_EQ(mesh.faces.size(), 1u);
    EXPECT_TRUE(mesh.normalFaces.empty());
    EXPECT_TRUE(mesh.colourFaces.empty());
    EXPECT_EQ(mesh.uvFaces.size(), 1u);
    EXPECT_EQ(mesh.subMeshes.size(), 2u);
    EXPECT_EQ(mesh.smoothingGroups, (PlainArray<std::uint32_t>{5, 6, 7, 8}));
}

TEST(ProtocolConstructors, DefaultItems) {
    EXPECT_FALSE(Group().cameraAligned);
    EXPECT_EQ(Group().id, Addressable::NoId);
    EXPECT_TRUE(Materials::MultiSub().subMaterialIds.empty());

    const DirectionalLight light;
    EXPECT_EQ(light.id, Addressable::NoId);
    // The expected value is written as a float because 0.2 has no exact binary form: the double
    // 0.2 would not compare equal to it.
    EXPECT_EQ(light.shadowing.shadowBias, 0.2f);
    EXPECT_TRUE(light.shadowing.castsShadows);
    EXPECT_EQ(light.cone.aspect, 1);
    EXPECT_EQ(light.attenuation.decayStart, 40);
    EXPECT_TRUE(light.effects.affectsDiffuse);

    const SkyLight sky;
    EXPECT_EQ(sky.sky.multiplier, 1);
    EXPECT_EQ(sky.sky.environmentSource, 1u);
    EXPECT_EQ(sky.sky.raysPerSample, 4u);
    EXPECT_FALSE(sky.sky.overrideEnvironment);

    // The code belongs to the type, so it must be the same whether or not the object was built
    // with arguments.
    EXPECT_EQ(SetParent().subclass_code(), SetParent(1, 2).subclass_code());
    EXPECT_EQ(SetParent().subclass_code(), 21);
}

TEST(ProtocolConstructors, DirectionalBlockStoresTheShapeBeforeItsFourthArgument) {
    // The fourth argument ends up in directionalFlag and the last in noAttenuation. They are given
    // as true and false, so an exchange of the two would fail.
    const LightProperties::Directional cone(
        10, 20, true, true, LightProperties::Directional::Shape::Rectangular, 0.5f, false);
    EXPECT_EQ(cone.hotspot, 10);
    EXPECT_EQ(cone.falloff, 20);
    EXPECT_TRUE(cone.overshoot);
    EXPECT_EQ(cone.shape, LightProperties::Directional::Shape::Rectangular);
    EXPECT_EQ(cone.aspect, 0.5f);
    EXPECT_TRUE(cone.directionalFlag);
    EXPECT_FALSE(cone.noAttenuation);
}

TEST(ProtocolConstructors, OrnDefaults) {
    const Materials::Orn orn;
    EXPECT_EQ(orn.id, Addressable::NoId);
    EXPECT_TRUE(orn.castsShadows);
    // Checked as a group: these three default to opaque black, the next three to opaque white.
    for (const Colour& c : {orn.diffuseColour, orn.specularColour, orn.reflectionColour})
        EXPECT_EQ(c, Colour(0, 0, 0, 1));
    for (const Colour& c : {orn.lacquerColour, orn.transmissionColour, orn.filterColour})
        EXPECT_EQ(c, Colour(1, 1, 1, 1));
    // The two falloffs are optional, and a new object leaves them empty instead of filling in a
    // default.
    EXPECT_FALSE(orn.falloffColour.has_value());
    EXPECT_FALSE(orn.reflectionFalloff.has_value());
    // One row per float default. The name goes into the failure message, since the loop below
    // checks every row on the same line and the line number alone would not tell which one failed.
    struct Value {
        const char* name;
        float value;
        float expected;
    };
    const Value floats[] = {{"specular index", orn.specularIndex, 1},
                            {"ior", orn.ior, 1},
                            {"facing reflectivity", orn.facingReflectivity, 1},
                            {"glancing reflectivity", orn.glancingReflectivity, 1},
                            {"reflectivity", orn.reflectivity, 1},
                            {"untouched factor", orn.fresnelBase, 1},
                            {"specular spread", orn.specularRoughness, 0},
                            {"anisotropy 1", orn.anisotropyU, 1},
                            {"anisotropy 2", orn.anisotropyV, 1},
                            {"reflection glossiness", orn.reflectionGlossiness, 1},
                            {"roughness", orn.roughness, 0},
                            {"lobe 1", orn.lobeValue1, 1},
                            {"lobe 2", orn.lobeValue2, 0},
                            {"lobe 3", orn.lobePower, 1},
                            {"anisotropy rotation", orn.anisotropyRotation, 0},
                            {"lacquer thickness", orn.lacquerThickness, 0},
                            {"reflection cutoff", orn.reflectionCutoff, 0},
                            {"refraction cutoff", orn.refractionCutoff, 0},
                            {"volume range", orn.volumeRange, 100},
                            {"colour temperature", orn.colourTemperature, 4000},
                            {"luminance", orn.luminance, 0},
                            {"occlusion distance", orn.aoMaxDistance, -1},
                            {"occlusion factor", orn.aoFactor, 1},
                            {"transparency", orn.transparency, 0}};
    for (const Value& v : floats)
        EXPECT_EQ(v.value, v.expected) << v.name;
    EXPECT_FALSE(orn.customReflectivity);
    EXPECT_EQ(orn.glossySamples, 1u);
    EXPECT_FALSE(orn.ambientOcclusion);
    EXPECT_EQ(orn.aoSamples, 0u);
    EXPECT_EQ(orn.reflectionMaxDepth, 255);
    EXPECT_EQ(orn.refractionMaxDepth, 255);
    EXPECT_EQ(orn.reservedByte, 0);
    EXPECT_FALSE(orn.thinWall);
    EXPECT_FALSE(orn.reservedFlag);
    EXPECT_FALSE(orn.visibleInReflections);
}

} // namespace
