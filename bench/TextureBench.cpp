// Bitmap texture lookups and cache builds beside their plain peers, in the same run.
//
// Lookups: 65,536 fixed random points on a 1024 x 1024 8-bit image, filtered trilinear, bicubic
// and anisotropic (8 : 1), on one thread and split over every worker, through the paged cache
// (warm: every block already loaded; cold: every block purged before the pass, so each first
// touch reads the file, which the OS keeps cached) and through a plain in-memory pyramid of the
// same texels with the same filters. "ratio_one" and "ratio_all" are our lookups per second over
// the peer's (goal: at least 0.5 warm).
//
// Cache builds: a 4096 x 4096 8-bit PNG and a 2048 x 2048 float OpenEXR turned into a cache file,
// beside FreeImage loading the same file and box-filtering every level in memory
// (FreeImage_Rescale per level). "ratio" is our time over the peer's (goal: at most 2).
#include "core/BitmapInTable.h"
#include "core/Globals.h"
#include "core/Parallel.h"
#include "interface/Maps.h"
#include "maps/TextureCacheFile.h"
#include "maps/TextureMap2D.h"

#include "../tests/core/TemporaryFolder.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Vorel;
namespace fs = std::filesystem;

// Also the divisor that turns footprints given in texels into texture coordinates, as in 8.0f /
// LookupSide.
constexpr unsigned LookupSide = 1024;
constexpr unsigned long LookupCount = 65536;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A folder of the run's own that the texture cache lives under.
struct DataHome {
    KorvaneTest::TemporaryFolder folder{"korvane-texbench"};
    // The folder member is initialised before this body runs, so the variable names a folder that
    // is already made. The final 1 replaces a value inherited from the shell.
    DataHome() { setenv("XDG_DATA_HOME", folder.String().c_str(), 1); }
};

// The first call sets XDG_DATA_HOME, so it has to come before anything works out a cache path.
// LookupSetup and CacheBuild both start with it.
const fs::path& Folder() {
    static const DataHome dataHome;
    return dataHome.folder.Path();
}

std::uint8_t Pattern(unsigned x, unsigned y, unsigned channel) {
    // Repeatable texels that differ by channel and wrap at 256. At x = 10, y = 5 the last term is
    // 15, so channel 0 gives 70 + 15 + 15 = 100 and channel 1 gives 80 + 25 + 15 = 120.
    return std::uint8_t((x * (7 + channel) + y * (3 + 2 * channel) + ((x ^ y) & 31)) & 255);
}

void WritePNG(const fs::path& path, unsigned side) {
    // 32 bits a pixel, which PlainPyramid relies on when it steps 4 bytes at a time.
    FIBITMAP* bitmap = FreeImage_Allocate(int(side), int(side), 32);
    for (unsigned y = 0; y < side; ++y) {
        // FreeImage keeps the bottom row first, so the row is flipped to make y = 0 the top of the
        // picture.
        BYTE* line = FreeImage_GetScanLine(bitmap, int(side - 1 - y));
        for (unsigned x = 0; x < side; ++x) {
            // The FI_RGBA constants are used because FreeImage's byte order depends on the
            // platform.
            line[4 * x + FI_RGBA_RED] = Pattern(x, y, 0);
            line[4 * x + FI_RGBA_GREEN] = Pattern(x, y, 1);
            line[4 * x + FI_RGBA_BLUE] = Pattern(x, y, 2);
            line[4 * x + FI_RGBA_ALPHA] = 255;
        }
    }
    FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_Z_DEFAULT_COMPRESSION);
    FreeImage_Unload(bitmap);
}

void WriteEXR(const fs::path& path, unsigned side) {
    FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGBAF, int(side), int(side));
    for (unsigned y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<FIRGBAF*>(FreeImage_GetScanLine(bitmap, int(side - 1 - y)));
        // Dividing by 64 gives values from 0 to about 3.98, so many texels lie above 1, where an
        // 8-bit image could not hold them.
        for (unsigned x = 0; x < side; ++x)
            line[x] = FIRGBAF{Pattern(x, y, 0) / 64.0f, Pattern(x, y, 1) / 64.0f,
                              Pattern(x, y, 2) / 64.0f, 1.0f};
    }
    FreeImage_Save(FIF_EXR, bitmap, path.c_str(), EXR_FLOAT);
    FreeImage_Unload(bitmap);
}

