/*
 * Sorts each node into one kind counter by its dynamic type and prints the totals as a text block.
 * Counts add up across AddNode calls until ClearStats, so a summary covers what was added since
 * then.
 */
#include "scene/SceneStats.h"

#include "scene/Camera.h"
#include "scene/GeometryNode.h"
#include "scene/LightNode.h"
#include "scene/MapNode.h"
#include "scene/Material.h"

#include <ostream>

namespace Vorel {

// Assigning a fresh object also covers fields added later, provided they have initialisers.
void SceneStats::ClearStats() {
    *this = SceneStats();
}

void SceneStats::AddNode(const SceneNode* node) {
    // The first matching cast wins. Casting a null pointer gives null, so a null node reaches the
    // last branch without being dereferenced.
    if (dynamic_cast<const LightNode*>(node)) {
        ++lights;
    } else if (dynamic_cast<const Camera*>(node)) {
        ++cameras;
    } else if (dynamic_cast<const GeometryNode*>(node)) {
        ++geometryNodes;
    } else if (dynamic_cast<const Material*>(node)) {
        ++materials;
    } else if (const auto* map = dynamic_cast<const MapNode*>(node)) {
        if (!map->IsTextureMap()) {
            ++proceduralMaps;
            return;
        }
        ++textureMaps;
        // A 2048 by 1024 HDR map gives "HDR: 2048x1024"; one entry per counted texture keeps the
        // list in step with textureMaps.
        textureDescriptions.push_back((map->IsHDR() ? "HDR: " : "LDR: ") +
                                      std::to_string(map->GetWidth()) + "x" +
                                      std::to_string(map->GetHeight()));
    } else {
        ++otherNodes;
    }
}

std::ostream& operator<<(std::ostream& out, const SceneStats& stats) {
    out << '\n'
        << "Scene Information:\n"
        << "==================\n"
        << "Meshes: " << stats.geometryNodes << '\n'
        << "Lights: " << stats.lights << '\n'
        << "Cameras: " << stats.cameras << '\n'
        << "Materials: " << stats.materials << '\n'
        << "Total Maps: " << stats.textureMaps + stats.proceduralMaps << '\n'
        << "Procedural Maps: " << stats.proceduralMaps << '\n'
        << "Texture Maps: " << stats.textureMaps << '\n';
    for (std::size_t i = 0; i < stats.textureDescriptions.size(); ++i)
        out << "    (" << i + 1 << ") " << stats.textureDescriptions[i] << '\n';
    out << "Other Nodes: " << stats.otherNodes << '\n' << std::endl;
    return out;
}

} // namespace Vorel
