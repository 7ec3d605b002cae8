/*
 * Measures whole frames of the renderer: an 8000 x 8000 canvas texture is drawn through a display
 * transform into a 3840 x 2160 drawable and presented to a headless host. One device, with
 * synchronous command execution turned on, and one canvas texture are each built on first use and
 * shared by every benchmark. `frames` sets the worker count and builds the view, renderer and view
 * model. It adds a `CanvasClient` that hands the shared texture to a `DrawingDrawable`, draws once
 * untimed, then times one `view->draw()` per iteration. The counters set the frame time against
 * one memcpy of the drawable's bytes.
 */
#include "BenchSupport.hpp"
#include "Display/DisplayViewModel.hpp"
#include "Display/DrawingDrawable.hpp"
#include "Rendering/Renderer.hpp"
#include "gpu/HeadlessViewHost.hpp"
#include "gpu/MTKView.hpp"
#include "gpu/MTLDevice.hpp"
#include "gpu/cpu/Workers.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <vector>

using namespace velmora;

namespace {

constexpr int64_t canvasSide = 8000;
constexpr int64_t drawableWidth = 3840, drawableHeight = 2160;
// Four bytes per pixel: 3840 x 2160 x 4 = 33,177,600 bytes.
constexpr size_t drawableBytes = size_t(drawableWidth) * drawableHeight * 4;

std::shared_ptr<MTLDevice> device() {
    // The static is initialised on the first call only, so every benchmark in the run uses this
    // one device.
    static const auto d = [] {
        auto device = MTLCreateSystemDefaultDevice();
        device->setSynchronousCommandExecution(true);
        return device;
    }();
    return d;
}

// A painted-looking canvas: every byte written, so no page reads as untouched zero.
std::shared_ptr<MTLTexture> canvasTexture() {
    static const auto texture = [] {
        auto d = MTLTextureDescriptor::texture2DDescriptor(MTLPixelFormat::rgba8Unorm, canvasSide,
                                                           canvasSide);
        d.usage = MTLTextureUsage::shaderReadWrite;
        d.storageMode = MTLStorageMode::shared;
        auto t = device()->newTexture(d);
        // One row buffer is refilled for each of the 8000 rows and uploaded as a one-pixel-high
        // region whose row pitch is 8000 x 4 = 32,000 bytes.
        std::vector<uint8_t> row(size_t(canvasSide) * 4);
        for (int64_t y = 0; y < canvasSide; ++y) {
            for (int64_t x = 0; x < canvasSide; ++x) {
                uint8_t* p = row.data() + x * 4;
                p[0] = uint8_t(x * 7 + y);
                p[1] = uint8_t(x ^ y);
                p[2] = uint8_t(y * 3);
                p[3] = 255;
            }
            t->replaceRegion(MTLRegionMake2D(0, y, canvasSide, 1), 0, row.data(), canvasSide * 4);
        }
        return t;
    }();
    return texture;
}

// Seconds of one plain memcpy of a drawable's bytes, best of a few, measured now.
double drawableCopySeconds() {
    // Static buffers are allocated and written once, so later calls copy between pages that are
    // already resident; the best of five runs is kept.
    static std::vector<uint8_t> src(drawableBytes, 1), dst(drawableBytes, 0);
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), drawableBytes);
        // Keeps the copy from being discarded because `dst` is never read.
        benchmark::DoNotOptimize(dst.data());
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Adapts the drawable to the renderer's interface by passing it the canvas texture with each
// viewport, pass and command buffer.
struct CanvasClient : RendererDrawable {
    std::shared_ptr<DrawingDrawable> drawable;
    std::shared_ptr<MTLTexture> texture;
    void render(MTLViewport viewport, const MTLRenderPassDescriptor& pass,
                const std::shared_ptr<MTLCommandBuffer>& buffer) override {
        drawable->render(texture, viewport, pass, *buffer);
    }
};

// Whole frames of the renderer: the canvas drawn through the display transform
// into a 4K drawable and presented to a host that keeps nothing. `zoom` (percent,
// unturned, every texel changed before each frame) or fitted or at 400 %, turned.
void frames(benchmark::State& state, bool fit, int zoom = 0) {
    // The first argument is the worker thread count.
    cpu::setWorkerThreadCount(int(state.range(0)));
    const auto source = canvasTexture();
    auto view = MTKView::make(device());
    auto host = std::make_shared<HeadlessViewHost>(false);
    view->setHost(host);
    view->setDrawableSize({double(drawableWidth), double(drawableHeight)});
    auto renderer = Renderer::make(view, device());
    auto model = std::make_shared<DisplayViewModel>();
    const CGSize fb{double(drawableWidth), double(drawableHeight)};
    const CGSize canvas{double(canvasSide), double(canvasSide)};
    // The fitted transform is set first. The zoom branch then replaces it with the unfitted one
    // before magnifying.
    model->resetTransform(fb, canvas, true);
    const CGPoint centre{canvasSide / 2.0, canvasSide / 2.0};
    if (zoom > 0) {
        model->resetTransform(fb, canvas, false);
        // Dividing by the current scale `a` makes the requested percentage the resulting scale: at
        // 200 with `a` = 0.5, the factor passed is 4.
        model->magnify(zoom / 100.0 / model->transform().a, centre, true);
    } else {
        if (!fit) {
            // Same relative factor, giving 400 % before the turn.
            model->magnify(4.0 / model->transform().a, centre, true);
        }
        model->rotate(30, centre, true);
    }
    auto client = std::make_shared<CanvasClient>();
    client->drawable = std::make_shared<DrawingDrawable>(renderer->settings(), model,
                                                         MTLSize{canvasSide, canvasSide, 1});
    client->texture = source;
    renderer->drawables.emplace_back(client);

    // Untimed, so first-touch page faults in the drawables stay out of the loop.
    view->draw(); // warm the drawables' pages
    // Measured just before the loop, so the memory conditions match the frames it is compared
    // with.
    const double copy = drawableCopySeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (zoom > 0) {
            (void)source->contents(); // the whole canvas changed: every pixel drawn again
        }
        view->draw();
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Guards the division when the state reports zero iterations.
    const double frame = elapsed / double(std::max<int64_t>(1, state.iterations()));
    state.counters["fps"] = 1.0 / frame;
    state.counters["copy_ms"] = copy * 1e3;
    // Frame time over the time of one plain copy of the drawable's bytes.
    state.counters["frame_per_copy"] = frame / copy;
    // The number of presents the host counted, kept as a check that the frames reached it.
    state.counters["presented"] = double(host->presentedCount());
}

void BM_CanvasFrameFitRotated30(benchmark::State& state) {
    frames(state, true);
}
void BM_CanvasFrameZoom4Rotated30(benchmark::State& state) {
    frames(state, false);
}

// At 100 % and 200 % the view shows 3840 x 2160 and 1920 x 1080 canvas pixels.
void BM_CanvasFrameAtZoom(benchmark::State& state) {
    // The second argument is the zoom percentage.
    frames(state, false, int(state.range(1)));
}

// The product gives four runs: 8 and 1 threads, each at 100 % and 200 %. Real time is reported
// because the work runs outside the calling thread.
BENCHMARK(BM_CanvasFrameAtZoom)
    ->ArgNames({"threads", "zoom"})
    ->ArgsProduct({{8, 1}, {100, 200}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CanvasFrameFitRotated30)
    ->ArgName("threads")
    ->Arg(8)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CanvasFrameZoom4Rotated30)
    ->ArgName("threads")
    ->Arg(8)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

VELMORA_BENCH_MAIN()
