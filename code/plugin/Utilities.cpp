/*
 * Looks up the installation folder through AppPaths and supplies a constant build number.
 */
#include "plugin/Utilities.h"

#include "core/AppPaths.h"

namespace Utilities {

std::wstring GetInstallationPath() {
    return Vorel::AppPaths::GetInstalledPath(L"KorvaneSU");
}

std::string GetBuildVersion() {
    return "45278";
}

} // namespace Utilities
