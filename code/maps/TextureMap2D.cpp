/*
 * Turns shading coordinates into a filtered colour from an image's mip levels. The constructor
 * loads the cache file and takes either 8-bit or float levels, and isLDR_ tells later lookups
 * which pointer to follow. A sample passes through the coordinate transform, the crop window and a
 * finiteness test, then a filter chosen by mode and footprint, and last the channel choices and
 * output modifier. WithLevels wraps the levels in a LevelReader, so one set of filter code serves
 * both texel types. ReplaceNodeWith exchanges settings, levels and cache file with a re-sent node.
 */
#include "maps/TextureMap2D.h"

#include "core/BitmapInTable.h"
#include "core/Globals.h"
#include "interface/Maps.h"
#include "scene/RenderSettings.h"
#include "scene/SceneGlobals.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Vorel {

MipmapsCache<Colour> TextureMap2D::m_sharedMipmapsHDR;
MipmapsCache<Colour8> TextureMap2D::m_sharedMipmapsLDR;

namespace {

const Colour TransparentBlack(0, 0, 0, 0);

// Colour arithmetic leaves alpha alone; filters blend all four channels.
void AddWeighted(Colour& sum, const Colour& c, float weight) {
    sum.r += weight * c.r;
    sum.g += weight * c.g;
    sum.b += weight * c.b;
    sum.a += weight * c.a;
}

Colour Blend(const Colour& a, const Colour& b, float f) {
    Colour result(0, 0, 0, 0);
    AddWeighted(result, a, 1.0f - f);
    AddWeighted(result, b, f);
    return result;
}

// Clamped in float before any conversion, so NaN and huge values never reach an integer cast.
float ClampFloat(float x, float high) {
    // Written as a negated test because NaN > 0 is false, which sends NaN to 0.
    if (!(x > 0.0f))
        return 0.0f;
    return x < high ? x : high;
}

int ClampIndex(int i, int last) {
    return i < 0 ? 0 : (i > last ? last : i);
}

// Coordinates already on the map are used as they are, so u = 1 and v = 1 address the last
// column and the top row; mirroring lands exactly on 1 and must not wrap to the far edge.
float ReduceToUnit(float x) {
    return x >= 0.0f && x <= 1.0f ? x : x - std::floor(x);
}

// The sign of a footprint does not matter to the filters, and NaN or infinity counts as no
// footprint.
float FiniteWidth(float width) {
    const float w = std::fabs(width);
    return std::isfinite(w) ? w : 0.0f;
}

// Weights for four neighbouring texels, with the point at fraction t past the second. They sum to
// 1: t = 0 gives 0, 1, 0, 0, so texel centres are reproduced, and t = 0.5 gives -0.0625, 0.5625,
// 0.5625, -0.0625. The negative outer weights can push a result outside the range of its texels.
void CatmullRomWeights(float t, float w[4]) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    w[0] = -0.5f * t3 + t2 - 0.5f * t;
    w[1] = 1.5f * t3 - 2.5f * t2 + 1.0f;
    w[2] = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
    w[3] = 0.5f * t3 - 0.5f * t2;
}

