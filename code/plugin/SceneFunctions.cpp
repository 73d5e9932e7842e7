/*
 * Lets a script build a scene piece by piece and passes it to the renderer through the one
 * exporter. A mesh is first registered under its id, then filled triangle by triangle, and leaves
 * only when it is finished or duplicated. The registry keeps a mesh after sending, so it can go
 * out again under other ids until it is removed or cleared. Removing a group or mesh changes only
 * this registry, whereas KorvaneDeleteNode sends a command to the renderer.
 */
#include "plugin/ExporterFunctions.h"

#include "interface/Group.h"
#include "interface/commands/SceneCommands.h"
#include "plugin/ItemIDs.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyConversions.h"
#include "plugin/RubyExporterTemplate.h"
#include "plugin/SceneMesh.h"
#include "plugin/SendErrors.h"

#include <map>
#include <memory>

namespace KorvaneRubyExtension {

namespace {

struct SceneGroup {
    std::uint32_t id;
};

// What the script has announced: groups (a registry only) and the meshes being built or kept
// for sending again. It lives as long as the module and is not emptied by a new connection.
struct SceneGraph {
    std::map<std::uint32_t, std::shared_ptr<SceneGroup>> groups;
    std::map<std::uint32_t, std::shared_ptr<SceneMesh>> meshes;
};

SceneGraph& GetSceneGraph() {
    static SceneGraph graph;
    return graph;
}

RubyExporter& Exporter() {
    return *DO4RE::gRubyExporter;
}

// Null for an unknown id. The pointer is returned by value, so the caller's mesh stays alive even
// if a to_a that runs while a triangle is read removes the entry from the map.
std::shared_ptr<SceneMesh> FindMesh(std::uint32_t id) {
    const auto& meshes = GetSceneGraph().meshes;
    const auto found = meshes.find(id);
    return found == meshes.end() ? nullptr : found->second;
}

VALUE method_KorvaneAddGroup(VALUE, VALUE id, VALUE cameraAligned) {
    return RunModuleFunction("KorvaneAddGroup", [id, cameraAligned] {
        const std::uint32_t groupId = UnsignedRule(id);
        // Registered before the send, so the entry remains when the send fails; a repeated id
        // replaces the earlier entry.
        GetSceneGraph().groups[groupId] = std::make_shared<SceneGroup>(SceneGroup{groupId});
        auto group = std::make_shared<Vorel::Interface::Group>();
        group->id = groupId;
        // Only true itself counts: another truthy value, such as 1, gives false.
        group->cameraAligned = cameraAligned == Qtrue;
        SendOrRaise("Connection lost", [&] { Exporter().SendCommand(group); });
        return Qnil;
    });
}

// An id with no entry is ignored: the graph stays as it is.
VALUE method_KorvaneRemoveGroup(VALUE, VALUE id) {
    return RunModuleFunction("KorvaneRemoveGroup", [id] {
        GetSceneGraph().groups.erase(UnsignedRule(id));
        return Qnil;
    });
}

VALUE method_KorvaneAddPolygonMesh(VALUE, VALUE id) {
    return RunModuleFunction("KorvaneAddPolygonMesh", [id] {
        const std::uint32_t meshId = UnsignedRule(id);
        // An id already in use starts again with an empty mesh.
        GetSceneGraph().meshes[meshId] = std::make_shared<SceneMesh>(meshId);
        return Qnil;
    });
}

VALUE method_KorvaneAddTriangleToMesh(VALUE, VALUE id, VALUE triangle) {
    return RunModuleFunction("KorvaneAddTriangleToMesh", [id, triangle] {
        const std::shared_ptr<SceneMesh> mesh = FindMesh(UnsignedRule(id));
        if (!mesh)
            throw RubyError("RuntimeError", "AddTriangleToMeshError: No such mesh");
        // The triangle is read completely before it is stored, so one that raises leaves the mesh
        // as it was.
        mesh->AddTriangle(triangle);
        return Qnil;
    });
}

VALUE method_KorvaneFinishPolygonMesh(VALUE, VALUE id) {
    return RunModuleFunction("KorvaneFinishPolygonMesh", [id] {
        const std::shared_ptr<SceneMesh> mesh = FindMesh(UnsignedRule(id));
        if (!mesh)
            throw RubyError("RuntimeError", "FinishPolygonMeshError: No such mesh");
        // The first send expands the triangles and later sends reuse that expansion, so every
        // triangle must be added before it.
        SendOrRaise("Connection lost", [&] { mesh->FinishAndSend(Exporter()); });
        return Qnil;
    });
}

// The new id first, then the mesh to send again under it; an unknown mesh is no error.
VALUE method_KorvaneDuplicatePolygonMesh(VALUE, VALUE newId, VALUE meshId) {
    return RunModuleFunction("KorvaneDuplicatePolygonMesh", [newId, meshId] {
        const std::uint32_t targetId = UnsignedRule(newId);
        const std::shared_ptr<SceneMesh> mesh = FindMesh(UnsignedRule(meshId));
        // No entry is made for targetId: after mesh 4 goes out as 9, FindMesh(9) still gives null
        // unless 9 was registered itself.
        if (mesh)
            SendOrRaise("Connection lost", [&] { mesh->SendAs(targetId, Exporter()); });
        return Qnil;
    });
}

VALUE method_KorvaneRemovePolygonMesh(VALUE, VALUE id) {
    return RunModuleFunction("KorvaneRemovePolygonMesh", [id] {
        GetSceneGraph().meshes.erase(UnsignedRule(id));
        return Qnil;
    });
}

VALUE method_KorvaneClearPolygonMeshes(VALUE) {
    return RunModuleFunction("KorvaneClearPolygonMeshes", [] {
        // Afterwards the old ids are unknown: finishing one raises, while duplicating one does
        // nothing.
        GetSceneGraph().meshes.clear();
        return Qnil;
    });
}

VALUE method_KorvaneDeleteNode(VALUE, VALUE id) {
    return RunModuleFunction("KorvaneDeleteNode", [id] {
        auto command = std::make_shared<Vorel::Interface::DeleteNode>();
        command->nodeId = Utilities::KVItemIDToVorelItemID(id);
        SendOrRaise("Delete node error", [&] { Exporter().SendCommand(command); });
        return Qnil;
    });
}

VALUE method_KorvaneGetNextItemID(VALUE) {
    return RunModuleFunction("KorvaneGetNextItemID", [] {
        // SceneMesh takes its multi-sub ids from the same counter, so two calls here can differ by
        // more than one when a mesh is sent between them.
        const std::uint32_t id = TakeNextItemID();
        return Protect([id] { return UINT2NUM(id); });
    });
}

} // namespace

// The last number is the argument count that Ruby enforces. It must equal the C function's
// parameters after self, as 2 does for id and cameraAligned, or the function would be called with
// the wrong signature.
void DefineSceneFunctions(VALUE m) {
    rb_define_method(m, "KorvaneAddGroup", method_KorvaneAddGroup, 2);
    rb_define_method(m, "KorvaneRemoveGroup", method_KorvaneRemoveGroup, 1);
    rb_define_method(m, "KorvaneAddPolygonMesh", method_KorvaneAddPolygonMesh, 1);
    rb_define_method(m, "KorvaneDuplicatePolygonMesh", method_KorvaneDuplicatePolygonMesh, 2);
    rb_define_method(m, "KorvaneAddTriangleToMesh", method_KorvaneAddTriangleToMesh, 2);
    rb_define_method(m, "KorvaneFinishPolygonMesh", method_KorvaneFinishPolygonMesh, 1);
    rb_define_method(m, "KorvaneRemovePolygonMesh", method_KorvaneRemovePolygonMesh, 1);
    rb_define_method(m, "KorvaneClearPolygonMeshes", method_KorvaneClearPolygonMeshes, 0);
    rb_define_method(m, "KorvaneDeleteNode", method_KorvaneDeleteNode, 1);
    rb_define_method(m, "KorvaneGetNextItemID", method_KorvaneGetNextItemID, 0);
}

} // namespace KorvaneRubyExtension
