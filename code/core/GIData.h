#pragma once

namespace Vorel {

// What the render state reads of the global-illumination data; the lights subsystem derives the
// real data from it. Owned by the render state, which deletes it through this base.
class GIData {
public:
    virtual ~GIData() = default;

    bool IsGenerated() const { return generated_; }
    const void* GetGIBuffer() const { return giBuffer_; }

protected:
    // Set by the generation.
    bool generated_ = false;
    const void* giBuffer_ = nullptr;
};

} // namespace Vorel
