#include "render/FrameBuffer.h"

#include "core/Colour.h"

#include "../interface/AllocationProbe.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>

using namespace Vorel;
using Vorel::Testing::AllocationProbe;

namespace {

std::size_t BytesRequestedBy(const std::function<void()>& step) {
    AllocationProbe probe;
    step();
    return probe.TotalRequested();
}

} // namespace

// The renderer makes its frame buffer before its server listens: building the pixel and sampler
// grids twice there delays every start. A new frame buffer asks for no more than a later change
// to a slightly larger image, which builds every grid once.
TEST(FrameBufferAllocationTest, ANewFrameBufferBuildsItsGridsOnce) {
    std::unique_ptr<FrameBuffer> frameBuffer;
    const std::size_t made =
        BytesRequestedBy([&] { frameBuffer = std::make_unique<FrameBuffer>(720, 405); });
    const std::size_t grown = BytesRequestedBy([&] { frameBuffer->SetImageSize(720, 406); });
    ASSERT_GT(grown, std::size_t(720 * 406));
    // Room for the filter and the other small parts only a new frame buffer makes.
    EXPECT_LE(made, grown + grown / 16);
}

// A first render's size change had faulted in some 60 MB of new grids at 512 x 512. A change to
// no more pixels than the grids hold keeps their storage: only the sample store's bands, the
// saved image and the image-sized sample counts are new.
TEST(FrameBufferAllocationTest, AChangeToNoMorePixelsKeepsTheGrids) {
    FrameBuffer frameBuffer(720, 405);
    const struct {
        const char* name;
        int width, height;
    } sizes[] = {{"as many pixels, turned", 405, 720}, {"fewer pixels", 512, 512}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.name);
        const std::size_t resized =
            BytesRequestedBy([&] { frameBuffer.SetImageSize(size.width, size.height); });
        const std::size_t pixels = std::size_t(size.width) * std::size_t(size.height);
        EXPECT_LE(resized, pixels * (sizeof(Colour) + 2 * sizeof(unsigned short)));
    }
}
