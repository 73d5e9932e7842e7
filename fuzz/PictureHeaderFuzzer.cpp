// A picture file's bytes through the checks that run before FreeImage decodes it: FreeImage's
// format probe, the OpenEXR layout check, which keeps damaged files from FreeImage's reader, and
// the size the header claims, read without its pixels. The layout check is also given every
// input alone: the loader asks it only of files FreeImage takes for OpenEXR, but it must hold on
// any bytes, and the fuzzer reaches its deeper branches sooner without the probe. Decoding is
// FreeImage's and is not fuzzed here.

#include "core/OpenExrCheck.h"
#include "core/PictureHeaderCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Vorel::IsWholeOpenExr(data, size);
    Vorel::CheckPictureHeader(data, size);
    return 0;
}
