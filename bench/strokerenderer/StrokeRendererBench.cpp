/*
 * Benchmarks the brush engine. It times stamping a recorded 2000-dab stroke into the stroke
 * renderer's texture, the same dabs through libmypaint's fixed tiled surface, and finishing a
 * stroke into a raster layer. One `Engine`, built on first use, holds the settings, stroke queue,
 * renderer and an 8000 x 8000 private destination texture. Both stroke-renderer benchmarks share
 * it, so its queue and textures carry over between runs. Its `frame()` encodes a render, commits
 * it and waits for completion, timing only the encoding. Counters report dab pixels per second
 * from a disc-area estimate, process CPU time, encode time, minor page faults and blend time.
 */
#include "BenchSupport.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Rendering/MetalHelper.hpp"
#include "Strokes/StrokeRenderer.hpp"
#include "foundation/MainQueue.hpp"
#include "foundation/UserDefaults.hpp"
#include "gpu/cpu/Workers.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <omp.h>
#include <sys/resource.h>
#include <vector>

extern "C" {
#include <mypaint-fixed-tiled-surface.h>
#include <mypaint-surface.h>
}

using namespace velmora;

namespace {

constexpr int64_t canvasSide = 8000;
constexpr int dabCount = 2000;
constexpr double hardness = 0.5, opacity = 0.8;

// A recorded stroke: dabs spaced by a tenth of the radius (the default brush's
// spacing) along a looping curve that stays inside the canvas.
std::vector<StrokesViewModel::Dot> recordedStroke(double radius) {
    const auto color = NSColor::colorWithSRGBRed(0.8, 0.3, 0.1, 1);
    std::vector<StrokesViewModel::Dot> dots;
    const double spacing = 0.1 * radius;
    double t = 0;
    CGPoint last{4000, 4000};
    // The curve is sampled in tiny steps of `t`, and a dab is kept once it lies at least `spacing`
    // from the last kept one. With radius 10 the dabs are about 1 pixel apart. The curve spans
    // 1000 to 7000 on both axes.
    while (dots.size() < size_t(dabCount)) {
        const CGPoint p{4000 + 3000 * std::sin(t * 3.1), 4000 + 3000 * std::sin(t * 2.3 + 0.7)};
        if (dots.empty() || std::hypot(p.x - last.x, p.y - last.y) >= spacing) {
            dots.push_back({p, color, radius, hardness, opacity});
            last = p;
        }
        // The step is small enough that a kept dab lands barely past `spacing` rather than well
        // beyond it.
        t += 1e-5;
    }
    return dots;
}

double dabPixels(double radius) {
    // Counts each dab as a disc of radius + 0.5. For radius 10: 2000 x π x 10.5² ≈ 692,700 pixels.
    return dabCount * std::numbers::pi * (radius + 0.5) * (radius + 0.5);
}

double processCpuSeconds() {
    rusage usage{};
    // User plus system time summed over all threads of the process.
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + 1e-6 * double(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Engine {
    // Declaration order is construction order: `settings` needs `defaults`, the queue needs
    // `settings`, and the renderer needs the queue.
    UserDefaults defaults{std::nullopt};
    DrawingSettings settings{defaults};
    std::shared_ptr<StrokesViewModel> queue = StrokesViewModel::make(settings);
    std::shared_ptr<StrokeRenderer> renderer =
        StrokeRenderer::make({MetalHelper::shared()->device(), MTLPixelFormat::bgra8Unorm}, queue,
                             {canvasSide, canvasSide, 1});
    std::shared_ptr<MTLTexture> destination = MetalHelper::shared()->makeTexture(
        {canvasSide, canvasSide, 1}, MTLTextureUsage::shaderReadWrite, MTLStorageMode::private_,
        drawingPixelFormat, "Active layer copy");

    // Seconds spent encoding on the calling thread, which no worker shares.
    double encodeSeconds = 0;

    // Only buffer creation and encoding fall in `encodeSeconds`; the commit and the wait for the
    // GPU are left out.
    void frame() {
        const auto t0 = std::chrono::steady_clock::now();
        const auto commandBuffer = MetalHelper::shared()->commandQueue()->commandBuffer();
        renderer->render(destination, commandBuffer);
        encodeSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
    }
};

// Built once and kept for the whole run, so pipeline and texture setup are paid outside every
// timed loop.
Engine& engine() {
    static Engine e;
    return e;
}

// Stamping the recorded stroke into the stroke texture, as the frames of a stroke do.
void BM_StampStroke(benchmark::State& state) {
    const double radius = double(state.range(0));
    cpu::setWorkerThreadCount(int(state.range(1)));
    auto& e = engine();
    const auto dots = recordedStroke(radius);
    // Reset because the engine, and this total, outlive each benchmark run.
    e.encodeSeconds = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        // Each iteration queues the whole stroke again and renders it in one frame.
        e.queue->appendDots(dots);
        e.frame();
    }
    // Every thread's time, workers' waiting included: the work a frame costs
    // whatever else runs on the machine.
    state.counters["cpu_ms"] = benchmark::Counter((processCpuSeconds() - cpuBefore) * 1000,
                                                  benchmark::Counter::kAvgIterations);
    state.counters["dab_pixels_per_second"] = benchmark::Counter(
        dabPixels(radius) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["encode_ms"] =
        benchmark::Counter(e.encodeSeconds * 1000, benchmark::Counter::kAvgIterations);
    // Puts the worker count back to 0 so the next benchmark starts from it.
    cpu::setWorkerThreadCount(0);
}

// The same dabs through libmypaint's tiled surface, 85 dabs per atomic operation.
void BM_LibMyPaintDrawDab(benchmark::State& state) {
    const double radius = double(state.range(0));
    // OpenMP threads stand in for the worker count in the libmypaint runs.
    omp_set_num_threads(int(state.range(1)));
    const auto dots = recordedStroke(radius);
    MyPaintFixedTiledSurface* fixed = mypaint_fixed_tiled_surface_new(canvasSide, canvasSide);
    MyPaintSurface* surface = mypaint_fixed_tiled_surface_interface(fixed);
    for (auto _ : state) {
        // Batches of 85 dabs: 2000 dabs give 23 full batches and one of 45.
        for (size_t i = 0; i < dots.size(); i += 85) {
            mypaint_surface_begin_atomic(surface);
            for (size_t j = i; j < std::min(dots.size(), i + 85); ++j) {
                const auto& d = dots[j];
                // The colour matches the recorded stroke's sRGB components; the dots' own colour
                // objects are not read.
                mypaint_surface_draw_dab(surface, float(d.position.x), float(d.position.y),
                                         float(d.radius), 0.8f, 0.3f, 0.1f, float(d.opacity),
                                         float(d.hardness), 1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
            }
            MyPaintRectangle roi;
            // The changed rectangle is filled in but not used.
            mypaint_surface_end_atomic(surface, &roi);
        }
    }
    // The surface lives across all iterations, so each pass paints over the previous ones.
    mypaint_surface_unref(surface);
    state.counters["dab_pixels_per_second"] = benchmark::Counter(
        dabPixels(radius) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Page faults served without I/O, for the whole process.
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Pastes into a raster layer, as the drawing controller does.
class PastingDelegate : public StrokeRendererDelegate {
public:
    std::shared_ptr<RasterLayer> layer = RasterLayer::make("Background");
    std::shared_ptr<RasterLayer> strokeRendererPasteToActiveLayer(
        StrokeRenderer&, const std::shared_ptr<MTLTexture>& texture, const MTLRegion& region,
        const std::vector<MTLRegion>& tiles,
        const std::shared_ptr<MTLCommandBuffer>& commandBuffer) override {
        // The layer pastes the tiles using the renderer's command buffer and is returned as the
        // layer that was pasted into.
        layer->paste(texture, region, tiles, commandBuffer);
        return layer;
    }
    // The remaining callbacks are not needed here and do nothing.
    void strokeRendererDidCommit(StrokeRenderer&, const std::shared_ptr<NSBitmapImageRep>&,
                                 const std::shared_ptr<NSBitmapImageRep>&, const MTLOrigin&,
                                 const std::vector<MTLRegion>&,
                                 const std::shared_ptr<RasterLayer>&) override {}
    void strokeRendererDidDrawIn(StrokeRenderer&, const MTLRegion&) override {}
    void strokeRendererDidBeginDrawing(StrokeRenderer&) override {}
    void strokeRendererDidEndDrawing(StrokeRenderer&) override {}
};

// Finishing a stroke whose bounds are 2000 x 2000: the blend into the layer copy,
// the snapshots of its tiles, the clear and the paste, then the commit.
void BM_FinishStroke(benchmark::State& state) {
    cpu::setWorkerThreadCount(int(state.range(0)));
    auto& e = engine();
    const auto delegate = std::make_shared<PastingDelegate>();
    // Without a delegate there is no layer to paste the finished stroke into.
    e.renderer->setDelegate(delegate);
    const auto color = NSColor::colorWithSRGBRed(0.2, 0.5, 0.9, 1);
    const auto stampAndClose = [&] {
        // Two radius-500 dabs at 1500 and 2499 span 1000 to 2999 on each axis: the 2000 x 2000
        // bounds.
        e.queue->appendDots({{{1500, 1500}, color, 500, hardness, opacity},
                             {{2499, 2499}, color, 500, hardness, opacity}});
        e.frame();
        bool closed = false;
        e.queue->closeStroke([&] { closed = true; });
        // Pumps the main queue until the close callback runs, for at most ten seconds.
        MainQueue::runUntil([&] { return closed; }, std::chrono::seconds(10));
    };
    // Once untimed: the first stroke also makes the layer's patch and touches fresh pages.
    stampAndClose();
    // The frame after the close is the one that finishes the stroke.
    e.frame();
    MainQueue::runUntilIdle();
    long faults = 0;
    double gpuSeconds = 0;
    for (auto _ : state) {
        // Stamping and closing stay untimed; only the finishing frame and the main-queue work
        // after it are timed.
        state.PauseTiming();
        stampAndClose();
        // Read before timing resumes, so the read itself is not timed.
        const long before = minorFaults();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        e.frame();
        // This span covers the commit and the wait, so `gpuSeconds` holds the GPU work; the rest
        // of the timed part is the main queue's.
        gpuSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        MainQueue::runUntilIdle();
        faults += minorFaults() - before;
    }
    state.counters["minor_faults"] =
        benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
    // The blend, snapshots, clear and paste on the timeline; the rest is the read-back.
    state.counters["blend_ms"] =
        benchmark::Counter(gpuSeconds * 1000, benchmark::Counter::kAvgIterations);
    // The shared engine is left without this delegate and with the default worker count.
    e.renderer->setDelegate(nullptr);
    cpu::setWorkerThreadCount(0);
}

} // namespace

// Three radii times 1 and 8 threads: six runs, matched one for one by the libmypaint benchmark.
BENCHMARK(BM_StampStroke)
    ->ArgsProduct({{10, 50, 200}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LibMyPaintDrawDab)
    ->ArgsProduct({{10, 50, 200}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// One run each with 1 and 8 worker threads.
BENCHMARK(BM_FinishStroke)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

VELMORA_BENCH_MAIN()
