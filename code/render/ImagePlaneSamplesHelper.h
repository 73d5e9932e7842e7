#pragma once

#include "core/Colour.h"
#include "core/CriticalSection.h"
#include "core/Pixel.h"
#include "core/Vector2.h"
#include "render/ContrastFilter.h"
#include "render/DisplayByteTable.h"
#include "render/Grid.h"
#include "render/ImagePlaneSampleGenerator.h"
#include "render/VoronoiGrid.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Image;

namespace Vorel {

class PixelSample;

// The overlay drawn over the display image.
enum class DiagnosticElement : std::uint32_t {
    SampleCount = 0,
    ContrastOverlay = 1,
    DensityOverlay = 2,
    WholeSamplesRequired = 3,
    SamplesRequired = 4,
    UpdatedPixelsOverlay = 5,
    NoOverlay = 7,
};

// Decides where the progressive renderer traces next within the render region, and keeps the
// per-pixel state behind that: sample density, local contrast, samples still required, converged
// flags, the nearest sampled pixel of every pixel, and the packed display image.
//
// Sampling runs one random phase (minSamples per pixel, at most maxSamples in any pixel), then six
// guided passes. Each guided pass rebuilds a sampling map from the image so far and hands out
// exactly the samples it asks for; the contrast scale halves from pass to pass (32 ... 1) while
// the per-pixel cap rises (maxSamples / 5, 4, 3, 2, 1, 1), so a contrast that asks for nothing
// early may ask for more later.
class ImagePlaneSamplesHelper {
public:
    ImagePlaneSamplesHelper(int width, int height, Grid<PixelSample>& pixelGrid,
                            const std::optional<Pixel::Region>& renderRegion);

    // Starts the random phase over fresh grids, from the render settings.
    void Initialise();
    // New image size or region: the grids follow and are cleared; the generation goes on. Out of
    // memory, it throws and changes nothing.
    void Resize(int width, int height, const std::optional<Pixel::Region>& renderRegion);
    void InitGrids();

    // False once per generator, ending the frame buffer's batch; the next call starts the next
    // pass. After the last pass it sets finished and answers false.
    bool Next(Vector2& position);
    // The same, with the position left undecided inside its pixel (ImagePlaneAux::PositionOf
    // with the image's size decides it, on any thread).
    bool NextPlacement(Placement& placement);
    // The next count of NextPlacement's sequence, as far as the current generator goes (the
    // first may start a pass): answers how many, fewer than count where NextPlacement would
    // have answered false, which it then stands for.
    std::size_t NextPlacements(Placement* placements, std::size_t count);
    // The same run claimed but not placed: answers how many, with their first index in first,
    // for PlaceClaimed to place on any thread, until the next claim or pass.
    std::uint64_t ClaimPlacements(std::uint64_t count, std::uint64_t& first);
    void PlaceClaimed(std::uint64_t first, std::size_t count, Placement* placements) const {
        generator->PlaceClaimed(first, count, placements);
    }
    void CountClaimedRows(std::uint64_t first, std::uint64_t count, std::uint64_t* rows) const {
        generator->CountClaimedRows(first, count, rows);
    }
    // While more than half of the random phase is still to come.
    bool IsEarlyFrame() const;
    // How far a render has come, in positions, before a batch of batchSize whose first placed
    // positions this sampler gave already: done, out of total, which counts the random phase and
    // every guided pass as large as the current generator.
    struct Progress {
        float done;
        float total;
    };
    Progress GetProgress(std::uint64_t batchSize, std::uint64_t placed) const;
    // The positions the current generator has left; 0 without one.
    std::uint64_t GetPositionsLeft() const;
    void UpdateWithImageChanges();

    // What a map's cells ask for at this pass: at most cap, at least least, a sample for each
    // perSample of a cell's largest contrast; less what a pixel took, and 1 at most where it took
    // none.
    struct RequiredTerms {
        float cap;
        float least;
        float perSample;
        float ContrastRequired(const Vector4& contrast) const;
        float Required(const Vector4& contrast, unsigned short taken) const;
    };
    RequiredTerms GetRequiredTerms() const;
    // Once the map grids are made (BuildSamplingMap).
    float CalculateContrastSamplesRequired(std::uint64_t col, std::uint64_t row) const;
    float CalculateSamplesRequired(std::uint64_t col, std::uint64_t row) const;
    void BuildSamplingMap();
    // While the team traces the random phase's last batch, on the thread beside that loop: the
    // grids the first map will make, made now, where a map will follow.
    void MakeMapGridsAhead();
    // The pixels changed other than by samples at the positions this sampler handed out (samples
    // added by hand, colours summed again): the next map reads every pixel.
    void ForgetWhatChanged();
    // The last pass of a render in which every pixel had its most builds no map: this builds
    // the one it would have, which density, contrast and samples required then show. The map
    // overlays call it; other readers of those grids call it first.
    void BuildPendingMap();

