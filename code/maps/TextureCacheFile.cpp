#include "maps/TextureCacheFile.h"

#include "core/AppPaths.h"
#include "core/Colour.h"
#include "core/Colour8.h"
#include "core/ColourCorrectionManager.h"
#include "core/FileDescriptor.h"
#include "core/Globals.h"
#include "core/Logstream.h"
#include "core/ReplacingFile.h"
#include "core/StringConversion.h"
#include "maps/TextureCacheTestHooks.h"
#include "maps/WriteBuffer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "cache files are little-endian and read as they lie in memory");
static_assert(sizeof(wchar_t) == 4, "paths are hashed and stored as 32-bit code units");

namespace Vorel {

namespace {

// 150 MiB of texels waiting for the disk at most.
constexpr std::uint32_t WriterCapacityBytes = 157286400;

// The fixed end of the source record: device, inode, the path's length and the tag.
struct SourceRecordEnd {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t pathLength = 0;
    std::uint32_t tag = 0;
};
static_assert(sizeof(SourceRecordEnd) == 24, "the record's end is 24 bytes on disk");
// "KSRC" as the last four bytes of a file with a source record.
constexpr std::uint32_t SourceRecordTag = 0x4352534B;
// Far beyond any path the system can open; it bounds what a damaged record makes us read.
constexpr std::uint32_t MaxSourcePathLength = 65536;

std::uint64_t SourceRecordBytes(std::size_t pathLength) {
    return 4 * std::uint64_t(pathLength) + sizeof(SourceRecordEnd);
}

std::string Native(const std::wstring& path) {
    return ToNativeLocaleString(path);
}

// The file's descriptor when it is a regular file; O_NONBLOCK keeps a FIFO from blocking the
// open, and the type check then refuses it.
int OpenRegular(const std::wstring& path, int flags, struct stat& status) {
    std::string native;
    try {
        native = Native(path);
    } catch (const std::exception&) {
        return -1;
    }
    const int fd = ::open(native.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReadAt(int fd, void* buffer, std::size_t bytes, std::uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, out, bytes, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        bytes -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

ImageSource StatSource(const std::wstring& texturePath) {
    ImageSource source;
    source.path = texturePath;
    struct stat status {};
    try {
        if (::stat(Native(texturePath).c_str(), &status) != 0)
            return source;
    } catch (const std::exception&) {
        return source;
    }
    source.device = std::uint64_t(status.st_dev);
    source.inode = std::uint64_t(status.st_ino);
    source.seconds = std::int64_t(status.st_mtim.tv_sec);
    source.nanoseconds = std::uint32_t(status.st_mtim.tv_nsec);
    return source;
}

bool SameFileAndTime(const ImageSource& a, const ImageSource& b) {
    return a.device == b.device && a.inode == b.inode && a.seconds == b.seconds &&
           a.nanoseconds == b.nanoseconds;
}

// Appended to the complete file, after its last block.
bool AppendSourceRecord(const std::string& nativePath, const ImageSource& source) {
    const int fd = ::open(nativePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    SourceRecordEnd end;
    end.device = source.device;
    end.inode = source.inode;
    end.pathLength = std::uint32_t(source.path.size());
    end.tag = SourceRecordTag;
    const bool written =
        WriteAll(fd, source.path.data(), 4 * source.path.size()) && WriteAll(fd, &end, sizeof end);
    return ::close(fd) == 0 && written;
}

// The record that fills the file from blocksEnd to fileLength exactly, or false.
bool ReadSourceRecord(int fd, std::uint64_t blocksEnd, std::uint64_t fileLength,
                      ImageSource& source) {
    SourceRecordEnd end;
    if (fileLength < blocksEnd + sizeof end ||
        !ReadAt(fd, &end, sizeof end, fileLength - sizeof end))
        return false;
    if (end.tag != SourceRecordTag || end.pathLength > MaxSourcePathLength ||
        blocksEnd + SourceRecordBytes(end.pathLength) != fileLength)
        return false;
    source.path.assign(end.pathLength, L'\0');
    if (!ReadAt(fd, source.path.data(), 4 * std::size_t(end.pathLength), blocksEnd))
        return false;
    source.device = end.device;
    source.inode = end.inode;
    return true;
}

std::uint32_t HalfSide(std::uint32_t side) {
    return std::uint32_t(std::ceil(float(side) * 0.5f));
}

std::uint64_t BlockBytesFor(std::uint32_t bitsPerTexel) {
    return bitsPerTexel == 32 ? 16384 : 65536;
}

// The index written for an image of this size: every level halved from the one before, its
// blocks laid end to end after the index.
std::vector<MipmapIndex> LayoutFor(std::uint32_t width, std::uint32_t height,
                                   std::uint32_t bitsPerTexel) {
    const std::uint32_t levels = CalculateNumLevels(std::max(width, height));
    std::vector<MipmapIndex> index(levels);
    std::uint64_t offset = sizeof(TextureCacheHeader) + sizeof(MipmapIndex) * levels;
    for (MipmapIndex& record : index) {
        record.offset = offset;
        record.width = std::int32_t(width);
        record.height = std::int32_t(height);
        record.blocks = CalculateNumCacheBlocks(width) * CalculateNumCacheBlocks(height);
        offset += std::uint64_t(record.blocks) * BlockBytesFor(bitsPerTexel);
        width = HalfSide(width);
        height = HalfSide(height);
    }
    return index;
}

std::uint64_t FileLength(const std::vector<MipmapIndex>& index, std::uint32_t bitsPerTexel) {
    return index.back().offset + std::uint64_t(index.back().blocks) * BlockBytesFor(bitsPerTexel);
}

// Anything a damaged or foreign file could hold that would make blocks read from the wrong place.
bool IsSoundLayout(const TextureCacheHeader& header, const std::vector<MipmapIndex>& index) {
    const MipmapIndex& top = index.front();
    if (top.width < 1 || top.height < 1 || std::uint32_t(top.width) > MaxTextureSide ||
        std::uint32_t(top.height) > MaxTextureSide)
        return false;
    const std::vector<MipmapIndex> expected =
        LayoutFor(std::uint32_t(top.width), std::uint32_t(top.height), header.bitsPerTexel);
    if (expected.size() != index.size())
        return false;
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (index[i].offset != expected[i].offset || index[i].blocks != expected[i].blocks ||
            index[i].width != expected[i].width || index[i].height != expected[i].height)
            return false;
    }
    return true;
}

bool ReadLayout(int fd, TextureCacheHeader& header, std::vector<MipmapIndex>& index) {
    if (!ReadAt(fd, &header, sizeof header, 0))
        return false;
    if (header.bitsPerTexel != 32 && header.bitsPerTexel != 128)
        return false;
    if (header.levelCount < 1 || header.levelCount > MaxCacheLevels)
        return false;
    index.assign(header.levelCount, MipmapIndex());
    return ReadAt(fd, index.data(), sizeof(MipmapIndex) * index.size(), sizeof header);
}

float CurrentInputGamma() {
    const CriticalSection::StLock lock(Globals::GetColourManagerCriticalSection());
    return Globals::GetColourManager(lock).GetBitmapInputGamma();
}

template <class T> T EmptyTexel();
template <> Colour8 EmptyTexel<Colour8>() {
    return Colour8(0u);
}
template <> Colour EmptyTexel<Colour>() {
    return Colour(0, 0, 0, 1);
}

} // namespace

std::uint32_t CalculateNumCacheBlocks(std::uint32_t n) {
    return std::uint32_t(std::ceil(float(n) * 0.015625f));
}

std::uint32_t CalculateNumLevels(std::uint32_t largestSide) {
    // Exact in integers; the logarithm in floating point can land a hair above a power of two.
    std::uint32_t levels = 1;
    while (levels < 33 && (std::uint64_t(1) << (levels - 1)) < largestSide)
        ++levels;
    return levels;
}

void TextureCacheExceptionLog(const std::string& message) {
    Logstream::Out() << "Caught exception while generating cache file: " << message << std::endl;
    Logstream::Out() << "Trying to continue...render may not appear as expected" << std::endl;
}

TextureCacheFile::TextureCacheFile() = default;

TextureCacheFile::~TextureCacheFile() {
    Unload();
}

void TextureCacheFile::Unload() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
    header_ = TextureCacheHeader();
    index_.clear();
    device_ = 0;
    inode_ = 0;
    source_ = ImageSource();
}

std::wstring TextureCacheFile::GetCachedTextureFileName(const std::wstring& texturePath) {
    // SHA-256 of the path's code units: a weak mix of the characters gave two images of one
    // folder of camera-style names one file often. The source record still settles a collision.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(texturePath.data(), 4 * texturePath.size(), digest, &digestLength, EVP_sha256(),
                   nullptr) != 1)
        throw std::runtime_error("SHA-256 of a texture path failed");
    static const wchar_t hexDigits[] = L"0123456789abcdef";
    std::wstring name;
    for (unsigned int i = 0; i < digestLength; ++i) {
        name += hexDigits[digest[i] >> 4];
        name += hexDigits[digest[i] & 15];
    }
    return AppPaths(Globals::instanceName).GetTextureCachePath() + name + L".tcf";
}

bool TextureCacheFile::IsCachedOnDisk(const std::wstring& cachePath) {
    struct stat status {};
    try {
        return ::stat(Native(cachePath).c_str(), &status) == 0 && S_ISREG(status.st_mode);
    } catch (const std::exception&) {
        return false;
    }
}

bool TextureCacheFile::GetHeader(const std::wstring& cachePath, TextureCacheHeader& header) {
    struct stat status {};
    const int fd = OpenRegular(cachePath, O_RDONLY, status);
    if (fd < 0)
        return false;
    const bool read = ReadAt(fd, &header, sizeof header, 0);
    ::close(fd);
    return read;
}

void TextureCacheFile::InvalidateTextureCacheFile(const std::wstring& texturePath) {
    std::wstring cachePath;
    try {
        cachePath = GetCachedTextureFileName(texturePath);
    } catch (const std::exception&) {
        return;
    }
    struct stat status {};
    const int fd = OpenRegular(cachePath, O_RDWR, status);
    if (fd < 0)
        return;
    TextureCacheHeader header;
    if (ReadAt(fd, &header, sizeof header, 0)) {
        header.version = 0;
        // Only the version changes; a failed write leaves a file the reuse test still checks.
        if (::pwrite(fd, &header, sizeof header, 0) != ssize_t(sizeof header))
            Logstream::Out() << "Unable to invalidate texture cache file " << Native(cachePath)
                             << std::endl;
    }
    ::close(fd);
}

bool TextureCacheFile::LoadFromCacheFile(const std::wstring& cachePath) {
    Unload();
    struct stat status {};
    const int fd = OpenRegular(cachePath, O_RDONLY, status);
    if (fd < 0)
        return false;
    TextureCacheHeader header;
    std::vector<MipmapIndex> index;
    ImageSource source;
    if (!ReadLayout(fd, header, index) || !IsSoundLayout(header, index) ||
        !ReadSourceRecord(fd, FileLength(index, header.bitsPerTexel), std::uint64_t(status.st_size),
                          source)) {
        ::close(fd);
        return false;
    }
    source.seconds = header.sourceWriteTime;
    source.nanoseconds = header.sourceWriteNanoseconds;
    fd_ = fd;
    path_ = cachePath;
    header_ = header;
    index_ = std::move(index);
    source_ = std::move(source);
    device_ = status.st_dev;
    inode_ = status.st_ino;
    return true;
}

bool TextureCacheFile::CacheFileNeedsUpdate(const std::wstring& cachePath,
                                            const ImageSource& source) {
    // Everything is judged from the one opened file, so a file renamed over the name meanwhile
    // cannot mix its header with another's record.
    if (!LoadFromCacheFile(cachePath))
        return true;
    // Another image's file: stale, but this image did not change.
    if (source_.path != source.path) {
        Unload();
        return true;
    }
    // A rebuild request zeroes the version; an image edited (or replaced by another file) since
    // still counts as changed, so that a node sent again takes the new picture.
    if (!SameFileAndTime(source_, source)) {
        sourceChanged_ = true;
        Unload();
        return true;
    }
    if (header_.version != TextureCacheVersion || !(header_.inputGamma == CurrentInputGamma())) {
        Unload();
        return true;
    }
    return false;
}

bool TextureCacheFile::MakeFromImage(const std::wstring& texturePath) {
    Unload();
    sourceChanged_ = false;
    regenerated_ = false;
    std::wstring cachePath;
    try {
        cachePath = GetCachedTextureFileName(texturePath);
        const ImageSource source = StatSource(texturePath);
        regenerated_ = CacheFileNeedsUpdate(cachePath, source);
        if (regenerated_) {
            Logstream::Out() << "Generating new cache file for "
                             << ToUTF8StringReplacingInvalid(texturePath) << std::endl;
            ImageWrapper::BitmapPtr bitmap(ImageWrapper::LoadDIB(texturePath));
            if (!bitmap)
                return false;
            Generate(cachePath, source, std::move(bitmap));
        }
        Logstream::Out() << "Loading texture cache " << ToUTF8StringReplacingInvalid(cachePath)
                         << std::endl;
        return true;
    } catch (const std::exception& error) {
        TextureCacheExceptionLog(error.what());
    } catch (...) {
        TextureCacheExceptionLog("unknown error");
    }
    // The file at the cache name stays: it may be another renderer's finished file, and one
    // that cannot serve this image is regenerated the next time anyway.
    Unload();
    return false;
}

void TextureCacheFile::Generate(const std::wstring& cachePath, const ImageSource& source,
                                ImageWrapper::BitmapPtr bitmap) {
    const std::uint32_t width = ImageWrapper::GetWidth(bitmap.get());
    const std::uint32_t height = ImageWrapper::GetHeight(bitmap.get());
    if (width < 1 || height < 1 || width > MaxTextureSide || height > MaxTextureSide)
        throw std::runtime_error("image size out of range");
    const bool isHDR = ImageWrapper::IsHDR(bitmap.get());
    // A temporary name of this writer's own: a second renderer generating the same image at
    // once writes to another, and whichever renames last leaves a whole file. A failure removes
    // only this writer's temporary file.
    ReplacingFile temporary(Native(cachePath));
    const std::string& nativeTemporary = temporary.GetTemporaryPath();
    const std::wstring temporaryPath = ToWideStringFromNativeLocale(nativeTemporary);
    if (!WriteHeader(temporaryPath, width, height, CurrentInputGamma(), isHDR ? 128 : 32, source))
        throw TextureCacheException();
    TextureCacheTestHooks::Run(TextureCacheTestHooks::afterHeaderWritten);
    if (isHDR) {
        ThreadedWriteBuffer<Colour> writer(WriterCapacityBytes, nativeTemporary);
        WriteBitmap(bitmap, width, height, writer);
        writer.FinishUp();
    } else {
        bitmap.reset(ImageWrapper::ConvertToRGBA8(bitmap.release()));
        if (!bitmap)
            throw std::runtime_error("conversion to 8-bit RGBA failed");
        ThreadedWriteBuffer<Colour8> writer(WriterCapacityBytes, nativeTemporary);
        WriteBitmap(bitmap, width, height, writer);
        writer.FinishUp();
    }
    bitmap.reset();
    if (!AppendSourceRecord(nativeTemporary, source))
        throw std::runtime_error("the source record cannot be written");

    struct stat status {};
    if (::stat(nativeTemporary.c_str(), &status) != 0 ||
        std::uint64_t(status.st_size) !=
            FileLength(index_, header_.bitsPerTexel) + SourceRecordBytes(source.path.size()))
        throw std::runtime_error("the cache file has not its expected length");
    // Opened before the rename, so this object reads the file it wrote even when another
    // writer's file takes the name right after (made with another input gamma, say).
    if (!LoadFromCacheFile(temporaryPath))
        throw std::runtime_error("the generated cache file cannot be read back");
    temporary.Commit();
    path_ = cachePath;
}

bool TextureCacheFile::WriteHeader(const std::wstring& cachePath, std::uint32_t width,
                                   std::uint32_t height, float inputGamma,
                                   std::uint32_t bitsPerTexel, const ImageSource& source) {
    index_ = LayoutFor(width, height, bitsPerTexel);
    header_ = TextureCacheHeader();
    header_.version = TextureCacheVersion;
    header_.sourceWriteNanoseconds = source.nanoseconds;
    header_.sourceWriteTime = source.seconds;
    header_.inputGamma = inputGamma;
    header_.levelCount = std::uint32_t(index_.size());
    header_.bitsPerTexel = bitsPerTexel;
    path_ = cachePath;

    std::string native;
    try {
        native = Native(cachePath);
    } catch (const std::exception&) {
        return false;
    }
    // A fresh file, never whatever sits at the name (a FIFO would block the open).
    ::unlink(native.c_str());
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, &header_, sizeof header_) &&
                         WriteAll(fd, index_.data(), sizeof(MipmapIndex) * index_.size());
    return ::close(fd) == 0 && written;
}

