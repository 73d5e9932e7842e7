/*
 * Adapts a C++ stream to FreeImage's input and output callbacks. The stream travels as the handle
 * of each call, so the callbacks keep no state of their own. Reads and writes compare the stream
 * position before and after and report whole items, as fread and fwrite do.
 */
#include "core/FreeImageStreamIO.h"

#include <FreeImage.h>

#include <iostream>

namespace Vorel {

namespace {

std::iostream& StreamOf(fi_handle handle) {
    // The handle must have been a std::iostream* when it became a void*: a derived stream's
    // pointer may hold another address.
    return *static_cast<std::iostream*>(handle);
}

unsigned DLL_CALLCONV ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    std::iostream& stream = StreamOf(handle);
    if (size == 0)
        return 0;
    const std::streampos before = stream.tellg();
    stream.read(static_cast<char*>(buffer), std::streamsize(size) * count);
    // A read past the end sets the fail bit, with which tellg gives -1.
    stream.clear();
    const std::streampos after = stream.tellg();
    if (before < 0 || after < before)
        return 0;
    // Whole items only: 10 bytes read with a size of 4 count as 2.
    return static_cast<unsigned>((after - before) / size);
}

unsigned DLL_CALLCONV WriteProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    std::iostream& stream = StreamOf(handle);
    if (size == 0)
        return 0;
    const std::streampos before = stream.tellp();
    stream.write(static_cast<const char*>(buffer), std::streamsize(size) * count);
    // Taken before clear wipes it; any failure reports 0 items.
    const bool written = stream.good();
    stream.clear();
    const std::streampos after = stream.tellp();
    if (!written || before < 0 || after < before)
        return 0;
    return static_cast<unsigned>((after - before) / size);
}

int DLL_CALLCONV SeekProc(fi_handle handle, long offset, int origin) {
    std::iostream& stream = StreamOf(handle);
    const std::ios_base::seekdir direction = origin == SEEK_CUR   ? std::ios_base::cur
                                             : origin == SEEK_END ? std::ios_base::end
                                                                  : std::ios_base::beg;
    // A file stream has one position for reading and writing, so one seek moves both.
    stream.seekp(offset, direction);
    const bool good = stream.good();
    stream.clear();
    return good ? 0 : -1;
}

long DLL_CALLCONV TellProc(fi_handle handle) {
    return static_cast<long>(StreamOf(handle).tellp());
}

FreeImageIO streamIO = {ReadProc, WriteProc, SeekProc, TellProc};

} // namespace

FreeImageIO* GetFreeImageStreamIO() {
    return &streamIO;
}

} // namespace Vorel
