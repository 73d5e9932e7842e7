#include "materials/MaterialContainer.h"

#include "core/Logstream.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace Vorel {

namespace {

std::uint64_t AddSamples(const MaterialContainer& container, std::uint64_t total,
                         std::uint64_t count) {
    total = container.SamplesEverySubMaterial() ? total + count : std::max(total, count);
    // Past the limit the exact figure no longer matters; this keeps sums from overflowing.
    return std::min(total, MaxSamplesPerHit + 1);
}

// The count of container from the stored counts of its sub-materials.
std::uint64_t CountFromSubMaterials(const MaterialContainer& container,
                                    const std::vector<SceneNodeRef<Material>*>& references) {
    std::uint64_t total = 0;
    for (const SceneNodeRef<Material>* ref : references) {
        if (!ref->get())
            continue;
        const auto* held = dynamic_cast<const MaterialContainer*>(ref->get());
        total = AddSamples(container, total, held ? held->GetSamplesPerHit() : 1);
    }
    return std::min(1 + total, MaxSamplesPerHit + 1);
}

struct MaterialChainLinks {
    static MaterialContainer* HolderThrough(const detail::update_callback<SceneNode>* owner) {
        const auto* sub = dynamic_cast<const MaterialContainer::SubMaterialOwner*>(owner);
        return sub ? &sub->GetContainer() : nullptr;
    }
    static ChainMemo<MaterialContainer>& Memo(MaterialContainer& container) {
        return container.GetLinkMemo();
    }
    static const SceneNode& AsSceneNode(const MaterialContainer& container) {
        return dynamic_cast<const Material&>(container);
    }
    static std::vector<SceneNodeRef<Material>*> HeldBy(MaterialContainer& container) {
        return container.GetSubMaterialReferences();
    }
    template <class Visit>
    static void ForEachHeld(const std::vector<SceneNodeRef<Material>*>& references, Visit visit) {
        for (const SceneNodeRef<Material>* ref : references)
            if (auto* held = dynamic_cast<MaterialContainer*>(ref->get()))
                visit(held);
    }
    static void Recount(MaterialContainer& container,
                        const std::vector<SceneNodeRef<Material>*>& references) {
        container.SetSamplesPerHit(std::uint32_t(CountFromSubMaterials(container, references)));
    }
};

using Chains = ChainBookkeeping<MaterialContainer, MaterialChainLinks>;

bool HasHolder(const Material& material) {
    bool isSole = true;
    return Chains::SoleHolder(material, isSole) || !isSole;
}

// Before material is taken by incoming: a container that nobody held may hold stale counts,
// which are closed upwards only to the top of their chain; once held it is no top.
void ResolveStaleBelow(const Material* material) {
    const auto* container = dynamic_cast<const MaterialContainer*>(material);
    if (!container)
        return;
    container->GetSamplesPerHit();
    for (const SceneNodeRef<Material>* ref :
         const_cast<MaterialContainer*>(container)->GetSubMaterialReferences())
        if (const auto* held = dynamic_cast<const MaterialContainer*>(ref->get()))
            held->GetSamplesPerHit();
}

Material* AsMaterial(MaterialContainer* container) {
    return dynamic_cast<Material*>(container);
}

// The top of the chain of containers above replaced, each holding the one below through one
// reference and sampling every sub-material, so that each grows by what replaced grows; replaced
// itself when nobody holds it. Null where the holders branch, a holder picks one sub-material,
// the chain meets incoming (a cycle) or its top is no item of nodes: the full check is needed.
// Shortens the way for every container it passes.
MaterialContainer* FindChainTop(const SceneNodeMap& nodes, const Material& replaced,
                                const MaterialContainer* incoming, const Material*& top) {
    const Chains::Climb climb = Chains::ClimbToTop(
        replaced, dynamic_cast<MaterialContainer*>(const_cast<Material*>(&replaced)),
        [incoming](MaterialContainer& holder) {
            return &holder != incoming && holder.SamplesEverySubMaterial();
        });
    if (!climb.isChain)
        return nullptr;
    // The climb started at a material and stepped only to materials. A dynamic_cast here cost
    // MaterialChainFromTheTop/8000 about 1% more instructions (callgrind).
    const auto* material = static_cast<const Material*>(climb.top);
    const auto it = nodes.find(material->GetID());
    if (it == nodes.end() || it->second.get() != material)
        return nullptr;
    Chains::RememberTop(climb);
    top = material;
    return climb.topNode;
}

// The mapped materials of the chain from replaced's holder up to top, with their counts before
// the link, in the order of their ids.
std::vector<std::pair<const Material*, std::uint64_t>>
ChainAbove(const SceneNodeMap& nodes, const Material& replaced, const MaterialContainer* top) {
    std::vector<std::pair<const Material*, std::uint64_t>> above;
    bool isSole = true;
    for (MaterialContainer* next = Chains::SoleHolder(replaced, isSole); next;
         next = next == top ? nullptr : Chains::SoleHolder(*AsMaterial(next), isSole)) {
        const Material* material = AsMaterial(next);
        const auto it = nodes.find(material->GetID());
        if (it != nodes.end() && it->second.get() == material)
            above.emplace_back(material, next->GetSamplesPerHit());
    }
    std::sort(above.begin(), above.end(),
              [](const auto& a, const auto& b) { return a.first->GetID() < b.first->GetID(); });
    return above;
}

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

SampleCountPlan RefuseSubMaterialWork(const SceneNodeMap& nodes, const Material* replaced,
                                      Material& incoming) {
    auto* container = dynamic_cast<MaterialContainer*>(&incoming);
    const std::vector<SceneNodeRef<Material>*> references =
        container ? container->GetSubMaterialReferences() : std::vector<SceneNodeRef<Material>*>();
    for (const SceneNodeRef<Material>* ref : references)
        ResolveStaleBelow(ref->get());
    std::vector<bool> kept(references.size(), true);
    const auto* replacedContainer = dynamic_cast<const MaterialContainer*>(replaced);
    const std::uint64_t before = replacedContainer ? replacedContainer->GetSamplesPerHit() : 1;
    // The sub-materials' stored counts give incoming's own at once; the materials above replaced
    // need a recount only when that differs from replaced's.
    const std::uint64_t own = SampleCounter(replaced, &incoming, &kept, true).Count(&incoming);
    const bool othersChange = replaced && own != before;
    // Held by a chain whose every container grows by what replaced grows, the top, which counts
    // the most, alone decides, and neither the check nor the counts climb the chain. In a chain
    // linked from the top this is what keeps each link from costing the whole scene
    // (MapHolderBench).
    const Material* top = nullptr;
    MaterialContainer* topContainer =
        othersChange ? FindChainTop(nodes, *replaced, container, top) : nullptr;
    const bool isChain = top != nullptr;
    const std::uint64_t topBefore =
        isChain && top != replaced ? topContainer->GetSamplesPerHit() : 0;
    std::vector<std::pair<const Material*, std::uint64_t>> above;
    const Material* worst = &incoming;
    auto tooMuch = [&] {
        if (othersChange && !isChain)
            return MostSamples(nodes, replaced, incoming, kept, &worst) > MaxSamplesPerHit;
        worst = &incoming;
        const std::uint64_t count =
            SampleCounter(replaced, &incoming, &kept, true).Count(&incoming);
        if (count > MaxSamplesPerHit)
            return true;
        if (!isChain || top == replaced || topBefore + count - before <= MaxSamplesPerHit)
            return false;
        // As a recount of the scene would, name the material of the lowest id past the limit.
        if (above.empty())
            above = ChainAbove(nodes, *replaced, topContainer);
        for (const auto& [material, countBefore] : above)
            if (countBefore + count - before > MaxSamplesPerHit) {
                worst = material;
                break;
            }
        return true;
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
            references[i]->reset(nullptr, references[i]->owner());
            ForgetMaterialChains();
        }
        std::ostringstream text;
        text << "Sub-material refused: " << incoming << " cannot hold " << refused.str()
             << ": one hit of " << *overloaded << " would make more than " << MaxSamplesPerHit
             << " material samples";
        Logstream::Out().TimeStamp(text.str());
    }
    SampleCountPlan plan;
    plan.incomingCount =
        std::uint32_t(SampleCounter(replaced, &incoming, &kept, true).Count(&incoming));
    if (container)
        container->SetSamplesPerHit(plan.incomingCount);
    plan.recountAll = othersChange && !isChain;
    if (isChain && top != replaced && plan.incomingCount != before) {
        plan.chainTop = topContainer;
        plan.chainTopCount = std::uint32_t(topBefore + plan.incomingCount - before);
        Chains::MarkStaleUpTo(*replaced, topContainer);
    }
    return plan;
}

