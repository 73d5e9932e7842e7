#include "plugin/RubyAppPaths.h"

#include "core/AppPaths.h"
#include "plugin/PersistentProcess.h"
#include "plugin/RubyBoundary.h"
#include "plugin/RubyValues.h"

namespace DO4RE {

void InitialiseRubyAppPaths(VALUE module) {
    using namespace KorvaneRubyExtension;
    rb_define_method(module, "KorvaneGetTextureCachePath", method_KorvaneGetTextureCachePath, 1);
    rb_define_method(module, "KorvaneGetLocalProductPath", method_KorvaneGetLocalProductPath, 0);
    rb_define_method(module, "KorvaneGetReplaceMeCachePath", method_KorvaneGetReplaceMeCachePath,
                     0);
}

} // namespace DO4RE

namespace KorvaneRubyExtension {

// A plain object (not nil, a boolean, a number, a string or another built-in type) asks for the
// preview renderer's cache while a preview renderer exists; anything else for the main one.
VALUE method_KorvaneGetTextureCachePath(VALUE, VALUE owner) {
    return RunModuleFunction("KorvaneGetTextureCachePath", [owner] {
        std::wstring instanceName;
        const std::shared_ptr<DO4RE::PersistentProcess> process = DO4RE::gMaterialBallProcess;
        if (RB_TYPE_P(owner, T_OBJECT) && process)
            instanceName = process->InstanceName();
        return ToRubyString(Vorel::AppPaths(instanceName).GetTextureCachePath());
    });
}

VALUE method_KorvaneGetLocalProductPath(VALUE) {
    return RunModuleFunction("KorvaneGetLocalProductPath",
                             [] { return ToRubyString(Vorel::AppPaths::GetLocalProductPath()); });
}

VALUE method_KorvaneGetReplaceMeCachePath(VALUE) {
    return RunModuleFunction("KorvaneGetReplaceMeCachePath",
                             [] { return ToRubyString(Vorel::AppPaths::GetReplaceMeCache()); });
}

} // namespace KorvaneRubyExtension
