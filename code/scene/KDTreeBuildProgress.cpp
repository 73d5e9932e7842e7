/*
 * Ignores the build notices and merely stores the import progress, which reads 0 until a value is
 * set.
 */
#include "scene/KDTreeBuildProgress.h"

namespace Vorel {

void KDTreeBuildProgress::StartBuilding(unsigned long) {}

void KDTreeBuildProgress::FinishBuilding() {}

void KDTreeBuildProgress::SetImportProgress(std::uint32_t value) {
    importProgress = value;
}

std::uint32_t KDTreeBuildProgress::GetImportProgress() const {
    return importProgress;
}

} // namespace Vorel
