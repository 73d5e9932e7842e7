#include "core/PictureHeaderCheck.h"

#include "core/ImageWrapper.h"
#include "core/OpenExrCheck.h"

#include <FreeImage.h>

#include <limits>
#include <memory>

namespace Vorel {

namespace {

struct MemoryCloser {
    void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
};

} // namespace

PictureHeader CheckPictureHeader(const unsigned char* bytes, std::size_t size) {
    using Verdict = PictureHeader::Verdict;
    PictureHeader header;
    if (size == 0 || size > std::numeric_limits<DWORD>::max())
        return header;
    // FreeImage only reads through the pointer; its interface is not const-correct.
    const std::unique_ptr<FIMEMORY, MemoryCloser> memory(
        FreeImage_OpenMemory(const_cast<BYTE*>(bytes), static_cast<DWORD>(size)));
    if (!memory)
        return header;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory.get(), 0);
    header.format = format;
    if (format == FIF_UNKNOWN) {
        header.verdict = Verdict::UnknownFormat;
        return header;
    }
    // FreeImage's OpenEXR reader never returns on some damaged files (see IsWholeOpenExr).
    if (format == FIF_EXR && !IsWholeOpenExr(bytes, size)) {
        header.verdict = Verdict::Damaged;
        return header;
    }
    header.loadFlags = format == FIF_JPEG ? JPEG_ACCURATE : 0;
    header.verdict = Verdict::Decodable;
    if (!FreeImage_FIFSupportsNoPixels(format))
        return header;
    const ImageWrapper::BitmapPtr claim(
        FreeImage_LoadFromMemory(format, memory.get(), header.loadFlags | FIF_LOAD_NOPIXELS));
    if (!claim)
        return header;
    header.width = FreeImage_GetWidth(claim.get());
    header.height = FreeImage_GetHeight(claim.get());
    if (std::uint64_t(header.width) * header.height > MaxDecodedPixels)
        header.verdict = Verdict::TooManyPixels;
    return header;
}

} // namespace Vorel