// The filters over one texture's levels, for either texel type.
template <class T> class LevelReader {
public:
    // Keeps references only, so a reader must not outlive the levels; WithLevels builds one for
    // each lookup.
    explicit LevelReader(const MipmapLevels<T>& levels)
        : levels_(levels), table_(Globals::GetBitmapInTable()) {}

    int Last() const { return int(levels_.size()) - 1; }
    const Mipmap<T>& Level(int level) const { return *levels_[std::size_t(ClampIndex(level, Last()))]; }

    Colour Texel(const Mipmap<T>& level, int x, int y) const {
        return Decode(level.GetTexel(x, y));
    }

    Colour Bilinear(float u, float v, int levelNumber) const {
        const Mipmap<T>& level = Level(levelNumber);
        const int lastX = level.GetWidth() - 1;
        const int lastY = level.GetHeight() - 1;
        // With 5 columns, u = 0.6 gives x = 2.4, so columns 2 and 3 get weights 0.6 and 0.4.
        const float x = ClampFloat(float(lastX) * u, float(lastX));
        const float y = ClampFloat(float(lastY) * (1.0f - v), float(lastY));
        const int x0 = int(x);
        const int y0 = int(y);
        const float dx = x - float(x0);
        const float dy = y - float(y0);
        // At the last column dx is 0, and the clamp keeps the unused neighbour inside the level.
        const int x1 = std::min(x0 + 1, lastX);
        const int y1 = std::min(y0 + 1, lastY);
        Colour sum(0, 0, 0, 0);
        AddWeighted(sum, Texel(level, x0, y0), (1.0f - dx) * (1.0f - dy));
        AddWeighted(sum, Texel(level, x1, y0), dx * (1.0f - dy));
        AddWeighted(sum, Texel(level, x0, y1), (1.0f - dx) * dy);
        AddWeighted(sum, Texel(level, x1, y1), dx * dy);
        return sum;
    }

    // Samples a 4 by 4 block from one texel before x0 to two after it. Indices past an edge repeat
    // the edge texel, so even a one-texel level works.
    Colour Bicubic(float u, float v, int levelNumber) const {
        const Mipmap<T>& level = Level(levelNumber);
        const int lastX = level.GetWidth() - 1;
        const int lastY = level.GetHeight() - 1;
        const float x = ClampFloat(float(lastX) * u, float(lastX));
        const float y = ClampFloat(float(lastY) * (1.0f - v), float(lastY));
        const int x0 = int(x);
        const int y0 = int(y);
        float wx[4];
        float wy[4];
        CatmullRomWeights(std::min(x - float(x0), 1.0f), wx);
        CatmullRomWeights(std::min(y - float(y0), 1.0f), wy);
        Colour sum(0, 0, 0, 0);
        for (int i = 0; i < 4; ++i) {
            const int yi = ClampIndex(y0 - 1 + i, lastY);
            for (int k = 0; k < 4; ++k)
                AddWeighted(sum, Texel(level, ClampIndex(x0 - 1 + k, lastX), yi), wy[i] * wx[k]);
        }
        return sum;
    }

    // Runs one filter on the two levels around a fractional level and blends: 2.25 takes three
    // quarters of level 2 and one quarter of level 3.
    template <class Filter> Colour AcrossLevels(float u, float v, float level, Filter filter) const {
        // Negative and NaN levels also take level 0 here, before the cast to int.
        if (!(level > 0.0f))
            return (this->*filter)(u, v, 0);
        const float clamped = std::min(level, float(Last()));
        const int l0 = int(clamped);
        const int l1 = std::min(l0 + 1, Last());
        const float f = clamped - float(l0);
        return Blend((this->*filter)(u, v, l0), (this->*filter)(u, v, l1), f);
    }

    // Spends several bicubic probes along the longer axis so that the mip level can follow the
    // shorter one. With maxProbes 16, widths 0.25 and 0.0625 have ratio 4, hence 4 probes, and the
    // level is chosen for a width of 0.0625. Past the cap the count stays at maxProbes and each
    // probe stands for a wider step.
    Colour Anisotropic(const ColourMap2D& map, float u, float v, float widthU, float widthV,
                       int maxProbes) const {
        const float major = std::max(widthU, widthV);
        const float minor = std::min(widthU, widthV);
        // A zero minor width gives an infinite ratio, and NaN fails the test too: both take
        // every probe.
        const float ratio = major / minor;
        // Rounding up keeps the width per probe within the minor width while the ratio is below
        // the cap.
        const int probes =
            ratio < float(maxProbes) ? std::max(1, int(std::ceil(ratio))) : maxProbes;
        const Mipmap<T>& top = Level(0);
        const float level = GetMipmapLevel(top.GetWidth(), top.GetHeight(),
                                           major / float(probes), float(Last()));
        const int l0 = int(level);
        const float f = level - float(l0);
        const int l1 = std::min(l0 + 1, Last());
        const Colour at0 = Probes(map, u, v, widthU, widthV, probes, l0);
        const Colour at1 = f != 0.0f ? Probes(map, u, v, widthU, widthV, probes, l1)
                                     : Colour(0, 0, 0, 0);
        return Blend(at0, at1, f);
    }

    // Here each texel covers an equal share of the map, unlike the other filters, which put
    // centres at (W - 1) u. With 4 columns, u = 0.5 gives column 2, and u = 1 gives 4, clamped to
    // 3.
    Colour Nearest(float u, float v) const {
        const Mipmap<T>& level = Level(0);
        const int lastX = level.GetWidth() - 1;
        const int lastY = level.GetHeight() - 1;
        const float x = ClampFloat(float(level.GetWidth()) * ReduceToUnit(u), float(lastX));
        const float y = ClampFloat(float(level.GetHeight()) * (1.0f - ReduceToUnit(v)), float(lastY));
        return Texel(level, int(x), int(y));
    }

private:
    Colour Decode(const Colour8& texel) const { return table_.Convert(texel); }
    Colour Decode(const Colour& texel) const { return texel; }

    // The probes lie along the footprint's long axis; one that falls off the map adds nothing
    // but still counts.
    Colour Probes(const ColourMap2D& map, float u, float v, float widthU, float widthV, int probes,
                  int level) const {
        Colour sum(0, 0, 0, 0);
        for (int i = 0; i < probes; ++i) {
            float pu = u;
            float pv = v;
            if (widthU > widthV)
                pu = u - widthU / 2 + float(i) * widthU / float(probes);
            else
                pv = v - widthV / 2 + float(i) * widthV / float(probes);
            // With one of four probes off the map, three samples are summed but divided by 4, so
            // colour and alpha fade together at the border.
            if (map.BindCoordinatesToRange(pu, pv, true))
                AddWeighted(sum, Bicubic(pu, pv, level), 1.0f);
        }
        Colour average(0, 0, 0, 0);
        AddWeighted(average, sum, 1.0f / float(probes));
        return average;
    }

    const MipmapLevels<T>& levels_;
    const BitmapInTable& table_;
};

