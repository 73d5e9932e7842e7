#pragma once

#include <string>
#include <vector>

namespace Vorel {

enum class ReadOutcome { Read, Empty, Unreadable, NotAFile };

// Reads a whole regular file. Anything else (a folder, a FIFO, a device) is refused without
// blocking: texture and LUT paths come from the scene and must not stall or flood the reader.
ReadOutcome ReadRegularFile(const std::string& nativePath, std::vector<unsigned char>& bytes);

} // namespace Vorel
