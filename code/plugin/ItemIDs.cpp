/*
 * Hands out item ids from one process-wide counter and remembers which id each host id was given,
 * so the two must restart together.
 */
#include "plugin/ItemIDs.h"

#include <unordered_map>

namespace KorvaneRubyExtension {

namespace {

constexpr std::uint32_t FirstItemID = 0x10000;

// Module functions run one at a time (PluginLock), so a plain counter serves.
std::uint32_t nextItemID = FirstItemID;
std::uint64_t restarts = 0;

std::unordered_map<std::uint32_t, std::uint32_t>& OwnItemIDs() {
    static std::unordered_map<std::uint32_t, std::uint32_t> ids;
    return ids;
}

} // namespace

std::uint32_t TakeNextItemID() {
    return nextItemID++;
}

void RestartItemIDs() {
    nextItemID = FirstItemID;
    ++restarts;
    // Entries kept here would name ids that the restarted counter is about to give to other items.
    OwnItemIDs().clear();
}

std::uint64_t ItemIDRestarts() {
    return restarts;
}

std::uint32_t OwnItemIDFor(std::uint32_t hostId) {
    if (hostId == 0)
        return 0;
    const auto [entry, isNew] = OwnItemIDs().try_emplace(hostId, 0);
    if (isNew)
        entry->second = TakeNextItemID();
    return entry->second;
}

} // namespace KorvaneRubyExtension