// The peer: every level in memory, row-major 8-bit texels decoded by the same table.
struct PlainLevel {
    int width = 0;
    int height = 0;
    // Top row first: texel (x, y) is at y * width + x.
    std::vector<Colour8> texels;
};

// Repeats the edge texel for neighbours that fall outside the level.
int Clamp(int i, int last) {
    return i < 0 ? 0 : (i > last ? last : i);
}

float ClampFloat(float x, float high) {
    // Written as a negated test so that a NaN also becomes 0. The callers cast the result to int,
    // which would be undefined for a NaN.
    return !(x > 0.0f) ? 0.0f : (x < high ? x : high);
}

void Add(Colour& sum, const Colour& c, float w) {
    sum.r += w * c.r;
    sum.g += w * c.g;
    sum.b += w * c.b;
    sum.a += w * c.a;
}

class PlainPyramid {
public:
    // Keeps a reference to the global table, which therefore has to outlive the pyramid.
    explicit PlainPyramid(const fs::path& path) : table_(Globals::GetBitmapInTable()) {
        FIBITMAP* bitmap = FreeImage_Load(FIF_PNG, path.c_str(), 0);
        unsigned width = FreeImage_GetWidth(bitmap);
        unsigned height = FreeImage_GetHeight(bitmap);
        // Copies the current bitmap into a level, then shrinks it, until the 1 x 1 level has been
        // stored. A side of 1024 gives 11 levels, numbered 0 to 10.
        for (;;) {
            PlainLevel level;
            level.width = int(width);
            level.height = int(height);
            level.texels.resize(std::size_t(width) * height);
            for (unsigned y = 0; y < height; ++y) {
                const BYTE* line = FreeImage_GetScanLine(bitmap, int(height - 1 - y));
                for (unsigned x = 0; x < width; ++x) {
                    const BYTE* p = line + 4 * x;
                    level.texels[std::size_t(y) * width + x] =
                        Colour8(p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE], p[FI_RGBA_ALPHA]);
                }
            }
            levels_.push_back(std::move(level));
            if (width == 1 && height == 1)
                break;
            // Rounding up takes 5 to 3, 2 and 1, and leaves a side of 1 at 1 while the other side
            // goes on shrinking.
            width = (width + 1) / 2;
            height = (height + 1) / 2;
            // Each level is filtered from the one before it, so the larger bitmap can be freed as
            // soon as the smaller exists.
            FIBITMAP* smaller = FreeImage_Rescale(bitmap, int(width), int(height), FILTER_BOX);
            FreeImage_Unload(bitmap);
            bitmap = smaller;
        }
        FreeImage_Unload(bitmap);
    }

    Colour Texel(const PlainLevel& l, int x, int y) const {
        // The table decodes the texel at lookup time, so the peer pays for the conversion on each
        // read. There is no bounds check: callers clamp x and y first.
        return table_.Convert(l.texels[std::size_t(y) * std::size_t(l.width) + std::size_t(x)]);
    }

    Colour Bilinear(float u, float v, int level) const {
        const PlainLevel& l = levels_[std::size_t(level)];
        const int lastX = l.width - 1, lastY = l.height - 1;
        // u from 0 to 1 runs from the first texel to the last, not across texel edges: on a
        // 1024-wide level u = 0.5 gives x = 511.5, halfway between texels 511 and 512.
        const float x = ClampFloat(float(lastX) * u, float(lastX));
        // v points up while the rows are stored top first, so v = 1 reads row 0.
        const float y = ClampFloat(float(lastY) * (1 - v), float(lastY));
        const int x0 = int(x), y0 = int(y);
        // On the last column or row the second neighbour is the same texel again, which also
        // covers a 1 x 1 level.
        const int x1 = std::min(x0 + 1, lastX), y1 = std::min(y0 + 1, lastY);
        const float dx = x - float(x0), dy = y - float(y0);
        Colour sum(0, 0, 0, 0);
        Add(sum, Texel(l, x0, y0), (1 - dx) * (1 - dy));
        Add(sum, Texel(l, x1, y0), dx * (1 - dy));
        Add(sum, Texel(l, x0, y1), (1 - dx) * dy);
        Add(sum, Texel(l, x1, y1), dx * dy);
        return sum;
    }

    Colour Bicubic(float u, float v, int level) const {
        const PlainLevel& l = levels_[std::size_t(level)];
        const int lastX = l.width - 1, lastY = l.height - 1;
        const float x = ClampFloat(float(lastX) * u, float(lastX));
        const float y = ClampFloat(float(lastY) * (1 - v), float(lastY));
        // The 4 x 4 neighbourhood runs from x0 - 1 to x0 + 2, and likewise in y. Its weights are
        // the products of one row and one column weight.
        const int x0 = int(x), y0 = int(y);
        float wx[4], wy[4];
        Weights(x - float(x0), wx);
        Weights(y - float(y0), wy);
        Colour sum(0, 0, 0, 0);
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                Add(sum, Texel(l, Clamp(x0 - 1 + k, lastX), Clamp(y0 - 1 + i, lastY)),
                    wy[i] * wx[k]);
        return sum;
    }

    Colour Trilinear(float u, float v, float level) const {
        const int last = int(levels_.size()) - 1;
        // Level 2.25 takes 0.75 of level 2 and 0.25 of level 3. At or past the last level both
        // reads use that level, and since the weights still add up to 1 its value comes back
        // unchanged.
        const int l0 = std::min(int(level), last);
        const int l1 = std::min(l0 + 1, last);
        const float f = level - float(l0);
        Colour result(0, 0, 0, 0);
        Add(result, Bilinear(u, v, l0), 1 - f);
        Add(result, Bilinear(u, v, l1), f);
        return result;
    }

    // Probes along u, bicubic at two levels, as the map does for a footprint wider along u.
    Colour Anisotropic(float u, float v, float widthU, float widthV) const {
        // The footprint's length over its width, at most 16. The benchmark's 8 texels by 1 gives 8
        // probes.
        const int probes = std::min(16, int(std::ceil(widthU / widthV)));
        // The level is chosen for one probe's share of the footprint, here 8 / 8 = 1 texel, so the
        // long side does not blur the result.
        const float level = GetMipmapLevel(levels_[0].width, levels_[0].height,
                                           widthU / float(probes), float(levels_.size() - 1));
        const int l0 = int(level);
        const int l1 = std::min(l0 + 1, int(levels_.size()) - 1);
        const float f = level - float(l0);
        Colour result(0, 0, 0, 0);
        for (int i = 0; i < probes; ++i) {
            // Probes start at the footprint's low end: with 8 of them over 8 texels they sit from
            // 4 texels below u to 3 above.
            const float pu = std::clamp(u - widthU / 2 + float(i) * widthU / float(probes), 0.0f, 1.0f);
            Add(result, Bicubic(pu, v, l0), (1 - f) / float(probes));
            // A whole-numbered level skips the second bicubic read of 16 texels for this probe.
            // The weights over both levels and all probes add up to 1.
            if (f != 0)
                Add(result, Bicubic(pu, v, l1), f / float(probes));
        }
        return result;
    }

    int Width() const { return levels_[0].width; }
    int Levels() const { return int(levels_.size()); }