void StoreSamplesPerHit(const SceneNodeMap& nodes, const SampleCountPlan& plan, Material& inPlace) {
    if (plan.recountAll) {
        RecountSamplesPerHit(nodes);
        return;
    }
    if (auto* container = dynamic_cast<MaterialContainer*>(&inPlace))
        container->SetSamplesPerHit(plan.incomingCount);
    if (plan.chainTop)
        plan.chainTop->SetSamplesPerHit(plan.chainTopCount);
}

void RecountSamplesPerHit(const SceneNodeMap& nodes) {
    SampleCounter counter(nullptr, nullptr, nullptr, false);
    for (const auto& [id, node] : nodes)
        if (const auto* material = dynamic_cast<const Material*>(node.get()))
            counter.Count(material);
    // Every material a hit can reach, so that no stored count is left behind: a link below may
    // later work a stale count out from them.
    for (const auto& [material, count] : counter.Counts())
        if (auto* container = dynamic_cast<MaterialContainer*>(const_cast<Material*>(material)))
            container->SetSamplesPerHit(std::uint32_t(count));
}

void ForgetMaterialChains() {
    Chains::ForgetShortcuts();
}

std::uint32_t MaterialContainer::GetSamplesPerHit() const {
    if (linkMemo_.isCountStale)
        Chains::RecountStale(*this);
    return samplesPerHit_;
}

