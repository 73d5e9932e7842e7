#include "plugin/ItemIDs.h"

namespace KorvaneRubyExtension {

namespace {

constexpr std::uint32_t FirstItemID = 0x10000;

// Module functions run one at a time (PluginLock), so a plain counter serves.
std::uint32_t nextItemID = FirstItemID;

} // namespace

std::uint32_t TakeNextItemID() {
    return nextItemID++;
}

void RestartItemIDs() {
    nextItemID = FirstItemID;
}

} // namespace KorvaneRubyExtension
