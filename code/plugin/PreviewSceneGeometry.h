#pragma once

#include <memory>

namespace Vorel::Interface {
class PolygonMesh;
}

namespace KorvaneRubyExtension {

// The two meshes of the material preview scene, generated from their fixed data; the caller
// sets their item ids.
//
// The floor lies in its local plane y = 0: a disc (a 68-gon of radius 1000 whose corners next to
// each axis are moved onto the black cross) carrying a square grid of black, grey and white
// quads. Sub-mesh 0 is black, 1 white, 2 grey. Texture coordinates are one per point, mapping the
// disc's square bounds onto [0, 1]^2, since the floor's materials carry no maps.
std::shared_ptr<Vorel::Interface::PolygonMesh> CreatePreviewFloorMesh();

// The ball: a sphere of radius 50 on a low pedestal, a surface of revolution about local z built
// from 27 rings of 33 points (the seam is not shared), one sub-mesh, texture coordinates on
// channel 1 and angle-weighted vertex normals.
std::shared_ptr<Vorel::Interface::PolygonMesh> CreatePreviewBallMesh();

} // namespace KorvaneRubyExtension