// Levels read only the file they were made with, and a replaced file keeps its inode busy while
// held, so a node with another opened file holds another picture.
bool SameCacheFile(const TextureCacheFile& a, const TextureCacheFile& b) {
    return a.IsLoaded() == b.IsLoaded() && a.GetDevice() == b.GetDevice() &&
           a.GetInode() == b.GetInode();
}

bool SameCrop(const BitmapCropPlacementInfo& a, const BitmapCropPlacementInfo& b) {
    return a.cropEnabled == b.cropEnabled && a.cropMode == b.cropMode && a.cropU == b.cropU &&
           a.cropV == b.cropV && a.cropWidth == b.cropWidth && a.cropHeight == b.cropHeight &&
           a.cropFlag == b.cropFlag && a.cropValue == b.cropValue;
}

} // namespace

TextureMap2D::TextureMap2D(const Interface::Maps::Texture2D& map, const SceneNodeMap&)
    : ColourMap2D(map), monoChannel_(std::int32_t(map.monoChannel)),
      rgbSource_(std::int32_t(map.rgbSource)), alphaSource_(std::int32_t(map.alphaSource)),
      straightAlpha_(map.skipAlphaScale), crop_(map.crop), path_(map.filePath),
      filterMode_(std::int32_t(map.filtering)), modifier_(map.output) {
    auto file = std::make_shared<TextureCacheFile>();
    // Stored before the load is tried, because ReplaceNodeWith dereferences cacheFile_ even on an
    // invalid node.
    cacheFile_ = file;
    if (!file->MakeFromImage(path_)) {
        valid_ = false;
        alphaSource_ = 0;
        // isLDR_ is still true here, so this is the pointer that size queries and lookups follow
        // on an invalid node.
        levelsLDR_ = m_sharedMipmapsLDR.CreateDefaultLevels();
        return;
    }
    isLDR_ = file->GetHeader().bitsPerTexel == 32;
    if (isLDR_)
        levelsLDR_ = file->WasRegenerated() ? m_sharedMipmapsLDR.ForceEntryCreation(path_, file)
                                            : m_sharedMipmapsLDR.CreateEntry(path_, file);
    else
        levelsHDR_ = file->WasRegenerated() ? m_sharedMipmapsHDR.ForceEntryCreation(path_, file)
                                            : m_sharedMipmapsHDR.CreateEntry(path_, file);
}

