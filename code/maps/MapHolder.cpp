#include "maps/MapHolder.h"

#include "core/Logstream.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace Vorel::MapHolderDetail {

void ThrowIndexOutOfRange() {
    throw std::out_of_range("array<>: index out of range");
}

bool Reaches(const ColourMap2D* map, const void* holder) {
    std::vector<const ColourMap2D*> pending;
    std::vector<const ColourMap2D*> seen;
    if (map)
        pending.push_back(map);
    while (!pending.empty()) {
        const ColourMap2D* next = pending.back();
        pending.pop_back();
        if (dynamic_cast<const void*>(next) == holder)
            return true;
        // A map reached along two paths is walked once.
        if (std::find(seen.begin(), seen.end(), next) != seen.end())
            continue;
        seen.push_back(next);
        if (const auto* slots = dynamic_cast<const MapHolder*>(next))
            for (unsigned i = 0; i < slots->NumberOfMaps(); ++i)
                if (const ColourMap2D* held = slots->GetMap(i).map)
                    pending.push_back(held);
    }
    return false;
}

void LogRefusedCycle(const MapHolder& holder, unsigned index, const ColourMap2D& map) {
    std::ostringstream text;
    text << "SetMap refused: ";
    if (const auto* node = dynamic_cast<const SceneNode*>(&holder))
        text << *node;
    else
        text << "a holder";
    text << " cannot hold " << map << " in slot " << index << ": that map holds it already";
    Logstream::Out().TimeStamp(text.str());
}

} // namespace Vorel::MapHolderDetail
