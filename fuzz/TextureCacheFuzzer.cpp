// A texture cache file as a texture finds it on disk (left short or wrong by a crash, a full disk
// or another program): its header, index and source record checked, then blocks read at the
// start and end of every level, directly and through the level a texture reads.

#include "core/Colour.h"
#include "core/Colour8.h"
#include "maps/Mipmap.h"
#include "maps/TextureCacheFile.h"

#include "FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace Vorel;

float Alpha(const Colour8& texel) {
    return float(texel.word & 0xFF);
}
float Alpha(const Colour& texel) {
    return texel.a;
}

template <class T> void ReadLevels(const std::shared_ptr<const TextureCacheFile>& file) {
    std::vector<T> texels;
    volatile float sum = 0;
    const std::vector<MipmapIndex>& index = file->GetIndex();
    for (std::uint32_t level = 0; level < index.size(); ++level) {
        for (const std::uint32_t block : {0u, index[level].blocks - 1, index[level].blocks})
            file->FillCacheBlock(block, level, texels);
        const Mipmap<T> mipmap(file, std::int32_t(level));
        const T& last = mipmap.GetTexel(mipmap.GetWidth() - 1, mipmap.GetHeight() - 1);
        sum = sum + Alpha(mipmap.GetTexel(0, 0)) + Alpha(last);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = KorvaneFuzz::WriteInput("input.tcf", data, size);
    auto file = std::make_shared<TextureCacheFile>();
    if (!file->LoadFromCacheFile(path.wstring()))
        return 0;
    if (file->GetHeader().bitsPerTexel == 32)
        ReadLevels<Colour8>(file);
    else
        ReadLevels<Colour>(file);
    return 0;
}
