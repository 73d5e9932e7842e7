#pragma once

#include "core/ImageWrapper.h"

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace Vorel {

template <class T> class ThreadedWriteBuffer;

// The 32-byte head of a texture cache file, little-endian, read and written as one piece.
struct TextureCacheHeader {
    // 103 for a usable file; 0 once the host asked for the file to be rebuilt.
    std::int32_t version = 0;
    // The image's last-write nanoseconds, in what older files leave as padding: two edits within
    // one second must still tell the cache apart from the image.
    std::uint32_t sourceWriteNanoseconds = 0;
    // The image's last-write time in seconds since the epoch.
    std::int64_t sourceWriteTime = 0;
    float inputGamma = 0;
    std::uint32_t levelCount = 0;
    // 32 for Colour8 texels, 128 for Colour texels.
    std::uint32_t bitsPerTexel = 0;
    std::uint32_t padding = 0;
};
static_assert(sizeof(TextureCacheHeader) == 32, "the header is 32 bytes on disk");

// One level's record in the index that follows the header.
struct MipmapIndex {
    std::uint64_t offset = 0;
    std::uint32_t blocks = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t padding = 0;
};
static_assert(sizeof(MipmapIndex) == 24, "an index record is 24 bytes on disk");

// The header could not be written.
class TextureCacheException : public std::exception {
public:
    const char* what() const noexcept override {
        return "Unable to create or write to texture cache file";
    }
};

// Which image a cache file was made from, and when it was last written: the path, the file it
// names (device and inode) and its last-write time. Taken once before the image is loaded; all
// but the path zero when the image cannot be read.
struct ImageSource {
    std::wstring path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

constexpr std::int32_t TextureCacheVersion = 103;
constexpr std::uint32_t CacheBlockSide = 64;
constexpr std::uint32_t TexelsPerCacheBlock = CacheBlockSide * CacheBlockSide;
// The loader never hands out a side above this, which bounds the level count.
constexpr std::uint32_t MaxTextureSide = 16000;
constexpr std::uint32_t MaxCacheLevels = 15;

// Blocks of 64 texels along a side of n texels.
std::uint32_t CalculateNumCacheBlocks(std::uint32_t n);
// ceil(log2(largest side)) + 1: the levels down to 1 by 1.
std::uint32_t CalculateNumLevels(std::uint32_t largestSide);
// The two lines of a failed generation.
void TextureCacheExceptionLog(const std::string& message);

// The on-disk pyramid of one image: every mip level cut into 64 by 64 blocks, found by a hash of
// the image path, reused across runs while it still matches the image and the input gamma.
//
// After the last block lies the source record: the image's path in 32-bit code units, the
// device and inode of its file (8 bytes each), the path's length in code units and a tag (4 bytes
// each). A file whose record names another image is never used for this one, so two paths whose
// names meet cannot show each other's picture; a file without the record is simply regenerated.
//
// A file is generated under a temporary name of its own and renamed into place only when
// complete, so two renderers generating one image at once cannot spoil each other's file, and a
// kill or a full disk never leaves a short file to be reused. An object opens its file once and
// reads blocks through that descriptor, so a later regeneration (a new file renamed over the
// name) leaves the levels of this object reading the image they were made from.
class TextureCacheFile {
public:
    TextureCacheFile();
    ~TextureCacheFile();
    TextureCacheFile(const TextureCacheFile&) = delete;
    TextureCacheFile& operator=(const TextureCacheFile&) = delete;

    static std::wstring GetCachedTextureFileName(const std::wstring& texturePath);
    // Regular files only: opening a FIFO would block the render thread.
    static bool IsCachedOnDisk(const std::wstring& cachePath);
    // False when the file is not a regular file or shorter than a header.
    static bool GetHeader(const std::wstring& cachePath, TextureCacheHeader& header);
    // Zeroes the version of the image's cache file, so the next use rebuilds it.
    static void InvalidateTextureCacheFile(const std::wstring& texturePath);

    // Reuses or generates the image's cache file and opens it. Never throws: a failure logs (for
    // anything but an image that cannot be loaded) and returns false, leaving the object empty.
    bool MakeFromImage(const std::wstring& texturePath);
    // True when the file at cachePath cannot serve the image; otherwise leaves it opened.
    bool CacheFileNeedsUpdate(const std::wstring& cachePath, const ImageSource& source);
    bool WriteHeader(const std::wstring& cachePath, std::uint32_t width, std::uint32_t height,
                     float inputGamma, std::uint32_t bitsPerTexel, const ImageSource& source);
    template <class T>
    void WriteBitmap(ImageWrapper::BitmapPtr& bitmap, std::uint32_t width, std::uint32_t height,
                     ThreadedWriteBuffer<T>& writer);
    // Opens the file and takes its header, index and source record, checking that they describe
    // exactly the file's length; false, with the object left empty, for anything else.
    bool LoadFromCacheFile(const std::wstring& cachePath);

    // Reads one block into `texels` (bytes of the block's size). False after logging a read
    // error; what could not be read is left as it was. Safe on any number of threads at once.
    bool FillCacheBlock(std::uint32_t block, std::uint32_t level, void* texels) const;
    // The same into a vector of 4096 texels of the file's kind (Colour8 for 32 bits a texel,
    // Colour for 128); texels that could not be read are left default.
    template <class T>
    bool FillCacheBlock(std::uint32_t block, std::uint32_t level, std::vector<T>& texels) const;

    const std::wstring& GetPath() const { return path_; }
    const TextureCacheHeader& GetHeader() const { return header_; }
    const std::vector<MipmapIndex>& GetIndex() const { return index_; }
    // The image the opened file was made from, by its source record and header.
    const ImageSource& GetSource() const { return source_; }
    bool IsLoaded() const { return fd_ >= 0; }
    bool IsSourceChanged() const { return sourceChanged_; }
    bool WasRegenerated() const { return regenerated_; }
    std::uint32_t GetBlockBytes() const { return header_.bitsPerTexel == 32 ? 16384 : 65536; }
    // The opened file's identity: levels are shared only among objects of one file.
    dev_t GetDevice() const { return device_; }
    ino_t GetInode() const { return inode_; }

private:
    void Generate(const std::wstring& cachePath, const ImageSource& source,
                  ImageWrapper::BitmapPtr bitmap);
    void Unload();

    std::wstring path_;
    TextureCacheHeader header_;
    std::vector<MipmapIndex> index_;
    ImageSource source_;
    bool sourceChanged_ = false;
    bool regenerated_ = false;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace Vorel