private:
    // Catmull-Rom weights for the texels at -1, 0, 1 and 2. t = 0 gives 0, 1, 0, 0, the texel
    // itself; t = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625. They add up to 1, but the negative
    // outer ones can push a result past its neighbours' range.
    static void Weights(float t, float w[4]) {
        const float t2 = t * t, t3 = t2 * t;
        w[0] = -0.5f * t3 + t2 - 0.5f * t;
        w[1] = 1.5f * t3 - 2.5f * t2 + 1.0f;
        w[2] = -1.5f * t3 + 2.0f * t2 + 0.5f * t;
        w[3] = 0.5f * t3 - 0.5f * t2;
    }

    std::vector<PlainLevel> levels_;
    const BitmapInTable& table_;
};

// The values travel as benchmark arguments, and Lookup casts them back.
enum Filter { Trilinear = 0, Bicubic = 1, Anisotropic = 2 };

// The inputs both sides share: one image behind two maps and the plain pyramid, and one list of
// points. Nothing here changes after construction, and Ours and Peer are const, so the workers
// share it by reference.
struct LookupSetup {
    SceneNodeRef<TextureMap2D> mipmapped;
    SceneNodeRef<TextureMap2D> anisotropic;
    std::unique_ptr<PlainPyramid> plain;
    std::vector<float> us, vs;
    float level = 0;