    // Image row y, columns [first, last): flags[x - first] is 1 where the pixel was not
    // converged, else 0 (always outside the region); afterwards the row's pixels in the region
    // are all converged. Rows may be taken on different threads at once.
    void TakeUnconverged(std::uint64_t y, std::uint64_t first, std::uint64_t last,
                         unsigned char* flags);
    void ClearConverged();
    // Whether every pixel of the region is converged, so that TakeUnconverged flags none.
    bool EveryPixelConverged() const;

    // From worker threads, all into the one grid at once; a row is splatted by one worker at a
    // time.
    void UpdateVoronoi(const PixelSample& pixel, std::uint64_t x, std::uint64_t y);
    // The same for count pixels of image row y, at columns xs, from one worker.
    void UpdateVoronoiRow(std::uint64_t y, const std::uint64_t* xs, std::size_t count);
    int GetSplatRadius(std::uint64_t x, std::uint64_t y) const;
    // Brings the Voronoi grid up to date with every splat so far.
    void MergeVoronoi();
    // The same for the look-ups below, and alongside(y) for every image row y in [first, last),
    // on any worker, once the nearest sampled pixels of row y are final. Once every pixel is
    // splatted the look-ups need no grid, and the grid is left for MergeVoronoi() to write.
    void MergeVoronoi(std::uint64_t first, std::uint64_t last,
                      const std::function<void(std::uint64_t y)>& alongside);
    // The sampled pixel nearest to image pixel (x, y), itself when sampled; false outside the
    // region and where no sampled pixel reaches. Needs merged grids.
    bool FindNearestSampled(std::uint64_t x, std::uint64_t y, Pixel::Position& nearest) const;
    // FindNearestSampled for image row y, columns [first, last): nearest[x - first] is the
    // index (row * imageWidth + column) of the pixel's nearest sampled pixel in an image-sized
    // grid of that width, or -1 where there is none.
    void FindNearestSampledRow(std::uint64_t y, std::uint64_t first, std::uint64_t last,
                               std::uint64_t imageWidth, std::int64_t* nearest) const;
    // Whether every pixel of the region has been splatted since the grids were cleared, so that
    // each is its own nearest sampled pixel.
    bool EveryPixelSplatted() const;
    // Image row y, columns [first, last): sites[x - first] is 1 where the pixel was splatted
    // since the grids were cleared, else 0 (always outside the region). A pixel that was not is
    // never its own nearest sampled pixel.
    void CopySplatted(std::uint64_t y, std::uint64_t first, std::uint64_t last,
                      unsigned char* sites) const;

    // Image coordinates; outside the region, or before the first map or packing makes their
    // grids: 0, 0, (0, 0, 0, 0), 0; GetConverged outside the region: true.
    float GetSamplesRequired(std::uint64_t x, std::uint64_t y) const;
    std::uint32_t GetDisplayImageColour(std::uint64_t x, std::uint64_t y) const;
    // The packed words of image row y, columns [first, last), all inside the region.
    void CopyDisplayWords(std::uint64_t y, std::uint64_t first, std::uint64_t last,
                          std::uint32_t* words) const;
    Vector4 GetContrast(std::uint64_t x, std::uint64_t y) const;
    float GetSampleDensity(std::uint64_t x, std::uint64_t y) const;
    bool GetConverged(std::uint64_t x, std::uint64_t y) const;
    void SetConverged(std::uint64_t x, std::uint64_t y);

    // Packs the image-sized colours of the region into displayImage under the colour-manager
    // lock, with the overlay. Without an overlay, through a byte table, only the colours that
    // changed since the last such packing are packed again.
    void UpdateDisplayImage(const Grid<Colour>& colours, DiagnosticElement diagnostic);
    Colour GetDiagnosticElementColour(DiagnosticElement diagnostic, std::uint64_t x,
                                      std::uint64_t y) const;

    const Pixel::Region& GetRegion() const { return region; }
    // Whether the grids are those of an image of width x height rendering newRegion.
    bool HasGridsFor(std::uint64_t width, std::uint64_t height,
                     const Pixel::Region& newRegion) const {
        return region == newRegion && sampleCounts.width == width &&
               sampleCounts.height == height;
    }

