#pragma once

#include "core/Colour.h"
#include "core/Colour8.h"
#include "interface/TextureBlocks.h"
#include "maps/ColourMap2D.h"
#include "maps/Mipmap.h"
#include "maps/OutputModify.h"
#include "scene/SceneNodeRef.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Vorel {

namespace Interface::Maps {
class Texture2D;
}

// The map of an image file. It reads the image through its texture cache file, shares the mip
// levels with every node of the same file, and filters texels: bicubic without a footprint,
// trilinear or anisotropic with one, the nearest texel when filtering is off. A crop or placement
// window, the channel choices and the output modifier then shape the answer.
//
// Texel centres lie at (W - 1) u and (H - 1) (1 - v): u = 0 is the left column, v = 1 the top
// row, and edges clamp rather than wrap. 8-bit images stay 8-bit in memory and are decoded by
// the colour manager's table at each read; 16-bit and float images are kept as linear floats.
class TextureMap2D : public ColourMap2D {
public:
    // Never throws for a bad image or cache: the node is then invalid and looks transparent.
    TextureMap2D(const Interface::Maps::Texture2D& map, const SceneNodeMap& nodes);
    ~TextureMap2D() override;

    SceneChangeInvalidation ReplaceNodeWith(SceneNode* other) override;
    UVWParameter GetUVWParameter(const ShadingContext& context) const override;
    float MakeMonoChannel(const Colour& colour) const override;
    Colour operator()(const ShadingContext& context) const override;
    Colour operator()(const UVWParameter& p) const;
    bool isValid() const override { return valid_; }
    // A loaded image may lead the sky's directions by its brightness.
    bool CanBeImportanceSampled() const override { return valid_; }
    bool IsHDR() const override { return !isLDR_; }
    int GetWidth() const override { return GetWidth(0); }
    int GetHeight() const override { return GetHeight(0); }
    bool IsTextureMap() const override { return true; }

    int GetWidth(int level) const;
    int GetHeight(int level) const;
    int GetNumLevels() const;
    // The linear colour of texel (x, y) of a level, y from the top row, all inside the level.
    Colour GetTexel(int x, int y, int level) const;

    // Coordinates in [0, 1].
    Colour BilinearLookup(float u, float v, int level) const;
    Colour TrilinearLookup(float u, float v, float level) const;
    Colour BicubicLookup(float u, float v, int level) const;
    Colour LinearBicubicLookup(float u, float v, float level) const;
    Colour AnisotropicLookup(float u, float v, float widthU, float widthV, int maxProbes) const;
    Colour FetchTextureSample(const UVWParameter& p) const;
    Colour FilteredSample(const UVWParameter& p) const;
    Colour UnfilteredSample(const UVWParameter& p) const;
    // The crop window applied in place; false for a point outside the placement window.
    bool ApplyCrop(UVWParameter& p) const;

    const std::shared_ptr<const TextureCacheFile>& GetCacheFile() const { return cacheFile_; }
    const std::wstring& GetPath() const { return path_; }

    static MipmapsCache<Colour> m_sharedMipmapsHDR;
    static MipmapsCache<Colour8> m_sharedMipmapsLDR;

private:
    template <class Lookup> Colour WithLevels(const Lookup& lookup) const;

    std::shared_ptr<MipmapLevels<Colour>> levelsHDR_;
    std::shared_ptr<MipmapLevels<Colour8>> levelsLDR_;
    std::int32_t monoChannel_;
    std::int32_t rgbSource_;
    std::int32_t alphaSource_;
    bool straightAlpha_;
    BitmapCropPlacementInfo crop_;
    std::wstring path_;
    bool valid_ = true;
    bool isLDR_ = true;
    std::int32_t filterMode_;
    OutputModify modifier_;
    std::shared_ptr<const TextureCacheFile> cacheFile_;
};

} // namespace Vorel
