#pragma once

#include <cstdint>
#include <memory>

namespace Vorel {
class VorelInterface;
namespace Interface::Materials {
class Orn;
}
} // namespace Vorel

namespace KorvaneRubyExtension {

// The preview scene's fixed item ids; the previewed material's is PreviewMaterialID
// (TextureCommands.h), and its maps take 0xFFF6 to 0xFFFF.
namespace PreviewSceneIDs {
constexpr std::uint32_t Root = 0x10000;
constexpr std::uint32_t Camera = 0x10001;
constexpr std::uint32_t EmptyGroup = 0x10002;
constexpr std::uint32_t Sky = 0x10003;
constexpr std::uint32_t Sun = 0x10004;
constexpr std::uint32_t Floor = 0x10005;
constexpr std::uint32_t FloorMaterials = 0x10006;
constexpr std::uint32_t FloorBlack = 0x10007;
constexpr std::uint32_t FloorWhite = 0x10008;
constexpr std::uint32_t FloorGrey = 0x10009;
constexpr std::uint32_t Ball = 0x1000A;
} // namespace PreviewSceneIDs

// Hands the material preview scene to the sink, 47 objects one by one: image and trace options,
// the background, the camera, a sky light and a sun, the patterned floor with its three
// materials, and the ball wearing the material, which leaves with the id PreviewMaterialID
// (changed in place). Flushes nothing. The ray depth and the two sample counts become the trace
// options' first values; skyLightSamples the sky light's sample count. The sink's exceptions pass
// on; the objects already accepted stay accepted.
void ExportMaterialBallScene(Vorel::VorelInterface& remote,
                             std::shared_ptr<Vorel::Interface::Materials::Orn> material,
                             std::int32_t rayDepth, float minSamples, float maxSamples,
                             std::int32_t skyLightSamples);

} // namespace KorvaneRubyExtension