TextureMap2D::~TextureMap2D() = default;

// Chooses the level type for the lookups. The callable is instantiated for both readers, so it
// must compile with either and give a Colour.
template <class Lookup> Colour TextureMap2D::WithLevels(const Lookup& lookup) const {
    if (isLDR_)
        return lookup(LevelReader<Colour8>(*levelsLDR_));
    return lookup(LevelReader<Colour>(*levelsHDR_));
}

// When something differs, this node takes over the state of other by swaps, and other is left with
// the old values, levels included. Differences add up in the returned change, so the fields after
// a first mismatch are still compared and swapped.
SceneChangeInvalidation TextureMap2D::ReplaceNodeWith(SceneNode* other) {
    TextureMap2D* same = SameKind(*this, other);
    if (!same)
        return ColourMap2D::ReplaceNodeWith(other);
    SceneChangeInvalidation change = ColourMap2D::ReplaceNodeWith(other);
    change += CompareAndSwap(path_, same->path_, FullRetrace);
    change += CompareAndSwap(filterMode_, same->filterMode_, FullRetrace);
    change += CompareAndSwap(monoChannel_, same->monoChannel_, FullRetrace);
    change += CompareAndSwap(rgbSource_, same->rgbSource_, FullRetrace);
    change += CompareAndSwap(alphaSource_, same->alphaSource_, FullRetrace);
    change += CompareAndSwap(straightAlpha_, same->straightAlpha_, FullRetrace);
    if (!SameCrop(crop_, same->crop_)) {
        std::swap(crop_, same->crop_);
        change += FullRetrace;
    }
    change += CompareAndSwap(modifier_, same->modifier_, FullRetrace);
    // Only the node whose re-send regenerates an edited image's file sees the edit as a source
    // change; the other nodes of the path see another file. A missing image that appeared (or
    // the reverse) changes validity.
    if ((same->cacheFile_ && same->cacheFile_->IsSourceChanged()) || valid_ != same->valid_ ||
        !SameCacheFile(*cacheFile_, *same->cacheFile_))
        change += FullRetrace;
    if (change.HasNoChanges())
        return NoChanges;
    // The levels travel with their own cache file; nothing is re-pointed at another file.
    std::swap(levelsHDR_, same->levelsHDR_);
    std::swap(levelsLDR_, same->levelsLDR_);
    std::swap(cacheFile_, same->cacheFile_);
    std::swap(valid_, same->valid_);
    std::swap(isLDR_, same->isLDR_);
    return ReportChange(change);
}

// With environmentMapping 5 the image is centred on the render and keeps its proportions. A 2:1
// image on a square render has r / a = 0.5, so u from 0 to 1 becomes 0.25 to 0.75 and widthU
// halves with it; an image narrower than the render has v treated the same way.
UVWParameter TextureMap2D::GetUVWParameter(const ShadingContext& context) const {
    UVWParameter p = ColourMap2D::GetUVWParameter(context);
    if (GetCoordinateParams().environmentMapping != 5)
        return p;
    const RenderSettings& settings = Globals::GetRenderSettings();
    const float a = float(GetWidth()) / float(GetHeight());
    const float r = float(settings.GetWidth()) / float(settings.GetHeight());
    if (a > r) {
        p.uvw.u = (r / a) * p.uvw.u + (1.0f - r / a) / 2.0f;
        p.widthU *= r / a;
    } else {
        p.uvw.v = (a / r) * p.uvw.v + (1.0f - a / r) / 2.0f;
        p.widthV *= a / r;
    }
    return p;
}

