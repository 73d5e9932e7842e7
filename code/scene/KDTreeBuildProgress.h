#pragma once

#include <cstdint>

namespace Vorel {

// How the scene tells the application that acceleration structures are being built. This base
// reports nothing; the render control installs a subclass that posts status text.
class KDTreeBuildProgress {
public:
    virtual ~KDTreeBuildProgress() = default;
    virtual void StartBuilding(unsigned long count);
    virtual void FinishBuilding();
    virtual void SetImportProgress(std::uint32_t value);
    virtual std::uint32_t GetImportProgress() const;

protected:
    std::uint32_t importProgress = 0;
};

} // namespace Vorel
