#pragma once

#include <optional>

namespace Vorel {

// Stand-in for the render control's settings: only the always-retrace option that the render
// state reads.
class RenderSettings {
public:
    // The command line's override wins over the render options' value.
    bool AlwaysRetrace() const {
        return alwaysRetraceOverride_ ? *alwaysRetraceOverride_ : alwaysRetrace_;
    }
    void SetAlwaysRetraceOverride(std::optional<bool> value) { alwaysRetraceOverride_ = value; }
    void SetAlwaysRetrace(bool value) { alwaysRetrace_ = value; }

private:
    std::optional<bool> alwaysRetraceOverride_;
    bool alwaysRetrace_ = false;
};

} // namespace Vorel