float TextureMap2D::MakeMonoChannel(const Colour& colour) const {
    switch (monoChannel_) {
    case 0:
        return (colour.r + colour.g + colour.b) / 3.0f;
    case 1:
        return colour.a;
    default:
        return 0.0f;
    }
}

Colour TextureMap2D::operator()(const ShadingContext& context) const {
    const UVWParameter p = GetUVWParameter(context);
    if (!valid_ || IsRearProjectedUVW(context))
        return TransparentBlack;
    return (*this)(p);
}

Colour TextureMap2D::operator()(const UVWParameter& p) const {
    UVWParameter q = p;
    if (!TransformCoordinates(q, true) || !ApplyCrop(q))
        return TransparentBlack;
    // Without this an infinite u would become NaN in ReduceToUnit, clamp to 0 and return a texel
    // of the left column as if it were a hit.
    if (!std::isfinite(q.uvw.u) || !std::isfinite(q.uvw.v) || !std::isfinite(q.widthU) ||
        !std::isfinite(q.widthV))
        return TransparentBlack;
    const Colour texel = FetchTextureSample(q);

    Colour result(0, 0, 0, 1);
    float alpha = 1.0f;
    // Source 0 takes the texel's alpha, 1 the mean of its colours, and any other value leaves the
    // sample opaque.
    switch (alphaSource_) {
    case 0:
        alpha = texel.a;
        break;
    case 1:
        alpha = (texel.r + texel.g + texel.b) / 3.0f;
        break;
    default:
        break;
    }
    result.a = alpha;
    // The factor is the alpha chosen above, whichever source it came from: red 0.8 at alpha 0.5
    // gives 0.4. It applies to rgbSource_ 0 only.
    const float scale = straightAlpha_ ? 1.0f : alpha;
    if (rgbSource_ == 0)
        result = Colour(texel.r * scale, texel.g * scale, texel.b * scale, result.a);
    else if (rgbSource_ == 1)
        result = Colour(texel.a, texel.a, texel.a, result.a);
    else
        result = Colour(0, 0, 0, result.a);
    return modifier_.Apply(result);
}

// Mode 0 stretches the cropped part over the whole map; mode 1 shrinks the image into the window
// and rejects points outside it. Other modes leave p as it is. cropV counts from the top while v
// counts from the bottom, hence the flips through 1 - v.
bool TextureMap2D::ApplyCrop(UVWParameter& p) const {
    if (!crop_.cropEnabled)
        return true;
    const float left = crop_.cropU;
    const float top = crop_.cropV;
    const float width = crop_.cropWidth;
    const float height = crop_.cropHeight;
    float& u = p.uvw.u;
    float& v = p.uvw.v;
    if (crop_.cropMode == 0) {
        // With left 0.25 and width 0.5, u from 0 to 1 reads 0.25 to 0.75, and a footprint covers
        // half as much of the image.
        u = u * width + left;
        v = 1.0f - ((1.0f - v) * height + top);
        p.widthU *= width;
        p.widthV *= height;
    } else if (crop_.cropMode == 1) {
        const float down = 1.0f - v;
        // Half-open on both axes: with left 0.25 and width 0.5, u = 0.25 is inside and 0.75 is
        // outside. A window of zero width or height holds no point, so the divisions below do not
        // meet 0.
        if (u < left || u >= left + width || down < top || down >= top + height)
            return false;
        u = (u - left) / width;
        v = 1.0f - (down - top) / height;
        if (width != 0.0f)
            p.widthU /= width;
        if (height != 0.0f)
            p.widthV /= height;
    }
    return true;
}