    LookupSetup() {
        const fs::path image = Folder() / "lookups.png";
        WritePNG(image, LookupSide);
        Interface::Maps::Texture2D protocol;
        protocol.filePath = image.wstring();
        mipmapped = SceneNodeRef<TextureMap2D>(new TextureMap2D(protocol, SceneNodeMap()));
        // The second map differs from the first in this setting alone; AnisotropicLookup is called
        // on this one.
        protocol.filtering = 1;
        anisotropic = SceneNodeRef<TextureMap2D>(new TextureMap2D(protocol, SceneNodeMap()));
        plain = std::make_unique<PlainPyramid>(image);
        std::mt19937 random(12345);
        // The margin of 0.02 is about 20 texels at full size, more than the 4 the anisotropic
        // footprint reaches to either side, so its probes are not clamped at the border.
        std::uniform_real_distribution<float> unit(0.02f, 0.98f);
        for (unsigned long i = 0; i < LookupCount; ++i) {
            us.push_back(unit(random));
            vs.push_back(unit(random));
        }
        // For a footprint three texels wide. The cap of 10 is the index of the 1 x 1 level of a
        // 1024-wide image.
        level = GetMipmapLevel(int(LookupSide), int(LookupSide), 3.0f / LookupSide, 10.0f);
    }

    // Looks up the points from first up to but not including end. The red channels are summed and
    // returned so that the compiler cannot drop the lookups.
    float Ours(Filter filter, unsigned long first, unsigned long end) const {
        float sum = 0;
        for (unsigned long i = first; i < end; ++i) {
            switch (filter) {
            case Trilinear:
                sum += mipmapped->TrilinearLookup(us[i], vs[i], level).r;
                break;
            case Bicubic:
                sum += mipmapped->BicubicLookup(us[i], vs[i], 0).r;
                break;
            case Anisotropic:
                // Eight texels by one, with at most 16 probes, the limit PlainPyramid::Anisotropic
                // has built in.
                sum += anisotropic->AnisotropicLookup(us[i], vs[i], 8.0f / LookupSide,
                                                      1.0f / LookupSide, 16).r;
                break;
            }
        }
        return sum;
    }

    // Mirrors Ours case by case. Levels and footprints have to stay equal in both, or the ratios
    // would compare different work.
    float Peer(Filter filter, unsigned long first, unsigned long end) const {
        float sum = 0;
        for (unsigned long i = first; i < end; ++i) {
            switch (filter) {
            case Trilinear:
                sum += plain->Trilinear(us[i], vs[i], level).r;
                break;
            case Bicubic:
                sum += plain->Bicubic(us[i], vs[i], 0).r;
                break;
            case Anisotropic:
                sum += plain->Anisotropic(us[i], vs[i], 8.0f / LookupSide, 1.0f / LookupSide).r;
                break;
            }
        }
        return sum;
    }
};

const LookupSetup& Lookups() {
    // Built on the first call and shared by the later rows. Lookup calls this ahead of its timed
    // loop, so writing the image and making the pyramid are not measured.
    static const LookupSetup setup;
    return setup;
}

void PurgeEverything() {
    // The store is a static member of the map class, so one call covers both maps in LookupSetup.
    TextureMap2D::m_sharedMipmapsLDR.PurgeAllCacheBlocksAndGetUsedCount(0xFFFFFFFFu);
}

template <class Body> double Timed(bool cold, Body body) {
    // The purge comes before the clock starts: a cold figure holds the reloading of blocks but not
    // their removal.
    if (cold)
        PurgeEverything();
    const auto start = std::chrono::steady_clock::now();
    body();
    return Seconds(start);
}

