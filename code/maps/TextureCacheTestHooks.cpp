/*
 * Defines the one hook, null until a test stores a function.
 */
#include "maps/TextureCacheTestHooks.h"

namespace Vorel::TextureCacheTestHooks {

std::atomic<void (*)()> afterHeaderWritten{nullptr};

} // namespace Vorel::TextureCacheTestHooks
