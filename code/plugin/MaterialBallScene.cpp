/*
 * Sends a fixed preview scene, a ball on a patterned floor under a sky light and a sun, to a
 * remote interface as a sequence of objects. Small builders create the camera, the lights and the
 * floor materials, and the meshes come from PreviewSceneGeometry. The export function gives each
 * item its id, sends it, and from then on refers to it by that id alone when it sets parent, name,
 * transform or material. The sequence therefore matters: each item goes out before the calls that
 * mention it.
 */
#include "plugin/MaterialBallScene.h"

#include "core/Matrix.h"
#include "interface/ProtocolObjects.h"
#include "interface/VorelInterface.h"
#include "plugin/PreviewSceneGeometry.h"
#include "plugin/TextureCommands.h"

#include <string>
#include <utility>

namespace KorvaneRubyExtension {

namespace {

using namespace Vorel::Interface;
namespace Ids = PreviewSceneIDs;

// The image size is tied to the camera: PreviewCamera's 0.92753625 is 64/69, and its distance to
// the image plane comes from the same numbers. A change here without one there would stretch the
// picture.
constexpr unsigned ImageWidth = 64;
constexpr unsigned ImageHeight = 69;

// World z is up. The camera stands at (-146.49, 75.74, 73.88) and looks slightly down at the
// ball, whose sphere (radius 50) is centred at (0, 0, 60).
const Vorel::Matrix CameraMatrix(-0.46174854f, -0.8870109f, 0, 0.15135515f, -0.07879049f,
                                 0.9853343f, -0.8740022f, 0.45497665f, 0.17063506f, -146.49104f,
                                 75.744965f, 73.87529f);
// Apart from rounding this only exchanges axes: x goes to -y, y to z and z to -x. Nothing is
// parented to the group, so the matrix moves no geometry.
const Vorel::Matrix EmptyGroupMatrix(-1.6292068e-07f, -1, 0, -4.371139e-08f, 7.12149e-15f, 1, -1,
                                     1.6292068e-07f, -4.371139e-08f, -4.9255004f, 2.050626f,
                                     46.236866f);
const Vorel::Matrix SkyMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1, -70, 0, 0);
// 40 degrees about y: the sun shines along (0.643, 0, -0.766), 50 degrees below the horizon.
const Vorel::Matrix SunMatrix(0.76604444f, 0, 0.6427876f, 0, 1, 0, -0.6427876f, 0, 0.76604444f,
                              -120, -8.099553e-06f, 185.29617f);
// The floor's local y becomes world z (90 degrees about x, with the float cosine of 90 degrees).
const Vorel::Matrix FloorMatrix(1, 0, 0, 0, -4.371139e-08f, 1, 0, -1, -4.371139e-08f, 0, 0, 0);
// 135 degrees about z, lifted so that the pedestal stands 0.24 above the floor.
const Vorel::Matrix BallMatrix(-0.70710677f, 0.70710677f, 0, -0.70710677f, -0.70710677f, 0, 0, 0, 1,
                               0, 0, 55.12038f);

// Image plane 64/69 wide and 1 high at distance (32/69) / tan 22.5 degrees: a horizontal field of
// view of 45 degrees.
std::shared_ptr<Camera> PreviewCamera() {
    // The camera is described in its own space, at the origin, looking along -z with y up.
    // CameraMatrix, sent separately, places it in the world.
    return std::make_shared<Camera>(Addressable(Ids::Camera), Vorel::Point(0, 0, 0),
                                    Vorel::Vector(0, 0, -1), Vorel::Vector(0, 1, 0), 161.97388f,
                                    0.92753625f, 1.0f, 1.1196352f, Vorel::Vector2(0, 0), 1.0f,
                                    Camera::ProjectionMode::Perspective);
}

// A soft, faintly blue sky light of its own colour that casts no shadows.
std::shared_ptr<SkyLight> PreviewSky(std::int32_t samples) {
    auto sky = std::make_shared<SkyLight>();
    sky->id = Ids::Sky;
    sky->sky.rotation = Vorel::Point(0, 0, 0);
    sky->sky.multiplier = 2;
    sky->sky.environmentSource = 1;
    sky->sky.skyColour = Vorel::Colour(0.95f, 0.95f, 1, 1);
    sky->sky.castsShadows = false;
    // The sample count must not be negative: -1 would turn into 4294967295 here.
    sky->sky.raysPerSample = static_cast<std::uint32_t>(samples);
    sky->sky.skyValue1 = 0.005f;
    sky->sky.skyValue2 = 0;
    sky->sky.overrideEnvironment = false;
    return sky;
}

std::shared_ptr<DirectionalLight> PreviewSun() {
    auto sun = std::make_shared<DirectionalLight>();
    sun->id = Ids::Sun;
    // The sun's strength sits in the colour itself, 8 in each channel, well above the usual range
    // of 0 to 1.
    sun->attenuation.colour = Vorel::Colour(8, 8, 8, 1);
    sun->attenuation.decayExponent = 0;
    sun->shadowing = Vorel::LightProperties::Shadowing(true, false, Vorel::Colour(0, 0, 0, 1), 1,
                                                       false, 1, 1, 0.2f, true, true);
    sun->cone = Vorel::LightProperties::Directional(
        43, 45, true, false, Vorel::LightProperties::Directional::Shape::Circular, 1, false);
    return sun;
}

// Only the id and the diffuse colour are set, so everything else about the floor keeps the
// defaults of Orn.
std::shared_ptr<Materials::Orn> FloorMaterial(std::uint32_t id, const Vorel::Colour& colour) {
    auto material = std::make_shared<Materials::Orn>();
    material->id = id;
    material->diffuseColour = colour;
    return material;
}

// The item must already carry the same id that is passed here, since nothing reads it from the
// item or compares the two. The item is sent first because the parent and name calls know it only
// by that id.
void SendNamedItem(Vorel::VorelInterface& remote, std::shared_ptr<Subclassable> item,
                   std::uint32_t parent, std::uint32_t id, const std::string& name) {
    remote.Accept(std::move(item));
    remote.SetParent(parent, id);
    remote.SetName(id, name);
}

} // namespace

