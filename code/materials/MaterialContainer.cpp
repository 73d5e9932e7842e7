#include "materials/MaterialContainer.h"

#include "core/Logstream.h"

#include <algorithm>
#include <sstream>

namespace Vorel {

namespace {

bool LeadsTo(const Material* start, const Material* a, const Material* b) {
    std::vector<const Material*> pending{start};
    std::vector<const Material*> seen;
    while (!pending.empty()) {
        const Material* next = pending.back();
        pending.pop_back();
        if (!next)
            continue;
        if (next == a || next == b)
            return true;
        if (std::find(seen.begin(), seen.end(), next) != seen.end())
            continue;
        seen.push_back(next);
        auto* container = dynamic_cast<MaterialContainer*>(const_cast<Material*>(next));
        if (container)
            for (const SceneNodeRef<Material>* ref : container->GetSubMaterialReferences())
                pending.push_back(ref->get());
    }
    return false;
}

} // namespace

void RefuseSubMaterialCycles(const Material& replaced, MaterialContainer& incoming) {
    const auto* self = dynamic_cast<const Material*>(&incoming);
    for (SceneNodeRef<Material>* ref : incoming.GetSubMaterialReferences()) {
        if (!ref->get() || !LeadsTo(ref->get(), &replaced, self))
            continue;
        std::ostringstream text;
        text << "Sub-material refused: " << *ref->get() << " would make " << replaced
             << " contain itself";
        Logstream::Out().TimeStamp(text.str());
        ref->reset(nullptr);
    }
}

SceneChangeInvalidation ReplaceByOtherMaterial(Material& replaced, SceneNode* other) {
    if (auto* container = dynamic_cast<MaterialContainer*>(other))
        RefuseSubMaterialCycles(replaced, *container);
    return replaced.ReplaceByOtherKind(other);
}

} // namespace Vorel

namespace Vorel {

void SwapReferences(SceneNodeRef<Material>& a, SceneNodeRef<Material>& b) {
    const SceneNodeRef<Material> keep(a.get());
    a.reset(b.get());
    b.reset(keep.get());
}

Material* FindMaterial(const SceneNodeMap& nodes, std::uint32_t id) {
    const auto it = nodes.find(id);
    return it != nodes.end() ? dynamic_cast<Material*>(it->second.get()) : nullptr;
}

} // namespace Vorel
