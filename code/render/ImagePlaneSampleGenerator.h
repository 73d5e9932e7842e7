#pragma once

#include "core/HugePages.h"
#include "core/Pixel.h"
#include "core/Vector2.h"
#include "render/Grid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vorel {

class PoissonDisk;

// A position as the generators decide it, in order: its pixel and the pixel's sample index (the
// pixel's count before it). The position inside the pixel follows from these alone
// (ImagePlaneAux::PositionOf), so it can be made on any thread, after the order is settled. A
// generator that does not place by pixel gives its position whole.
struct Placement {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t sampleIndex = 0;

    static constexpr std::uint32_t Whole = 0xFFFFFFFFu;  // above any sample count
    // x and y then hold the position's bits.
    static Placement OfPosition(const Vector2& position);
    bool IsWhole() const { return sampleIndex == Whole; }
};

// Hands out image-plane positions for eye rays: x from 0 (left) to 1 (right), y from 0 (bottom)
// to 1 (top), while pixel rows count from the top.
class ImagePlaneSampleGenerator {
public:
    ImagePlaneSampleGenerator(const Pixel::Region& renderRegion, std::uint32_t imageWidth,
                              std::uint32_t imageHeight)
        : region(renderRegion), width(imageWidth), height(imageHeight) {}
    virtual ~ImagePlaneSampleGenerator() = default;

    // False once exhausted.
    virtual bool Next(Vector2& position) = 0;
    // The same sequence as Next, undecided inside the pixel: Next gives PositionOf each.
    // A generator that places no pixel gives Next's positions whole.
    virtual bool NextPlacement(Placement& placement);
    // The next count of NextPlacement's sequence in one call: answers how many, fewer than count
    // only once exhausted.
    virtual std::size_t NextPlacements(Placement* placements, std::size_t count);
    // Takes the next run of up to most positions of the sequence without placing them: answers
    // how many, fewer than most only once exhausted, and their first index in first. One thread
    // at a time, as NextPlacement.
    virtual std::uint64_t ClaimRun(std::uint64_t most, std::uint64_t& first);
    // The placements of claimed indices [first, first + count), on any thread at once.
    virtual void PlaceClaimed(std::uint64_t first, std::size_t count, Placement* placements) const;
    // rows[y] for each image row y (height of them) gets how many of claimed indices
    // [first, first + count) it places in that row; positions given whole count nowhere.
    virtual void CountClaimedRows(std::uint64_t first, std::uint64_t count,
                                  std::uint64_t* rows) const;
    virtual std::uint64_t GetNoSamplesRemaining() const = 0;
    // The counts it reads went back to 0: what it counted before is no longer there to take
    // back (ReturnUnclaimed).
    virtual void CountsCleared() {}
    // Before it is replaced part way: the positions it will not hand out leave the counts.
    virtual void ReturnUnclaimed() {}
    // The pixels it may have given positions to, for a caller that knows everything else about
    // the pixels: counted[row] (cleared, one for each row of the region) gets the region columns
    // of that region row's, in no order. Answers false, listing nothing, where it cannot name
    // them.
    virtual bool ListCounted(std::vector<std::vector<std::uint32_t>>& counted) const {
        (void)counted;
        return false;
    }

    const Pixel::Region region;
    const std::uint32_t width;
    const std::uint32_t height;

private:
    // Claimed by the default ClaimRun, which places them in turn.
    std::vector<Placement> claimed_;
    std::uint64_t claimedFrom_ = 0;
    std::uint64_t claimedEnd_ = 0;
};

// Pixel centres, row by row; the region is not consulted.
class RasterOrderGenerator : public ImagePlaneSampleGenerator {
public:
    RasterOrderGenerator(int imageWidth, int imageHeight, const Pixel::Region& renderRegion);
    bool Next(Vector2& position) override;
    std::uint64_t GetNoSamplesRemaining() const override;

private:
    int x_ = -1;
    int y_ = 0;
};

// Room for the plans of passes made one after another, of which one at a time is in use: a
// pass's plan takes some 9 bytes a pixel, which every pass had mapped afresh (PlacementBench).
// byTile holds the cells in the region's order while the plan is built.
struct PassPlanStorage {
    // Words kept from plan to plan, taken anew only to grow, and then left unset for the workers
    // that write them all, on huge pages from 1 MiB on. Set to zero on the calling thread as a
    // vector grew, 4 KiB at a time, the first plan of a sampler had faulted in its 2 MB a page
    // after another on the render thread while the team waited (RenderBench, Headless/1, first
    // iteration: 525 faults, 4 to 30 ms on a virtual machine, where a fault costs some 25 us).
    class Words {
    public:
        std::uint32_t* Hold(std::size_t count);