template <class T>
void TextureCacheFile::WriteBitmap(ImageWrapper::BitmapPtr& bitmap, std::uint32_t width,
                                   std::uint32_t height, ThreadedWriteBuffer<T>& writer) {
    const std::uint32_t levels = CalculateNumLevels(std::max(width, height));
    std::vector<T> block(TexelsPerCacheBlock, EmptyTexel<T>());
    for (std::uint32_t level = 0; level < levels; ++level) {
        if (level > 0) {
            width = HalfSide(width);
            height = HalfSide(height);
            // Each level from the one before, with FreeImage's box filter.
            bitmap.reset(ImageWrapper::ScaleBitmap(bitmap.release(), width, height));
            if (!bitmap)
                throw std::runtime_error("rescaling failed");
        }
        // The padding of a level's edge blocks keeps what the block before held there.
        std::fill(block.begin(), block.end(), EmptyTexel<T>());
        const std::uint32_t across = CalculateNumCacheBlocks(width);
        const std::uint32_t down = CalculateNumCacheBlocks(height);
        for (std::uint32_t row = 0; row < down; ++row) {
            for (std::uint32_t column = 0; column < across; ++column) {
                if (!ImageWrapper::GetSubImage(bitmap.get(), column * CacheBlockSide,
                                               row * CacheBlockSide, CacheBlockSide,
                                               CacheBlockSide, block, false, nullptr))
                    throw std::runtime_error("block extraction failed");
                writer.AppendBuffer(block);
            }
        }
    }
}

