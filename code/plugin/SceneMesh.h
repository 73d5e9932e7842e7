#pragma once

#include "plugin/RubyExporterTemplate.h"

#include <ruby.h>

#include <cstdint>
#include <memory>

namespace KorvaneRubyExtension {

// A mesh a script builds triangle by triangle. The first send expands the triangles into the
// protocol mesh (no vertex shared between triangles, one sub-mesh per material in ascending id
// order) and keeps it: later sends repeat that mesh, also when triangles were added since. The
// first send that gets through also sends the mesh's MultiSub; later ones reuse its id until a
// cleared scene restarts the item ids.
class SceneMesh {
public:
    explicit SceneMesh(std::uint32_t id);

    // Reads @points, @normals, @uvs, @back_uvs (Arrays of at least three entries, each giving
    // at least three numbers by to_a), @frontScaleUVW, @backScaleUVW (nil or to_a of three
    // numbers) and @doubleMatItemID. A shorter array raises ArgumentError; a value of the
    // wrong type raises the interpreter's own error; the triangle is then not added.
    void AddTriangle(VALUE triangle);
    void FinishAndSend(RubyExporter& exporter);
    void SendAs(std::uint32_t id, RubyExporter& exporter);

    class SceneMeshInternals;

private:
    std::shared_ptr<SceneMeshInternals> internals_;
};

} // namespace KorvaneRubyExtension