// The material must not be null, as its id is written without a check. Each Accept and each Set
// call hands over one object, so the count of 47 in the header changes with any call added or
// removed here.
void ExportMaterialBallScene(Vorel::VorelInterface& remote,
                             std::shared_ptr<Materials::Orn> material, std::int32_t rayDepth,
                             float minSamples, float maxSamples, std::int32_t skyLightSamples) {
    remote.Accept(std::make_shared<ImageOptions>(ImageWidth, ImageHeight, L""));
    // The ray depth is converted to unsigned, so it must not be negative either.
    remote.Accept(std::make_shared<TraceOptions>(
        static_cast<unsigned>(rayDepth), minSamples, maxSamples, false, true,
        Vorel::Colour(0.01f, 0.01f, 0.01f, 1), 1.0f, true, false));
    // The grey is 128/255, the middle of an 8-bit channel.
    remote.Accept(std::make_shared<GlobalBackgroundAttributes>(
        Vorel::Colour(0.5019608f, 0.5019608f, 0.5019608f, 1), 1.0f, false, 0));

    auto root = std::make_shared<Group>();
    root->id = Ids::Root;
    remote.Accept(root);
    // Parent 0 is none of this scene's items. The root and the materials hang from it, while the
    // camera, the lights, the empty group and the two meshes hang from the root.
    remote.SetParent(0, Ids::Root);
    remote.SetTransform(Ids::Root, Vorel::Matrix(1.0f));

    SendNamedItem(remote, PreviewCamera(), Ids::Root, Ids::Camera, "Camera01");
    remote.SetTransform(Ids::Camera, CameraMatrix);

    auto emptyGroup = std::make_shared<Group>();
    emptyGroup->id = Ids::EmptyGroup;
    remote.Accept(emptyGroup);
    remote.SetParent(Ids::Root, Ids::EmptyGroup);
    remote.SetTransform(Ids::EmptyGroup, EmptyGroupMatrix);

    SendNamedItem(remote, PreviewSky(skyLightSamples), Ids::Root, Ids::Sky, "Sky01");
    remote.SetTransform(Ids::Sky, SkyMatrix);
    SendNamedItem(remote, PreviewSun(), Ids::Root, Ids::Sun, "FDirect01");
    remote.SetTransform(Ids::Sun, SunMatrix);

    std::shared_ptr<PolygonMesh> floor = CreatePreviewFloorMesh();
    // The id has to be written before the move in the next statement, which leaves the local
    // pointer null. Later calls use Ids::Floor for that reason.
    floor->id = Ids::Floor;
    remote.Accept(std::move(floor));
    SendNamedItem(remote, FloorMaterial(Ids::FloorBlack, Vorel::Colour(0, 0, 0, 1)), 0,
                  Ids::FloorBlack, "floorBlack");
    SendNamedItem(remote, FloorMaterial(Ids::FloorWhite, Vorel::Colour(1, 1, 1, 1)), 0,
                  Ids::FloorWhite, "floorWhite");
    SendNamedItem(remote, FloorMaterial(Ids::FloorGrey, Vorel::Colour(0.5f, 0.5f, 0.5f, 1)), 0,
                  Ids::FloorGrey, "floorGrey");
    // Sub-mesh index 0 of the floor is black, 1 white, 2 grey.
    auto floorMaterials = std::make_shared<Materials::MultiSub>(
        std::vector<std::uint32_t>{Ids::FloorBlack, Ids::FloorWhite, Ids::FloorGrey});
    // The list above names the three materials by id, and they have already been sent. The
    // combined material follows, and only then is it assigned to the floor.
    floorMaterials->id = Ids::FloorMaterials;
    SendNamedItem(remote, floorMaterials, 0, Ids::FloorMaterials, "floorMultiSub");
    remote.Accept(std::make_shared<SetAttributes>(Ids::Floor, true, false, Ids::FloorMaterials));
    remote.SetParent(Ids::Root, Ids::Floor);
    remote.SetName(Ids::Floor, "floorGrid");
    remote.SetTransform(Ids::Floor, FloorMatrix);

    std::shared_ptr<PolygonMesh> ball = CreatePreviewBallMesh();
    ball->id = Ids::Ball;
    remote.Accept(std::move(ball));
    // This overwrites whatever id the caller had given the material, and it must happen before
    // sending, because the name and the ball's assignment below use the fixed id. The pointer is
    // copied into the call, not moved, so the caller's object stays alive.
    material->id = PreviewMaterialID;
    SendNamedItem(remote, material, 0, PreviewMaterialID, "lambert5SG");
    remote.Accept(std::make_shared<SetAttributes>(Ids::Ball, true, false, PreviewMaterialID));
    remote.SetParent(Ids::Root, Ids::Ball);
    remote.SetName(Ids::Ball, "materialBall");
    remote.SetTransform(Ids::Ball, BallMatrix);

    // The camera is made active as the last step, once everything it will show has been handed
    // over.
    remote.SetActiveCamera(Ids::Camera);
}

} // namespace KorvaneRubyExtension
