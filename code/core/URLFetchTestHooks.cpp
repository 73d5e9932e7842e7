/*
 * Defines the two hooks, null until a test stores a function.
 */
#include "core/URLFetchTestHooks.h"

namespace Vorel::URLFetchTestHooks {

std::atomic<void (*)(const std::atomic<bool>&)> beforeDownloadWaits{nullptr};
std::atomic<void (*)()> afterCancel{nullptr};

} // namespace Vorel::URLFetchTestHooks