// Filter mode 2 and samples flagged zeroFootprint read one texel; the rest are filtered.
Colour TextureMap2D::FetchTextureSample(const UVWParameter& p) const {
    if (filterMode_ != 2 && !p.zeroFootprint)
        return FilteredSample(p);
    return UnfilteredSample(p);
}

Colour TextureMap2D::UnfilteredSample(const UVWParameter& p) const {
    return WithLevels([&](const auto& reader) { return reader.Nearest(p.uvw.u, p.uvw.v); });
}

Colour TextureMap2D::FilteredSample(const UVWParameter& p) const {
    const float u = ReduceToUnit(p.uvw.u);
    const float v = ReduceToUnit(p.uvw.v);
    const float widthU = FiniteWidth(p.widthU);
    const float widthV = FiniteWidth(p.widthV);
    // No width means no level to choose, so the full-size level is interpolated with the bicubic
    // filter.
    if (widthU == 0.0f && widthV == 0.0f)
        return BicubicLookup(u, v, 0);
    switch (filterMode_) {
    case 0:
        // Sized by the wider axis, so a stretched footprint is blurred along its narrow axis too.
        return TrilinearLookup(u, v,
                               GetMipmapLevel(GetWidth(), GetHeight(), std::max(widthU, widthV),
                                              float(GetNumLevels() - 1)));
    case 1:
        return AnisotropicLookup(u, v, widthU, widthV, 16);
    default:
        return TransparentBlack;
    }
}

Colour TextureMap2D::BilinearLookup(float u, float v, int level) const {
    return WithLevels([&](const auto& reader) { return reader.Bilinear(u, v, level); });
}

Colour TextureMap2D::TrilinearLookup(float u, float v, float level) const {
    // decay_t strips the const reference, so &Reader::Bilinear names the filter of whichever
    // reader was passed.
    return WithLevels([&](const auto& reader) {
        using Reader = std::decay_t<decltype(reader)>;
        return reader.AcrossLevels(u, v, level, &Reader::Bilinear);
    });
}

Colour TextureMap2D::BicubicLookup(float u, float v, int level) const {
    return WithLevels([&](const auto& reader) { return reader.Bicubic(u, v, level); });
}

Colour TextureMap2D::LinearBicubicLookup(float u, float v, float level) const {
    return WithLevels([&](const auto& reader) {
        using Reader = std::decay_t<decltype(reader)>;
        return reader.AcrossLevels(u, v, level, &Reader::Bicubic);
    });
}

Colour TextureMap2D::AnisotropicLookup(float u, float v, float widthU, float widthV,
                                       int maxProbes) const {
    return WithLevels([&](const auto& reader) {
        // At least one probe, as the width and the sum are divided by the count.
        return reader.Anisotropic(*this, u, v, widthU, widthV, std::max(1, maxProbes));
    });
}

Colour TextureMap2D::GetTexel(int x, int y, int level) const {
    return WithLevels([&](const auto& reader) {
        return reader.Texel(reader.Level(level), x, y);
    });
}

// A level past either end answers for the nearest existing one, as in LevelReader::Level.
int TextureMap2D::GetWidth(int level) const {
    if (isLDR_)
        return (*levelsLDR_)[std::size_t(ClampIndex(level, int(levelsLDR_->size()) - 1))]->GetWidth();
    return (*levelsHDR_)[std::size_t(ClampIndex(level, int(levelsHDR_->size()) - 1))]->GetWidth();
}

int TextureMap2D::GetHeight(int level) const {
    if (isLDR_)
        return (*levelsLDR_)[std::size_t(ClampIndex(level, int(levelsLDR_->size()) - 1))]->GetHeight();
    return (*levelsHDR_)[std::size_t(ClampIndex(level, int(levelsHDR_->size()) - 1))]->GetHeight();
}

int TextureMap2D::GetNumLevels() const {
    return int(isLDR_ ? levelsLDR_->size() : levelsHDR_->size());
}

} // namespace Vorel
