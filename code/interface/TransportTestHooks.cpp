/*
 * Defines the test hooks, each starting null, the state in which Run makes no call.
 */
#include "interface/TransportTestHooks.h"

namespace Vorel::TransportTestHooks {

std::atomic<void (*)()> afterCancelWakesReader{nullptr};
std::atomic<void (*)()> afterCancelWakesWriter{nullptr};
std::atomic<void (*)()> beforeReaderWaits{nullptr};
std::atomic<void (*)()> afterStaleSocketProbe{nullptr};

} // namespace Vorel::TransportTestHooks
