#pragma once

struct FreeImageIO;

namespace Vorel {

// FreeImage's handle interface over a std::iostream passed as the handle. Read, write and seek
// clear the stream's error state before they return, so one failed call does not poison the
// next; a failed write still shows as fewer bytes moved.
FreeImageIO* GetFreeImageStreamIO();

} // namespace Vorel
