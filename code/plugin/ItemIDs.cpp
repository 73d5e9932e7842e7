#include "plugin/ItemIDs.h"

namespace KorvaneRubyExtension {

namespace {

constexpr std::uint32_t FirstItemID = 0x10000;

// Module functions run one at a time (PluginLock), so a plain counter serves.
std::uint32_t nextItemID = FirstItemID;
std::uint64_t restarts = 0;

} // namespace

std::uint32_t TakeNextItemID() {
    return nextItemID++;
}

void RestartItemIDs() {
    nextItemID = FirstItemID;
    ++restarts;
}

std::uint64_t ItemIDRestarts() {
    return restarts;
}

} // namespace KorvaneRubyExtension
