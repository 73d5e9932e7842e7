/*
 * Answers two script queries, where the product is installed and which build it is, by turning
 * what Utilities returns into a Ruby String inside RunModuleFunction.
 */
#include "plugin/RubyProductInfo.h"

#include "plugin/RubyBoundary.h"
#include "plugin/RubyValues.h"
#include "plugin/Utilities.h"

namespace KorvaneRubyExtension {

VALUE method_KorvaneGetInstallationPath(VALUE) {
    return RunModuleFunction("KorvaneGetInstallationPath",
                             [] { return ToRubyString(Utilities::GetInstallationPath()); });
}

VALUE method_KorvaneGetBuildVersion(VALUE) {
    return RunModuleFunction("KorvaneGetBuildVersion",
                             [] { return ToRubyString(Utilities::GetBuildVersion()); });
}

} // namespace KorvaneRubyExtension
