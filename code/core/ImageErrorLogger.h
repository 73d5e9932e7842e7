#pragma once

namespace Vorel {
namespace ImageWrapper {

// FreeImage's message handler is process-wide; loads and saves install ours again each time
// so codec messages always reach the log.
void InstallImageErrorLogger();

} // namespace ImageWrapper
} // namespace Vorel
