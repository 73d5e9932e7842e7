#include "plugin/RubyAppPaths.h"

#include "core/AppPaths.h"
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

// The preview renderer's own cache applies only while a preview process exists, and the preview
// process is not part of this build: every caller gets the main instance's cache.
VALUE method_KorvaneGetTextureCachePath(VALUE, VALUE) {
    return RunModuleFunction("KorvaneGetTextureCachePath", [] {
        return ToRubyString(Vorel::AppPaths(L"").GetTextureCachePath());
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