    private:
        std::unique_ptr<HugePageArray<std::uint32_t>> block_;
        std::size_t held_ = 0;
    };
    Words byTile;
    Words cells;
    Words totals;
    // Per region row, the columns of the pixels a guided plan gave positions. Kept from plan to
    // plan: made anew each pass, the workers that fill them grew and trimmed their heaps every
    // pass (PlacementBench, Guided/512, one worker: 8 to 11 ns a position became 12 to 37).
    std::vector<std::vector<std::uint32_t>> countedRows;
};

// count positions over the region, at most maxPerPixel in any pixel: every pixel gets count /
// (pixels) of them, and the pixels of a part left over one more, where the run's seed spreads
// them. Fewer than count only where the pixels' caps leave no room. When the first position is
// asked for, the pass is decided whole on the worker team and the counts raised (see the .cpp).
std::unique_ptr<ImagePlaneSampleGenerator>
CreateRandomGenerator(Grid<unsigned short>& sampleCounts, const Pixel::Region& region,
                      unsigned long count, unsigned short maxPerPixel,
                      PassPlanStorage* storage = nullptr);

// count positions only in cells of the region-sized map that still ask for a whole sample, each
// taking one from its cell, in the order of the random pass. The cells and the counts are
// debited for the whole pass when its first position is asked for.
std::unique_ptr<ImagePlaneSampleGenerator>
CreateGuidedGenerator(Grid<unsigned short>& sampleCounts, Grid<float>& samplingMap,
                      const Pixel::Region& region, unsigned long count,
                      PassPlanStorage* storage = nullptr);

// A guided pass planned while its map is being made, two rows at a time: the map's maker hands
// each tile row on once both its rows are final, so that the plan reads the map without a sweep
// and a loop of the team of its own. The pass, its positions and the grids it debits are those
// CreateGuidedGenerator's would be for the finished map and its count of whole samples.
class GuidedPlanning {
public:
    virtual ~GuidedPlanning() = default;
    // The rows of the map are taken in pairs from the region's first: pair p is region rows
    // 2p and 2p + 1 (the last pair may hold one).
    virtual std::uint64_t TileRows() const = 0;
    // Once both rows of the pair are final, on any worker, each pair once.
    virtual void PlanTileRow(std::uint64_t tileRow) = 0;
    // Every pair planned: the generator of the pass, count its whole samples.
    virtual std::unique_ptr<ImagePlaneSampleGenerator> Finish(unsigned long count) = 0;
};

std::unique_ptr<GuidedPlanning> StartGuidedPlanning(Grid<unsigned short>& sampleCounts,
                                                    Grid<float>& samplingMap,
                                                    const Pixel::Region& region,
                                                    PassPlanStorage* storage);

namespace ImagePlaneAux {

// 512 points in the unit square, the same in every run: a pixel's m-th sample sits at point
// m (mod 512), shifted toroidally by an amount fixed by the run's seed and the pixel. The set
// that PoissonDisk places from seed PoissonDiskSeed, read from a table (PoissonDiskTable.h).
const PoissonDisk& GetPoissonDisk();
constexpr std::size_t PoissonPoints = 512;
// One disk for every run: the run's seed moves each pixel's copy of it instead.
constexpr std::uint32_t PoissonDiskSeed = 1;

// A region-relative point (0..1 both ways, y up) in image coordinates, kept below 1.
Vector2 TransformRegionToScreen(int width, int height, const Pixel::Region& region,
                                const Vector2& r);
// The pixel containing position, at the Poisson point its sample count names (shifted for the
// pixel); counts it.
Vector2 PoissonSamplingPositionForPixel(const Vector2& position,
                                        Grid<unsigned short>& sampleCounts);
// Pixel p at the Poisson point its sample count names (shifted for the pixel); counts it.
Vector2 PoissonSamplingPositionInPixel(const Pixel::Position& p,
                                       Grid<unsigned short>& sampleCounts);
// The serial half of that: pixel p with its count before this sample; counts it.
Placement CountSampleInPixel(const Pixel::Position& p, Grid<unsigned short>& sampleCounts);
// The other half, on any thread: the position of a placement in an image of width x height.
Vector2 PositionOf(const Placement& placement, std::uint64_t width, std::uint64_t height);
// PositionOf for count placements, bit for bit: the positions of a worker's run.
void PositionsOf(const Placement* placements, std::size_t count, std::uint64_t width,
                 std::uint64_t height, Vector2* positions);

} // namespace ImagePlaneAux

} // namespace Vorel