    Pixel::Region region;
    float minSamples = 1;
    float maxSamples = 1;
    std::uint32_t guidedSampleCount = 0;
    int passesRemaining = 6;
    float contrastScale = 64.0f;
    float contrastThreshold = 0.05f;
    std::uint64_t samplesInGenerator = 0;
    bool randomPhase = true;
    bool finished = false;
    bool generatorExhausted = false;
    VoronoiGrid voronoi;
    // Region-sized; the map's grids are empty until the first map of a size, the packed words
    // until the first packing.
    Grid<float> density;
    Grid<Vector4> contrast;
    Grid<char> converged;
    Grid<std::uint32_t> displayImage;
    Grid<float> samplingMap;
    // Image-sized; the generators count only the region's pixels, and the rest stay 0.
    Grid<unsigned short> sampleCounts;
    Grid<PixelSample>& pixels;
    std::unique_ptr<ImagePlaneSampleGenerator> generator;

private:
    // The generators' plans, one pass after another.
    PassPlanStorage planStorage_;
    void GetNewRandomGenerator(unsigned long count);
    // Density, contrast and sampling map at the region's size, zero where newly made.
    void MakeMapGrids();
    void GetNewGuidedGenerator();
    // BuildSamplingMap; where planned is given, it gets the planning of the pass, which plans
    // it as the map's rows are made.
    void BuildSamplingMap(std::unique_ptr<GuidedPlanning>* planned);
    void StartEmptyLastPass();
    // Once the current generator answered false: the next pass, or finished (answers false).
    bool StartNextPass();
    // Leaves the cells of the grids InitGrids sets as they were: call InitGrids next.
    void ResizeGrids(const Pixel::Region& newRegion, std::uint64_t width, std::uint64_t height);
    bool InRegion(std::uint64_t x, std::uint64_t y) const {
        return region.Contains(Pixel::Position(x, y));
    }
    // Sets the counts of an image region to 0.
    void ClearCounts(const Pixel::Region& counted);
    unsigned short PerPixelCap() const;
    // Whether every pixel of the region was given at least the most samples any pass asks of it.
    bool EveryPixelHasItsMost() const;

    // Until the first sampling map gives a density, every splat has the largest radius: the
    // splatted pixels are only noted, and merging fills the grid from them in one sweep, unless
    // voronoiFilled_ says it holds every pixel noted (cleared by notes on any worker).
    // A map that the last pass left unbuilt (BuildPendingMap).
    bool mapPending_ = false;
    bool largestSplatsOnly_ = true;
    std::atomic<bool> voronoiFilled_{true};
    Grid<char> splatted_;
    // The region's pixels that splatted_ notes (in either mode), and whether the grid names every
    // cell as its own nearest since they all were.
    std::atomic<std::uint64_t> pixelsSplatted_{0};
    // The region's converged pixels, counted as they become converged.
    std::atomic<std::uint64_t> pixelsConverged_{0};
    bool ownNearestMerged_ = false;
    // Notes row's splatted columns and says whether every pixel of the region is now noted.
    bool NoteSplats(std::uint64_t row, const std::uint64_t* xs, std::size_t count);
    // The grid names each cell itself.
    void MergeOwnNearest();

    // What the contrast filter measured the last map from, while every pixel is sampled.
    ContrastInputs contrastInputs_;
    // Whether the pixels changed since the last map only where the current generator counted
    // them, and the density grid is that map's.
    bool changesKnown_ = false;
    // Per region row, the columns the current generator counted (ListChanges).
    std::vector<std::vector<std::uint32_t>> counted_;
    // Lists them; false where they cannot be named.
    bool ListChanges();
    // ContrastInputs::changedInRow for what ListChanges listed; writes the row's densities.
    void MarkChangesInRow(std::uint64_t row, unsigned char* flags);
    // The same where any cell may have changed: every cell's flags and density.
    void MarkEveryCellInRow(std::uint64_t row, unsigned char* flags);

    // For the colour manager of the last display update; rebuilt when the manager changes.
    std::unique_ptr<const DisplayByteTable> displayBytes_;
    std::uint64_t displayBytesBuilt_ = 0;
    // The colours displayImage was last packed from through the table of that generation, when
    // it was packed without an overlay: words whose colour is the same bit for bit are kept.
    // Made at the first such packing of a process, in huge pages: 4 MB of small fresh pages took
    // 3 to 9 ms of the first render at 512 x 512, 0.5 ms as two huge pages (RenderBench,
    // Window/1, local timers, loaded machine).
    Grid<Colour, HugePageAllocator<Colour>> packedFrom_;
    std::uint64_t packedWith_ = 0;
    bool packedFromHolds_ = false;
};

} // namespace Vorel
