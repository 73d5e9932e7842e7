#pragma once

#include <ruby.h>

namespace KorvaneRubyExtension {

// The module functions that connect, disconnect and drive the exporter: camera, transforms,
// parents, resolution, commit, clearing, saving, and the connection's small services.
void DefineExporterFunctions(VALUE module);
// The module functions of meshes, groups, item ids and node deletion.
void DefineSceneFunctions(VALUE module);
// The module functions of render options, the input gamma, lights and the default material.
void DefineOptionFunctions(VALUE module);
// The module functions that send host materials with their maps, and double-sided materials.
void DefineMaterialFunctions(VALUE module);
// The module functions of the material preview renderer and its preview images.
void DefinePreviewFunctions(VALUE module);

} // namespace KorvaneRubyExtension
