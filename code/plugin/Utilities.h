#pragma once

#include <string>

namespace Utilities {

// The installation folder: the first system data folder followed by "/Korvane". The error-class
// script and the preview's pictures lie below it.
std::wstring GetInstallationPath();

std::string GetBuildVersion();

} // namespace Utilities
