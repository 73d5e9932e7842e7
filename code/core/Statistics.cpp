#include "core/Statistics.h"

#include <cassert>
#include <memory>
#include <mutex>
#include <vector>

namespace Vorel {

const char* const memoryStatNames[MemoryStatisticCount] = {
    "reflection ray memory",
    "shadow ray memory",
    "occlusion ray memory",
    "photon ray memory",
    "framebuffer sample memory",
    "orn material sample memory",
    "background sample memory",
    "colour sample memory",
    "point light sample memory",
    "directional light sample memory",
    "spot light sample memory",
    "sky light sample memory",
    "virtual light sample memory",
    "shadow sample memory",
    "photon sample memory",
    "cutout sample memory",
    "lightcut memory",
    "lightcut builder memory",
    "framebuffer pointer to pixel",
    "pixel sample memory",
    "pixel sample pointer to framebuffer samples",
    "linear sample memory",
    "shader FBS pointer memory",
};

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<Statistics>> records;
};

// Built on first use, so a static initialiser elsewhere that registers a record cannot run
// before it exists.
Registry& GetRegistry() {
    static Registry registry;
    return registry;
}

thread_local Statistics* tRecord = nullptr;

void AddInto(Statistics& total, const Statistics& part) {
    for (std::size_t i = 0; i < total.counters.size(); ++i)
        total.counters[i] += part.counters[i];
    for (std::size_t i = 0; i < total.values.size(); ++i)
        total.values[i] += part.values[i];
    for (std::size_t i = 0; i < total.memory.size(); ++i)
        total.memory[i] += part.memory[i];
}

} // namespace

void Statistics::Initialise() {
    GetRegistry();
}

Statistics& Statistics::Get() {
    if (tRecord == nullptr) {
        auto record = std::make_unique<Statistics>();
        Registry& registry = GetRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.records.push_back(std::move(record));
        tRecord = registry.records.back().get();
    }
    return *tRecord;
}

void Statistics::Reset() {
    *this = Statistics();
}

void Statistics::ResetAll() {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& record : registry.records)
        record->Reset();
}

void Statistics::Collate() {
    Statistics& own = Get();
    Registry& registry = GetRegistry();
    // The lock keeps the list itself stable while another thread registers; the records are
    // read unlocked, as their owners are not counting now.
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& record : registry.records) {
        // Skipping the caller's own record, not merely the first registered one: a caller that
        // registered later would otherwise add itself twice and then zero its own totals.
        if (record.get() == &own)
            continue;
        AddInto(own, *record);
        record->Reset();
    }
}

const char* Statistics::GetName(MemoryStatisticType type) {
    assert(type < MemoryStatisticCount);
    return memoryStatNames[type];
}

void MemoryMark(const std::string& /*label*/) {}

} // namespace Vorel
