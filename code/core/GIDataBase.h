#pragma once

namespace Vorel {

// What the render state reads of the global-illumination data; the lights subsystem's GIData
// derives from it. Owned by the render state, which deletes it through this base.
class GIDataBase {
public:
    virtual ~GIDataBase() = default;

    bool IsGenerated() const { return generated_; }
    const void* GetGIBuffer() const { return giBuffer_; }

protected:
    // Set by the generation.
    bool generated_ = false;
    const void* giBuffer_ = nullptr;
};

} // namespace Vorel
