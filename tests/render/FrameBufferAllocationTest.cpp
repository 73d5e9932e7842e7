#include "render/FrameBuffer.h"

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
// to an image of the same pixel count, which builds every grid once.
TEST(FrameBufferAllocationTest, ANewFrameBufferBuildsItsGridsOnce) {
    std::unique_ptr<FrameBuffer> frameBuffer;
    const std::size_t made =
        BytesRequestedBy([&] { frameBuffer = std::make_unique<FrameBuffer>(720, 405); });
    const std::size_t resized = BytesRequestedBy([&] { frameBuffer->SetImageSize(405, 720); });
    ASSERT_GT(resized, std::size_t(720 * 405));
    // Room for the filter and the other small parts only a new frame buffer makes.
    EXPECT_LE(made, resized + resized / 16);
}
