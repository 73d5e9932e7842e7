/*
 * Collects exit callbacks in one mutex-guarded list, which a run empties before calling them.
 */
#include "plugin/PluginExit.h"

#include <mutex>
#include <vector>

namespace KorvaneRubyExtension {

namespace {

std::mutex stepsMutex;

// Callers hold stepsMutex while they use the returned list.
std::vector<ExitStep>& Steps() {
    static std::vector<ExitStep> steps;
    return steps;
}

} // namespace

void AddExitStep(ExitStep step) {
    std::lock_guard<std::mutex> guard(stepsMutex);
    Steps().push_back(step);
}

void RunExitSteps() noexcept {
    std::vector<ExitStep> steps;
    {
        std::lock_guard<std::mutex> guard(stepsMutex);
        // Taking the list out lets steps run unlocked, so one may call AddExitStep without
        // deadlock.
        steps.swap(Steps());
    }
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        // Caught per step, so one that throws does not keep the remaining ones from running.
        try {
            (*step)();
        } catch (...) {
            // The interpreter is ending: there is nobody left to tell.
        }
    }
}

} // namespace KorvaneRubyExtension
