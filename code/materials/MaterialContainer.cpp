#include "materials/MaterialContainer.h"

#include "core/Logstream.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace Vorel {

namespace {

bool LeadsTo(const Material* start, const Material* a, const Material* b) {
    std::vector<const Material*> pending{start};
    std::unordered_set<const Material*> seen;
    while (!pending.empty()) {
        const Material* next = pending.back();
        pending.pop_back();
        if (!next)
            continue;
        if (next == a || next == b)
            return true;
        if (!seen.insert(next).second)
            continue;
        auto* container = dynamic_cast<MaterialContainer*>(const_cast<Material*>(next));
        if (container)
            for (const SceneNodeRef<Material>* ref : container->GetSubMaterialReferences())
                pending.push_back(ref->get());
    }
    return false;
}

// Samples per hit in the scene as it would be with incoming's sub-materials (those kept) in
// replaced's place. Counts every material from its sub-materials, or, when trusting the stored
// counts, only incoming itself. A sub-material that leads back is counted as nothing here: the
// cycle check refuses it.
class SampleCounter {
public:
    // With incoming null, the scene as it is.
    SampleCounter(const Material* replaced, Material* incoming, const std::vector<bool>* kept,
                  bool trustStored)
        : replaced_(replaced), incoming_(incoming),
          incomingContainer_(dynamic_cast<MaterialContainer*>(incoming)), kept_(kept),
          trustStored_(trustStored) {}

    std::uint64_t Count(const Material* root) {
        struct Frame {
            const Material* key;
            MaterialContainer* container;
            std::vector<SceneNodeRef<Material>*> references;
            std::size_t next = 0;
            std::uint64_t total = 0;
        };
        std::vector<Frame> stack;
        std::uint64_t result = 0;
        auto enter = [&](const Material* material) {
            if (!material)
                return std::optional<std::uint64_t>(0);
            const Material* key = Key(material);
            MaterialContainer* container = ContainerOf(material);
            if (!container)
                return std::optional<std::uint64_t>(1);
            if (trustStored_ && container != incomingContainer_)
                return std::optional<std::uint64_t>(container->GetSamplesPerHit());
            if (const auto it = counts_.find(key); it != counts_.end())
                return std::optional<std::uint64_t>(it->second);
            if (!open_.insert(key).second)
                return std::optional<std::uint64_t>(0);
            stack.push_back({key, container, container->GetSubMaterialReferences()});
            return std::optional<std::uint64_t>();
        };
        auto add = [&](Frame& frame, std::uint64_t count) {
            frame.total = frame.container->SamplesEverySubMaterial()
                              ? frame.total + count
                              : std::max(frame.total, count);
            // Past the limit the exact figure no longer matters; this keeps sums from overflowing.
            frame.total = std::min(frame.total, MaxSamplesPerHit + 1);
        };
        if (const auto count = enter(root))
            return *count;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.references.size()) {
                const std::uint64_t count = std::min(1 + frame.total, MaxSamplesPerHit + 1);
                counts_[frame.key] = count;
                open_.erase(frame.key);
                stack.pop_back();
                if (stack.empty())
                    result = count;
                else
                    add(stack.back(), count);
                continue;
            }
            const std::size_t index = frame.next++;
            if (incoming_ && frame.container == incomingContainer_ && !(*kept_)[index])
                continue;
            if (const auto count = enter(frame.references[index]->get()))
                add(stack.back(), *count);
        }
        return result;
    }

    const std::unordered_map<const Material*, std::uint64_t>& Counts() const { return counts_; }

private:
    // incoming stands in replaced's place, under one key.
    const Material* Key(const Material* material) const {
        return incoming_ && material == incoming_ && replaced_ ? replaced_ : material;
    }
    MaterialContainer* ContainerOf(const Material* material) const {
        if (incoming_ && (material == replaced_ || material == incoming_))
            return incomingContainer_;
        return dynamic_cast<MaterialContainer*>(const_cast<Material*>(material));
    }

    const Material* replaced_;
    Material* incoming_;
    MaterialContainer* incomingContainer_;
    const std::vector<bool>* kept_;
    bool trustStored_;
    std::unordered_map<const Material*, std::uint64_t> counts_;
    std::unordered_set<const Material*> open_;
};

// The largest count among incoming and every material of nodes, with incoming in place.
std::uint64_t MostSamples(const SceneNodeMap& nodes, const Material* replaced, Material& incoming,
                          const std::vector<bool>& kept, const Material** worst) {
    SampleCounter counter(replaced, &incoming, &kept, false);
    *worst = &incoming;
    std::uint64_t most = counter.Count(&incoming);
    for (const auto& [id, node] : nodes)
        if (const auto* material = dynamic_cast<const Material*>(node.get()))
            if (const std::uint64_t count = counter.Count(material); count > most) {
                most = count;
                *worst = material == replaced ? &incoming : material;
            }
    return most;
}

} // namespace

bool RefuseSubMaterialWork(const SceneNodeMap& nodes, const Material* replaced,
                           Material& incoming) {
    auto* container = dynamic_cast<MaterialContainer*>(&incoming);
    const std::vector<SceneNodeRef<Material>*> references =
        container ? container->GetSubMaterialReferences() : std::vector<SceneNodeRef<Material>*>();
    std::vector<bool> kept(references.size(), true);
    const auto* replacedContainer = dynamic_cast<const MaterialContainer*>(replaced);
    const std::uint64_t before = replacedContainer ? replacedContainer->GetSamplesPerHit() : 1;
    // The sub-materials' stored counts give incoming's own at once; the materials above replaced
    // need a recount only when that differs from replaced's.
    const std::uint64_t own = SampleCounter(replaced, &incoming, &kept, true).Count(&incoming);
    const bool othersChange = replaced && own != before;
    const Material* worst = &incoming;
    auto tooMuch = [&] {
        if (othersChange)
            return MostSamples(nodes, replaced, incoming, kept, &worst) > MaxSamplesPerHit;
        worst = &incoming;
        return SampleCounter(replaced, &incoming, &kept, true).Count(&incoming) > MaxSamplesPerHit;
    };
    if (tooMuch()) {
        // In order, each sub-material is kept unless it takes some hit past the limit.
        std::fill(kept.begin(), kept.end(), false);
        std::ostringstream refused;
        const Material* overloaded = nullptr;
        for (std::size_t i = 0; i < references.size(); ++i) {
            if (!references[i]->get())
                continue;
            kept[i] = true;
            if (!tooMuch())
                continue;
            kept[i] = false;
            refused << (overloaded ? ", " : "") << *references[i]->get();
            if (!overloaded)
                overloaded = worst;
            references[i]->reset(nullptr);
        }
        std::ostringstream text;
        text << "Sub-material refused: " << incoming << " cannot hold " << refused.str()
             << ": one hit of " << *overloaded << " would make more than " << MaxSamplesPerHit
             << " material samples";
        Logstream::Out().TimeStamp(text.str());
    }
    if (container)
        container->SetSamplesPerHit(
            std::uint32_t(SampleCounter(replaced, &incoming, &kept, true).Count(&incoming)));
    return othersChange;
}

void RecountSamplesPerHit(const SceneNodeMap& nodes) {
    SampleCounter counter(nullptr, nullptr, nullptr, false);
    for (const auto& [id, node] : nodes)
        if (auto* container = dynamic_cast<MaterialContainer*>(node.get()))
            container->SetSamplesPerHit(
                std::uint32_t(counter.Count(dynamic_cast<const Material*>(node.get()))));
}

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
