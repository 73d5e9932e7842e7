// Redrawing the render view: SoftCanvas::Draw of a 4096 x 2304 image into a 2560 x 1440 window
// at 25, 100 and 400 %, the work a drag repeats at mouse rate. The peer is Qt's own
// QPainter::drawImage of the same picture, scaled the same way without smoothing, into an
// offscreen QImage of the window's size. Both run in each iteration on warm buffers; the
// report gives ns per window pixel for each and ratio = ours / peer (goal: 2 or less).
#include "app/SoftCanvas.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using namespace Vorel;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t ImageWidth = 4096, ImageHeight = 2304;
constexpr std::uint32_t WindowWidth = 2560, WindowHeight = 1440;

class Target : public Canvas::DeviceContext {
public:
    std::vector<std::uint32_t>& WindowPixels() override { return pixels; }
    void Render(std::uint32_t, std::uint32_t) override {}
    std::vector<std::uint32_t> pixels;
};

std::vector<std::uint32_t> Picture() {
    std::vector<std::uint32_t> words(std::size_t(ImageWidth) * ImageHeight);
    std::uint32_t state = 12345;
    for (std::uint32_t& word : words) {
        state = state * 1664525u + 1013904223u;
        word = (state >> 8) | 0xFF000000u;
    }
    return words;
}

void CanvasDraw(benchmark::State& state) {
    const auto percent = std::uint32_t(state.range(0));
    const std::vector<std::uint32_t> words = Picture();
    Canvas::SoftCanvas canvas(Colour(0, 0, 0, 0.1f));
    Canvas::ViewData view;
    view.view = Pixel::Region(0, 0, WindowWidth, WindowHeight);
    canvas.UpdateWindowSize(view);
    canvas.Update(words, Pixel::Region(0, 0, ImageWidth, ImageHeight));
    const auto& zooms = Canvas::CanvasBase::zoomValues;
    canvas.zoomIndex = std::size_t(std::find(zooms.begin(), zooms.end(), percent) - zooms.begin());
    canvas.scale = float(percent) / 100.0f;
    canvas.ClampPanZoom();
    Target target;
    target.pixels.resize(std::size_t(WindowWidth) * WindowHeight);

    const QImage source(reinterpret_cast<const uchar*>(words.data()), int(ImageWidth),
                        int(ImageHeight), int(ImageWidth) * 4, QImage::Format_RGBA8888);
    QImage window(int(WindowWidth), int(WindowHeight), QImage::Format_RGBA8888);
    const float scale = canvas.GetScale();
    const double left = (double(WindowWidth) - ImageWidth * scale) / 2;
    const double top = (double(WindowHeight) - ImageHeight * scale) / 2;

    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        canvas.Draw(target);
        benchmark::DoNotOptimize(target.pixels.data());
        const Clock::time_point middle = Clock::now();
        {
            QPainter painter(&window);
            painter.fillRect(window.rect(), Qt::black);
            painter.translate(left, top);
            painter.scale(scale, scale);
            painter.drawImage(0, 0, source);
        }
        benchmark::DoNotOptimize(window.constBits());
        const Clock::time_point end = Clock::now();
        oursSeconds += std::chrono::duration<double>(middle - start).count();
        peerSeconds += std::chrono::duration<double>(end - middle).count();
    }
    const double items = double(state.iterations()) * WindowWidth * WindowHeight;
    state.counters["ours_ns"] = oursSeconds * 1e9 / items;
    state.counters["peer_ns"] = peerSeconds * 1e9 / items;
    state.counters["ratio"] = oursSeconds / peerSeconds;
    state.SetItemsProcessed(std::int64_t(items));
}
BENCHMARK(CanvasDraw)->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

} // namespace
