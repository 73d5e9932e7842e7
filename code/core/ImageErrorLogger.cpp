#include "core/ImageErrorLogger.h"

#include "core/Logstream.h"

#include <FreeImage.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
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

// libtiff's handler types, declared here: we link no libtiff of our own, only the one FreeImage
// loads, whose messages FreeImage leaves to libtiff's default handler, which prints on stderr.
using TiffMessageHandler = void (*)(const char* module, const char* format, va_list arguments);
using TiffSetHandler = TiffMessageHandler (*)(TiffMessageHandler);

void LogTiffMessage(const char* module, const char* format, va_list arguments) {
    // FreeImage asks for every Exif tag it knows while it reads a TIFF's metadata, and libtiff
    // answers each one the file lacks with this "internal error": nothing is wrong with the file.
    if (module != nullptr && std::strcmp(module, "TIFFFieldWithTag") == 0)
        return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    LogFreeImageMessage(FIF_TIFF, (module != nullptr && *module != '\0')
                                      ? (std::string(module) + ": " + text).c_str()
                                      : text);
}

void InstallTiffMessageLogger() {
    // Not in the global scope when our code was loaded as a Ruby extension: then the library
    // FreeImage loaded is asked by name.
    void* library = dlsym(RTLD_DEFAULT, "TIFFSetErrorHandler") != nullptr
                        ? RTLD_DEFAULT
                        : dlopen("libtiff.so.6", RTLD_NOW | RTLD_NOLOAD);
    // A failed dlopen gives null, which is RTLD_DEFAULT again: the look-ups below find nothing.
    for (const char* name : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"})
        if (auto set = reinterpret_cast<TiffSetHandler>(dlsym(library, name)))
            set(LogTiffMessage);
}

} // namespace

void InstallImageErrorLogger() {
    FreeImage_SetOutputMessage(LogFreeImageMessage);
    static std::once_flag tiffOnce;
    std::call_once(tiffOnce, InstallTiffMessageLogger);
}

} // namespace ImageWrapper
} // namespace Vorel
