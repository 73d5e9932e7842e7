/*
 * Turns three script calls into material commands for the exporter held in a global pointer. Each
 * call runs inside RunModuleFunction, converts its Ruby arguments to C++ values and then sends
 * within SendOrRaise under its own error text. The order of the sends for a full material and for
 * a simple texture material lives in the templates of MaterialSenders.h; the double-sided material
 * is a single command built here.
 */
#include "plugin/ExporterFunctions.h"

#include "core/StringConversion.h"
#include "interface/Materials.h"
#include "plugin/MaterialInstanceParameters.h"
#include "plugin/MaterialSenders.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyConversions.h"
#include "plugin/RubyExporterTemplate.h"
#include "plugin/RubyValues.h"
#include "plugin/SendErrors.h"

#include <memory>

namespace KorvaneRubyExtension {

namespace {

// The global must point at an exporter before one of these functions sends. It is looked up at
// each call, so a replaced exporter is picked up.
RubyExporter& Exporter() {
    return *DO4RE::gRubyExporter;
}

// Everything is read before the first send, so a wrongly typed value sends nothing.
VALUE method_KorvaneSendOrnProMaterial(VALUE, VALUE instance, VALUE material) {
    return RunModuleFunction("KorvaneSendMaterialInstance", [instance, material] {
        const auto parameters =
            Utilities::Material_Utilities::Get_Material_Instance_Parameters(instance, material);
        SendOrRaise("Send OrnPro material error",
                    [&] { SendMaterialInstance(Exporter(), parameters); });
        return Qnil;
    });
}

VALUE method_CreateSimpleTextureMaterial(VALUE, VALUE path) {
    return RunModuleFunction("CreateSimpleTextureMaterial", [path] {
        const std::wstring fileName = Vorel::ToWideStringFromUTF8String(PathFromRuby(path));
        // Filled in by the send below, which draws the id itself; the script needs it back to
        // refer to the material.
        std::uint32_t materialId = 0;
        SendOrRaise("CreateSimpleTextureMaterial error",
                    [&] { materialId = SendSimpleTextureMaterial(Exporter(), fileName); });
        return Protect([materialId] { return UINT2NUM(materialId); });
    });
}

// The two materials are not checked: the script sends them under those ids first.
VALUE method_KorvaneSendDoubleSidedMaterial(VALUE, VALUE object) {
    return RunModuleFunction("KorvaneSendDoubleSidedMaterial", [object] {
        // The three values are fetched first and converted afterwards, front, back, then own id,
        // so of several bad ids the front one is met first.
        const VALUE itemId = InstanceVariable(object, "@itemID");
        const VALUE frontId = InstanceVariable(object, "@frontMatItemID");
        const VALUE backId = InstanceVariable(object, "@backMatItemID");
        auto material = std::make_shared<Vorel::Interface::Materials::DoubleSided>();
        material->frontMaterialId = Utilities::KVItemIDToVorelItemID(frontId);
        material->backMaterialId = Utilities::KVItemIDToVorelItemID(backId);
        material->id = Utilities::KVItemIDToVorelItemID(itemId);
        material->useFrontMaterial = true;
        material->useBackMaterial = true;
        SendOrRaise("Send double sided material error", [&] { Exporter().SendCommand(material); });
        return Qnil;
    });
}

} // namespace

void DefineMaterialFunctions(VALUE m) {
    // The Ruby name differs from the C++ one here. The count leaves out self, so 2 matches a
    // function taking three VALUEs.
    rb_define_method(m, "KorvaneSendMaterialInstance", method_KorvaneSendOrnProMaterial, 2);
    rb_define_method(m, "KorvaneSendDoubleSidedMaterial", method_KorvaneSendDoubleSidedMaterial, 1);
    // Defined on the module itself, so scripts call it as a module method, unlike the two above.
    rb_define_singleton_method(m, "CreateSimpleTextureMaterial", method_CreateSimpleTextureMaterial,
                               1);
}

} // namespace KorvaneRubyExtension