void MaterialContainer::SubMaterialOwner::pointer_changed(const SceneNode* oldNode,
                                                          SceneNode* newNode) {
    // A material replaced by another kind: the chains through it end or change.
    if (oldNode != newNode)
        ForgetMaterialChains();
}

void MaterialContainer::HoldSubMaterial(SceneNodeRef<Material>& reference, Material* material) {
    // A container already held gains a second holder: chains through it branch now. One that
    // nobody held stays the top its shortcuts name until a walk climbs past it.
    if (reference.get() ||
        (dynamic_cast<const MaterialContainer*>(material) && HasHolder(*material)))
        ForgetMaterialChains();
    reference.reset(material, &owner_);
}

void MaterialContainer::AdoptSubMaterialReferences() {
    for (SceneNodeRef<Material>* reference : GetSubMaterialReferences())
        reference->set_owner(&owner_);
}

void MaterialContainer::LetGoOfSubMaterials() {
    for (const SceneNodeRef<Material>* reference : GetSubMaterialReferences())
        if (reference->get()) {
            ForgetMaterialChains();
            return;
        }
}

void RefuseSubMaterialCycles(const Material& replaced, MaterialContainer& incoming) {
    const auto* self = dynamic_cast<const Material*>(&incoming);
    // What no container holds is reached from itself alone: a chain linked from the bottom by
    // sending its materials again need not walk the chain below each link.
    const bool isHeld = HasHolder(replaced) || (self && HasHolder(*self));
    for (SceneNodeRef<Material>* ref : incoming.GetSubMaterialReferences()) {
        if (!ref->get())
            continue;
        if (isHeld ? !LeadsTo(ref->get(), &replaced, self)
                   : ref->get() != &replaced && ref->get() != self)
            continue;
        std::ostringstream text;
        text << "Sub-material refused: " << *ref->get() << " would make " << replaced
             << " contain itself";
        Logstream::Out().TimeStamp(text.str());
        ref->reset(nullptr, ref->owner());
        ForgetMaterialChains();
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
    a.reset(b.get(), a.owner());
    b.reset(keep.get(), b.owner());
}

Material* FindMaterial(const SceneNodeMap& nodes, std::uint32_t id) {
    const auto it = nodes.find(id);
    return it != nodes.end() ? dynamic_cast<Material*>(it->second.get()) : nullptr;
}

} // namespace Vorel
