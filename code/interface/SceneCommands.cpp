/*
 * Builds scene commands as plain records of their arguments; nodes, cameras, materials and maps
 * are named by 32-bit ids, which are stored without a check.
 */
#include "interface/commands/SceneCommands.h"

#include <utility>

namespace Vorel::Interface {

// Parent comes before child, and both have the same type, so swapped arguments still compile.
SetParent::SetParent(std::uint32_t parent, std::uint32_t child)
    : parentId(parent), childId(child) {}

SetName::SetName(std::uint32_t node, std::string nodeName)
    : nodeId(node), name(std::move(nodeName)) {}

SetTransform::SetTransform(std::uint32_t node, const Matrix& localTransform)
    : nodeId(node), transform(localTransform) {}

SetAttributes::SetAttributes(std::uint32_t node, bool isTwoSided, bool isHidden,
                             std::uint32_t material)
    : nodeId(node), twoSided(isTwoSided), hidden(isHidden), materialId(material) {}

SetActiveCamera::SetActiveCamera(std::uint32_t camera) : cameraId(camera) {}

// mapId is stored whatever useMap says, so switching the map off does not clear the id.
GlobalBackgroundAttributes::GlobalBackgroundAttributes(const Colour& colour, float multiplier,
                                                       bool useMap, std::uint32_t mapId)
    : backgroundColour(colour), backgroundMultiplier(multiplier), useBackgroundMap(useMap),
      backgroundMapId(mapId) {}

} // namespace Vorel::Interface
