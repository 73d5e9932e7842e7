#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace Vorel {

class SceneNode;

// Counts of the received nodes by kind, for the summary logged when a scene is committed.
class SceneStats {
public:
    void ClearStats();
    // Once for every node entered under a new id; a null node counts as other.
    void AddNode(const SceneNode* node);

    std::uint32_t lights = 0;
    std::uint32_t geometryNodes = 0;
    std::uint32_t cameras = 0;
    std::uint32_t materials = 0;
    std::uint32_t proceduralMaps = 0;
    std::uint32_t textureMaps = 0;
    std::uint32_t otherNodes = 0;
    std::vector<std::string> textureDescriptions;
};

// The "Scene Information:" block; flushes the stream.
std::ostream& operator<<(std::ostream& out, const SceneStats& stats);

} // namespace Vorel
