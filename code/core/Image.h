#pragma once

#include "core/Colour.h"
#include "core/ImageInitialiser.h"
#include "core/MetaData.h"
#include "core/XMPSerializer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FIBITMAP;

namespace Vorel {
namespace ColourCorrection {
class ColourCorrectionManager;
}
} // namespace Vorel

// A picture in linear colour, top row first, with the metadata read from or written to its file.
// Loading never throws: a file that cannot be used gives false and one log line.
class Image {
public:
    Image();
    // Black, opaque and valid.
    Image(std::uint32_t width, std::uint32_t height);
    Image(const std::wstring& path,
          const Vorel::ColourCorrection::ColourCorrectionManager* manager);
    Image(const Image& other);
    // The source is left empty, with an empty metadata set.
    Image(Image&& other);
    Image& operator=(const Image& other);
    Image& operator=(Image&& other);
    ~Image();

    void DestroyContents();

    // Whether ResetInPlace can take this size: the pixels' storage holds it.
    bool HoldsInPlace(std::uint32_t width, std::uint32_t height) const {
        return std::size_t(width) * height <= pixels_.capacity();
    }
    // As a new image of this size is, black, opaque, valid and without metadata, in the
    // storage it has (HoldsInPlace), so that it cannot run out of memory.
    void ResetInPlace(std::uint32_t width, std::uint32_t height);

    MetaData& GetMetaData();
    const MetaData& GetMetaData() const;

    Vorel::Colour& operator()(std::uint32_t x, std::uint32_t y) { return pixels_[Index(x, y)]; }
    const Vorel::Colour& operator()(std::uint32_t x, std::uint32_t y) const {
        return pixels_[Index(x, y)];
    }

    // A null manager means no correction. Each returns whether the image now holds a picture.
    bool Load(const std::wstring& path,
              const Vorel::ColourCorrection::ColourCorrectionManager* manager);
    bool Load(const std::vector<unsigned char>& fileContents,
              const Vorel::ColourCorrection::ColourCorrectionManager* manager);
    // Takes the bitmap and unloads it.
    bool Load(FIBITMAP* bitmap, const Vorel::ColourCorrection::ColourCorrectionManager* manager);

    std::uint32_t GetWidth() const { return width_; }
    std::uint32_t GetHeight() const { return height_; }
    const std::wstring& GetName() const { return name_; }
    bool IsValid() const { return valid_; }
    // True when the source had 16-bit or floating-point channels.
    bool WasLoadedHDR() const { return loadedHDR_; }
    std::vector<Vorel::Colour>& GetPixels() { return pixels_; }
    const std::vector<Vorel::Colour>& GetPixels() const { return pixels_; }

private:
    struct ImagePrivateInternals;

    std::size_t Index(std::uint32_t x, std::uint32_t y) const {
        return std::size_t(y) * width_ + x;
    }
    void StartLoad(std::wstring name);

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<Vorel::Colour> pixels_;
    std::wstring name_;
    bool loadedHDR_ = false;
    bool valid_ = false;
    std::unique_ptr<ImagePrivateInternals> internals_;
};

// Alpha-divided colour; a colour with alpha 0 becomes transparent black.
void UndoPremultipliedAlpha(Vorel::Colour& c);