void Lookup(benchmark::State& state) {
    const LookupSetup& setup = Lookups();
    const auto filter = Filter(state.range(0));
    const bool cold = state.range(1) != 0;
    const unsigned long workers = GetMaxThreads();
    // One slot per job, so the workers write their sums without a lock.
    std::vector<float> sums(workers);
    auto split = [&](auto evaluate) {
        ParallelFor(0, workers, [&](unsigned long job) {
            // Multiplying before dividing makes neighbouring slices meet with no point lost. Three
            // workers get 0 to 21845, 21845 to 43690 and 43690 to 65536, the last taking the extra
            // points.
            sums[job] = evaluate(LookupCount * job / workers, LookupCount * (job + 1) / workers);
        });
        benchmark::DoNotOptimize(sums.data());
    };
    auto ours = [&](unsigned long a, unsigned long b) { return setup.Ours(filter, a, b); };
    auto peer = [&](unsigned long a, unsigned long b) { return setup.Peer(filter, a, b); };
    // Warm runs start with every block the points touch already loaded.
    benchmark::DoNotOptimize(ours(0, LookupCount));
    double oursOne = 0, oursAll = 0, peerOne = 0, peerAll = 0;
    for (auto _ : state) {
        // The single-thread pass and the split pass go through Timed separately, so in a cold row
        // the second does not profit from blocks the first loaded.
        oursOne += Timed(cold, [&] { benchmark::DoNotOptimize(ours(0, LookupCount)); });
        const double all = Timed(cold, [&] { split(ours); });
        oursAll += all;
        // The benchmark's own time, and so its items per second, is that of our pass on all
        // workers. The other three passes appear in the counters alone.
        state.SetIterationTime(all);
        // The peer's texels stay in memory, so it has nothing to purge and runs the same way in
        // cold rows.
        peerOne += Timed(false, [&] { benchmark::DoNotOptimize(peer(0, LookupCount)); });
        peerAll += Timed(false, [&] { split(peer); });
    }
    const double n = double(state.iterations()) * LookupCount;
    state.SetItemsProcessed(int64_t(n));
    state.counters["ours_one_Mps"] = n / oursOne / 1e6;
    state.counters["ours_all_Mps"] = n / oursAll / 1e6;
    state.counters["peer_one_Mps"] = n / peerOne / 1e6;
    state.counters["peer_all_Mps"] = n / peerAll / 1e6;
    // Both sides do the same number of lookups, so the speed ratio is the times' ratio turned
    // over: 2 s for ours against 1 s for the peer gives 0.5.
    state.counters["ratio_one"] = peerOne / oursOne;
    state.counters["ratio_all"] = peerAll / oursAll;
    state.counters["workers"] = double(workers);
}
BENCHMARK(Lookup)
    ->ArgNames({"filter", "cold"})
    ->ArgsProduct({{Trilinear, Bicubic, Anisotropic}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// FreeImage's own load and an in-memory box-filtered pyramid.
void PeerBuild(const fs::path& path, FREE_IMAGE_FORMAT format) {
    FIBITMAP* bitmap = FreeImage_Load(format, path.c_str(), 0);
    unsigned width = FreeImage_GetWidth(bitmap);
    unsigned height = FreeImage_GetHeight(bitmap);
    // Halves until both sides are 1, rounding up as PlainPyramid does: 12 steps from 4096, 11 from
    // 2048. Earlier levels are freed along the way, since the time is all that is wanted.
    while (width > 1 || height > 1) {
        width = unsigned(std::ceil(float(width) * 0.5f));
        height = unsigned(std::ceil(float(height) * 0.5f));
        FIBITMAP* smaller = FreeImage_Rescale(bitmap, int(width), int(height), FILTER_BOX);
        FreeImage_Unload(bitmap);
        bitmap = smaller;
    }
    FreeImage_Unload(bitmap);
}

void CacheBuild(benchmark::State& state) {
    const bool isFloat = state.range(0) != 0;
    const fs::path image = Folder() / (isFloat ? "build.exr" : "build.png");
    // The image is written once and kept, so a repeated call of this benchmark finds it there.
    if (!fs::exists(image)) {
        if (isFloat)
            WriteEXR(image, 2048);
        else
            WritePNG(image, 4096);
    }
    // Asked for after Folder() has pointed XDG_DATA_HOME at the run's own folder.
    const std::wstring cache = TextureCacheFile::GetCachedTextureFileName(image.wstring());
    double ours = 0, peer = 0;
    for (auto _ : state) {
        // Removes the last iteration's result outside the timed part, so that a file is made
        // afresh each time. On the first pass there may be none, which fs::remove accepts without
        // an error.
        fs::remove(fs::path(cache));
        const double mine = Timed(false, [&] {
            // Declared inside the timed body, so the cost of destroying it counts too.
            TextureCacheFile file;
            if (!file.MakeFromImage(image.wstring()))
                state.SkipWithError("the cache file was not made");
        });
        ours += mine;
        state.SetIterationTime(mine);
        peer += Timed(false, [&] { PeerBuild(image, isFloat ? FIF_EXR : FIF_PNG); });
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["peer_s"] = peer / double(state.iterations());
    // Time over time, so lower is better here, the opposite of the ratios in Lookup.
    state.counters["ratio"] = ours / peer;
}
BENCHMARK(CacheBuild)
    ->ArgNames({"float"})
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
