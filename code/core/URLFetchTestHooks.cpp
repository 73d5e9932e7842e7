#include "core/URLFetchTestHooks.h"

namespace Vorel::URLFetchTestHooks {

std::atomic<void (*)(const std::atomic<bool>&)> beforeDownloadWaits{nullptr};

} // namespace Vorel::URLFetchTestHooks
