#pragma once

#include <string>

namespace Vorel {

// Permission bits through the C library; a failure is ignored, as the callers want no report.
void ChMod(const std::string& path, unsigned int mode);

// Removes the instance's texture cache and the replacement-image cache, logging each result.
void ClearCache(const std::wstring& instanceName);

// Removes files and folders directly in the instance's texture cache that were last modified
// more than OutdatedCacheSeconds ago. Never throws for the file system: the window calls it at
// start-up, so problems are logged instead.
void ClearOutdatedCache(const std::wstring& instanceName);

constexpr long OutdatedCacheSeconds = 15 * 24 * 60 * 60;

} // namespace Vorel