template void TextureCacheFile::WriteBitmap<Colour8>(ImageWrapper::BitmapPtr&, std::uint32_t,
                                                     std::uint32_t, ThreadedWriteBuffer<Colour8>&);
template void TextureCacheFile::WriteBitmap<Colour>(ImageWrapper::BitmapPtr&, std::uint32_t,
                                                    std::uint32_t, ThreadedWriteBuffer<Colour>&);

bool TextureCacheFile::FillCacheBlock(std::uint32_t block, std::uint32_t level,
                                      void* texels) const {
    auto* out = static_cast<char*>(texels);
    if (fd_ < 0 || level >= index_.size() || block >= index_[level].blocks) {
        Logstream::Out() << "Error reading texture cache: Unknown error." << std::endl;
        return false;
    }
    std::uint64_t offset = index_[level].offset + std::uint64_t(block) * GetBlockBytes();
    std::size_t left = GetBlockBytes();
    while (left > 0) {
        const ssize_t n = ::pread(fd_, out, left, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Logstream::Out() << "Error reading texture cache: Unknown error." << std::endl;
            return false;
        }
        if (n == 0) {
            Logstream::Out() << "Error reading texture cache: EOF" << std::endl;
            return false;
        }
        out += n;
        left -= std::size_t(n);
        offset += std::uint64_t(n);
    }
    return true;
}

template <class T>
bool TextureCacheFile::FillCacheBlock(std::uint32_t block, std::uint32_t level,
                                      std::vector<T>& texels) const {
    texels.assign(TexelsPerCacheBlock, EmptyTexel<T>());
    if (sizeof(T) * TexelsPerCacheBlock != GetBlockBytes()) {
        Logstream::Out() << "Error reading texture cache: Unknown error." << std::endl;
        return false;
    }
    return FillCacheBlock(block, level, static_cast<void*>(texels.data()));
}

template bool TextureCacheFile::FillCacheBlock<Colour8>(std::uint32_t, std::uint32_t,
                                                        std::vector<Colour8>&) const;
template bool TextureCacheFile::FillCacheBlock<Colour>(std::uint32_t, std::uint32_t,
                                                       std::vector<Colour>&) const;

} // namespace Vorel
