// The extension's entry point: the module, its error classes and its whole table of functions.
// This is the only symbol the module exports.

#include "core/StringConversion.h"
#include "plugin/ExporterFunctions.h"
#include "plugin/PluginExit.h"
#include "plugin/PresetFunctions.h"
#include "plugin/RubyAppPaths.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyMD5.h"
#include "plugin/RubyProductInfo.h"
#include "plugin/RubySaveFileFromURL.h"
#include "plugin/Utilities.h"

#include <ruby.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace KorvaneRubyExtension {

namespace {

// Loads the script that defines the KV exception classes. The module stays empty when it fails.
// The data folder comes from XDG_DATA_DIRS, which a build must name: a missing script says so.
SettledResult RequireErrorClasses() noexcept {
    try {
        const std::string path = Vorel::ToUTF8String(Utilities::GetInstallationPath()) +
                                 "/Plugins/Korvane/KVErrorClasses.rb";
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            throw RubyError("LoadError",
                            "cannot load such file -- " + path +
                                " (the extension reads its data from Korvane/ in the first folder "
                                "of XDG_DATA_DIRS, /usr/local/share when unset: run with "
                                "XDG_DATA_DIRS=<build>/share, e.g. build/release/share, or copy "
                                "<build>/share/Korvane there)");
        Protect([&path] { rb_require(path.c_str()); });
        return SettledResult();
    } catch (...) {
        return Detail::SettleFailure("Init_KorvaneRubyExtension", std::current_exception());
    }
}

void EndProcedure(VALUE) {
    RunExitSteps();
}

// Kinds and arities are part of the scripts' interface: M = module function (an instance method
// of the module), S = singleton.
void DefineFunctions(VALUE m) {
    rb_define_method(m, "KorvaneSendLightingPresets", method_KorvaneSendLightingPresets, 1);
    rb_define_singleton_method(m, "KorvaneGetInstallationPath", method_KorvaneGetInstallationPath,
                               0);
    rb_define_method(m, "KorvaneGetBuildVersion", method_KorvaneGetBuildVersion, 0);
}

} // namespace

} // namespace KorvaneRubyExtension

extern "C" __attribute__((visibility("default"))) void Init_KorvaneRubyExtension() {
    using namespace KorvaneRubyExtension;
    const VALUE module = rb_define_module("KorvaneRubyExtension");
    ReturnToRubyOrRaise(RequireErrorClasses());
    DefineFunctions(module);
    DefineExporterFunctions(module);
    DefineSceneFunctions(module);
    DefineOptionFunctions(module);
    DefineMaterialFunctions(module);
    DefinePreviewFunctions(module);
    DO4RE::InitialiseRubyAppPaths(module);
    DO4RE::InitialiseSaveFileFromURL(module);
    DO4RE::InitialiseRubyMD5(module);
    rb_set_end_proc(&EndProcedure, Qnil);
}
