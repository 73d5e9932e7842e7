#include "core/ImageErrorLogger.h"

#include "core/Logstream.h"

#include <FreeImage.h>

#include <ostream>
#include <string>

namespace Vorel {
namespace ImageWrapper {

namespace {

void LogFreeImageMessage(FREE_IMAGE_FORMAT format, const char* message) {
    if (format != FIF_UNKNOWN) {
        const char* name = FreeImage_GetFormatFromFIF(format);
        if (name != nullptr)
            Logstream::Out() << name << " Format" << std::endl;
    }
    Logstream::Out().TimeStamp(std::string(message != nullptr ? message : ""));
}

} // namespace

void InstallImageErrorLogger() {
    FreeImage_SetOutputMessage(LogFreeImageMessage);
}

} // namespace ImageWrapper
} // namespace Vorel
