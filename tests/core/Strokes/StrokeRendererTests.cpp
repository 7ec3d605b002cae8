/*
 * Drives StrokeRenderer over a 64-pixel canvas through its StrokesViewModel queue, and checks what
 * it dispatches, what it reports to its delegate and what it leaves in its textures. The fixture
 * builds the queue, the renderer, a RecordingDelegate that logs each delegate call as a line, and
 * a white float destination. frame() renders one command buffer to completion without running
 * main-queue work, and close() closes the current stroke and runs the main queue until that is
 * done. Calls that follow GPU completion, such as end and commit, appear only after
 * MainQueue::runUntilIdle. StrokePages builds the same parts outside the fixture to measure how
 * many stroke-texture pages stay resident.
 */
#include "MetalExtensions/MTLRegionExtensions.hpp"
#include "Rendering/MetalHelper.hpp"
#include "Strokes/StrokeRenderer.hpp"
#include "foundation/MainQueue.hpp"
#include "foundation/UserDefaults.hpp"
#include "graphics/ColorManagement.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;
using Kind = MTLCommandTraceEntry::Kind;
using Dot = StrokesViewModel::Dot;

namespace {

constexpr int64_t kSide = 64;

// Records every call as one line, and hands out the layer a paste went to.
class RecordingDelegate : public StrokeRendererDelegate {
public:
    // Every delegate call in order, one line each; tests clear it to look at a single frame.
    std::vector<std::string> calls;
    // Returned by each paste; replacing it shows which layer a commit names.
    std::shared_ptr<RasterLayer> activeLayer = RasterLayer::make("active");
    struct Committed {
        std::shared_ptr<NSBitmapImageRep> after, before;
        MTLOrigin origin;
        std::shared_ptr<RasterLayer> layer;
    };
    // One entry per commit, keeping the before and after bitmaps for pixel checks.
    std::vector<Committed> commits;

    std::shared_ptr<RasterLayer>
    strokeRendererPasteToActiveLayer(StrokeRenderer&, const std::shared_ptr<MTLTexture>&,
                                     const MTLRegion& region, const std::vector<MTLRegion>&,
                                     const std::shared_ptr<MTLCommandBuffer>&) override {
        // Logs the pasted region and hands back the layer that is active at the time of the paste.
        calls.push_back("paste " + description(region));
        return activeLayer;
    }
    void strokeRendererDidCommit(StrokeRenderer&, const std::shared_ptr<NSBitmapImageRep>& after,
                                 const std::shared_ptr<NSBitmapImageRep>& before,
                                 const MTLOrigin& origin, const std::vector<MTLRegion>&,
                                 const std::shared_ptr<RasterLayer>& layer) override {
        // Logs both bitmaps' sizes and the origin, for example "commit 10x10 10x10 at 5,5".
        std::ostringstream line;
        line << "commit " << after->pixelsWide() << "x" << after->pixelsHigh() << " "
             << before->pixelsWide() << "x" << before->pixelsHigh() << " at " << origin.x << ","
             << origin.y;
        calls.push_back(line.str());
        commits.push_back({after, before, origin, layer});
    }
    void strokeRendererDidDrawIn(StrokeRenderer&, const MTLRegion& region) override {
        calls.push_back("draw " + description(region));
    }
    void strokeRendererDidBeginDrawing(StrokeRenderer&) override { calls.push_back("begin"); }
    void strokeRendererDidEndDrawing(StrokeRenderer&) override { calls.push_back("end"); }
};

// By default a dot is opaque red, hard and at full opacity; the erasing test passes a null colour.
Dot dot(double x, double y, double radius, NSColorRef color = NSColor::colorWithSRGBRed(1, 0, 0, 1),
        double hardness = 1, double opacity = 1) {
    return {{x, y}, std::move(color), radius, hardness, opacity};
}

std::array<uint8_t, 4> pixelAt(const NSBitmapImageRep& bitmap, int64_t x, int64_t y) {
    // Four bytes per pixel from row y of the bitmap; nothing checks the bounds.
    const uint8_t* p = bitmap.row(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

class StrokeRendererTest : public ::testing::Test {
protected:
    // defaults_ is declared before settings_, so it is built first and can be passed to it.
    StrokeRendererTest() : defaults_(std::nullopt), settings_(defaults_) {
        queue_ = StrokesViewModel::make(settings_);
        auto& helper = *MetalHelper::shared();
        renderer_ = StrokeRenderer::make({helper.device(), MTLPixelFormat::bgra8Unorm}, queue_,
                                         {kSide, kSide, 1});
        renderer_->setDelegate(delegate_);
        destination_ =
            helper.makeTexture({kSide, kSide, 1}, MTLTextureUsage::shaderReadWrite,
                               MTLStorageMode::managed, drawingPixelFormat, std::nullopt);
        // Starts opaque white, so anything a stroke blends shows against it.
        fillDestination({1, 1, 1, 1});
    }

    void fillDestination(std::array<float, 4> c) {
        std::vector<float> v(size_t(kSide * kSide * 4));
        for (size_t i = 0; i < v.size(); ++i) {
            v[i] = c[i % 4];
        }
        destination_->replaceRegion(MTLRegionMake2D(0, 0, kSide, kSide), 0, v.data(), kSide * 16);
    }

    // Reads one pixel's four floats from the destination.
    std::array<float, 4> destinationAt(int64_t x, int64_t y) {
        std::array<float, 4> p{};
        destination_->getBytes(p.data(), 16, MTLRegionMake2D(x, y, 1, 1), 0);
        return p;
    }

    // One frame; the command buffer is committed and has completed, its main-queue
    // work not yet run.
    std::shared_ptr<MTLCommandBuffer> frame() {
        auto commandBuffer = MetalHelper::shared()->commandQueue()->commandBuffer();
        renderer_->render(destination_, commandBuffer);
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        EXPECT_EQ(commandBuffer->status(), MTLCommandBufferStatus::completed);
        return commandBuffer;
    }

    // Closes the current stroke and runs main-queue work until the close callback has run, failing
    // after 10 seconds.
    void close() {
        bool done = false;
        queue_->closeStroke([&] { done = true; });
        ASSERT_TRUE(MainQueue::runUntil([&] { return done; }, 10s));
    }

    // Labels of the compute encoders starting "Draw ", one per batch the renderer encoded, in
    // order.
    static std::vector<std::string> computeLabels(const MTLCommandBuffer& commandBuffer) {
        std::vector<std::string> labels;
        for (const auto& entry : commandBuffer.debugTrace()) {
            if (entry.kind == Kind::computeEncoder && entry.label &&
                entry.label->starts_with("Draw ")) {
                labels.push_back(*entry.label);
            }
        }
        return labels;
    }

    UserDefaults defaults_;
    DrawingSettings settings_;
    std::shared_ptr<StrokesViewModel> queue_;
    std::shared_ptr<StrokeRenderer> renderer_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<MTLTexture> destination_;
};

TEST_F(StrokeRendererTest, PendingDotsGoOutInTheLargestBatchesFirst) {
    // By these cases, pending dots go out in batches of 85, 32, 8 and 1, largest first: 100 is 85
    // + 8 + seven of 1, 7 is seven of 1, and 0 encodes nothing.
    const auto draw = [](int n) { return "Draw " + std::to_string(n) + " dots compute encoder"; };
    struct Case {
        int dots;
        std::vector<std::string> batches;
    };
    for (const auto& c : std::vector<Case>{
             {100,
              {draw(85), draw(8), draw(1), draw(1), draw(1), draw(1), draw(1), draw(1), draw(1)}},
             {7, std::vector<std::string>(7, draw(1))},
             {32, {draw(32)}},
             {0, {}},
         }) {
        SCOPED_TRACE(c.dots);
        std::vector<Dot> dots;
        for (int i = 0; i < c.dots; ++i) {
            dots.push_back(dot(10 + 0.4 * i, 20, 3));
        }
        queue_->appendDots(dots);
        delegate_->calls.clear();
        const auto commandBuffer = frame();
        EXPECT_EQ(computeLabels(*commandBuffer), c.batches);
        // One drawn region per batch, after the one beginning.
        const size_t draws = std::count_if(delegate_->calls.begin(), delegate_->calls.end(),
                                           [](const auto& s) { return s.starts_with("draw"); });
        EXPECT_EQ(draws, c.batches.size());
        // The queue holds nothing after the frame.
        EXPECT_TRUE(queue_->front() == nullptr);
    }
}

TEST_F(StrokeRendererTest, BatchesAreClippedAtEveryEdgeAndDispatchedOnlyInside) {
    struct Case {
        Dot dot;
        MTLRegion drawn;
        MTLSize threadgroups;
    };
    for (const auto& c : std::vector<Case>{
             {dot(-50, 10, 60), MTLRegionMake2D(0, 0, 11, 64), {1, 4, 1}},
             {dot(10.7, 20.2, 2.3), MTLRegionMake2D(7, 17, 7, 7), {1, 1, 1}},
             {dot(-0.5, 5, 1), MTLRegionMake2D(0, 4, 2, 3), {1, 1, 1}},
             {dot(62, 30, 5), MTLRegionMake2D(57, 25, 7, 11), {1, 1, 1}},
             {dot(30, 63.5, 4), MTLRegionMake2D(26, 59, 9, 5), {1, 1, 1}},
             {dot(30, -2, 4), MTLRegionMake2D(26, 0, 9, 3), {1, 1, 1}},
             {dot(1e6, 1e6, 4), {}, {}},
             {dot(-1e9, 20, 500), {}, {}},
         }) {
        // dot(-50, 10, 60) has its region origin at (-110, -50) with side 121, ending at x 11 and
        // y 71; clipped to the canvas it is 11 by 64. dot(62, 30, 5) spans x 57 to 68 and is cut
        // at 64 to 7 wide. Regions wholly off the canvas draw an empty region and dispatch
        // nothing.
        SCOPED_TRACE(description(c.drawn));
        queue_->appendDots({c.dot});
        delegate_->calls.clear();
        const auto before = renderer_->strokeBounds();
        const auto commandBuffer = frame();
        EXPECT_EQ(delegate_->calls.back(), "draw " + description(c.drawn));
        // strokeBounds grows by the drawn region, so an empty region leaves it unchanged.
        EXPECT_EQ(renderer_->strokeBounds(), unionWith(before, c.drawn));
        std::vector<MTLSize> dispatches;
        // Only the clipped region is dispatched: the 11 by 64 case goes out as 1 by 4
        // threadgroups.
        for (const auto& entry : commandBuffer->debugTrace()) {
            if (entry.kind == Kind::dispatch) {
                dispatches.push_back(entry.threadgroups);
            }
        }
        if (isEmpty(c.drawn)) {
            EXPECT_TRUE(dispatches.empty());
        } else {
            EXPECT_EQ(dispatches, std::vector<MTLSize>{c.threadgroups});
        }
    }
}

TEST_F(StrokeRendererTest, AStrokeReportsItsLifeToTheDelegateInOrder) {
    // dot(9, 9, 4) covers (5, 5) to (14, 14) and the next dot covers (6, 6) to (15, 15); the paste
    // covers their union, 10 by 10 from (5, 5).
    queue_->appendDots({dot(9, 9, 4)});
    frame();
    queue_->appendDots({dot(10, 10, 4)});
    // The stroke is closed before its second dot is drawn, and the next frame both draws that dot
    // and pastes the stroke.
    close();
    const auto layer = delegate_->activeLayer;
    frame();
    // The stroke's bounds are empty once it has been pasted.
    EXPECT_EQ(renderer_->strokeBounds(), MTLRegion{});
    // The layer the stroke was pasted into is the one its commit names, whatever is
    // active when the GPU is done.
    delegate_->activeLayer = RasterLayer::make("another");
    EXPECT_EQ(delegate_->calls,
              (std::vector<std::string>{"begin", "draw " + description(MTLRegionMake2D(5, 5, 9, 9)),
                                        "draw " + description(MTLRegionMake2D(6, 6, 9, 9)),
                                        "paste " + description(MTLRegionMake2D(5, 5, 10, 10))}));
    delegate_->calls.clear();
    // The work after completion runs on the main queue: end, the commit, and a draw of the pasted
    // region.
    MainQueue::runUntilIdle();
    EXPECT_EQ(delegate_->calls,
              (std::vector<std::string>{"end", "commit 10x10 10x10 at 5,5",
                                        "draw " + description(MTLRegionMake2D(5, 5, 10, 10))}));
    ASSERT_EQ(delegate_->commits.size(), 1u);
    EXPECT_EQ(delegate_->commits[0].layer, layer);
    // White before, red after at the dot's centre; rows go up from the region's origin.
    EXPECT_EQ(pixelAt(*delegate_->commits[0].before, 4, 4),
              (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(*delegate_->commits[0].after, 4, 4),
              (std::array<uint8_t, 4>{255, 0, 0, 255}));
    // The destination holds the blended stroke: red at the dot, white away from it.
    EXPECT_EQ(destinationAt(9, 9), (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(destinationAt(20, 20), (std::array<float, 4>{1, 1, 1, 1}));
}

TEST_F(StrokeRendererTest, FinishedStrokesWithoutPixelsOnlyBeginAndEnd) {
    close(); // no dots at all
    queue_->appendDots({dot(-100, -100, 3)});
    close(); // dots only outside the canvas
    frame();
    MainQueue::runUntilIdle();
    // The stroke with no dots shows nothing. The stroke off the canvas begins drawing, reports one
    // empty draw and ends, with no paste and no commit.
    EXPECT_EQ(delegate_->calls,
              (std::vector<std::string>{"begin", "draw " + description(MTLRegion{}), "end"}));
    EXPECT_TRUE(delegate_->commits.empty());
    // Nothing queued and nothing unfinished: a frame does nothing.
    delegate_->calls.clear();
    frame();
    EXPECT_TRUE(delegate_->calls.empty());
}

TEST_F(StrokeRendererTest, ErasingStrokesEraseAndThePaintingOneAfterPaintsAgain) {
    queue_->appendDots({dot(20, 20, 5, nullptr)});
    close();
    // The closed stroke at the front is marked erasing before the frame that blends it.
    queue_->front()->erasing = true;
    auto commandBuffer = frame();
    EXPECT_EQ(renderer_->strokeLayer()->blendMode(), BlendMode::eraser);
    bool group = false;
    // The blend runs inside a debug group whose label names the eraser mode.
    for (const auto& entry : commandBuffer->debugTrace()) {
        group |=
            entry.kind == Kind::pushDebugGroup && entry.label == "Blend stroke to layer (eraser)";
    }
    EXPECT_TRUE(group);
    // Erasing clears the destination's alpha where the dot was and leaves it untouched elsewhere.
    EXPECT_EQ(destinationAt(20, 20)[3], 0);
    EXPECT_EQ(destinationAt(40, 40)[3], 1);

    queue_->appendDots({dot(20, 20, 2, NSColor::colorWithSRGBRed(0, 0, 1, 1))});
    close();
    commandBuffer = frame();
    // The next stroke blends source-over again, and its blue covers the centre.
    EXPECT_EQ(renderer_->strokeLayer()->blendMode(), BlendMode::sourceOver);
    EXPECT_EQ(destinationAt(20, 20), (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_EQ(destinationAt(23, 20)[3], 0); // erased, outside the second dot
    MainQueue::runUntilIdle();
}

TEST_F(StrokeRendererTest, StrokesFinishingTogetherKeepTheirOwnSnapshots) {
    // Two strokes of the same region, red then blue, blended in one frame: the
    // first one's "after" is red, not what the second stroke left.
    queue_->appendDots({dot(20, 20, 4)});
    close();
    queue_->appendDots({dot(20, 20, 4, NSColor::colorWithSRGBRed(0, 0, 1, 1))});
    close();
    frame();
    MainQueue::runUntilIdle();
    // One period of drawing: one beginning, one end.
    EXPECT_EQ(std::count(delegate_->calls.begin(), delegate_->calls.end(), "begin"), 1);
    EXPECT_EQ(std::count(delegate_->calls.begin(), delegate_->calls.end(), "end"), 1);
    // A later stroke of that size takes the pooled pair again.
    queue_->appendDots({dot(40, 40, 4, NSColor::colorWithSRGBRed(0, 1, 0, 1))});
    close();
    frame();
    MainQueue::runUntilIdle();
    ASSERT_EQ(delegate_->commits.size(), 3u);
    const std::array<uint8_t, 4> white{255, 255, 255, 255}, red{255, 0, 0, 255},
        blue{0, 0, 255, 255}, green{0, 255, 0, 255};
    // (4, 4) in each bitmap is the dot's centre within its region: 20 - 16 and 40 - 36. The second
    // stroke's before shows the first stroke's red, and the third stroke, elsewhere, starts from
    // white.
    EXPECT_EQ(pixelAt(*delegate_->commits[0].before, 4, 4), white);
    EXPECT_EQ(pixelAt(*delegate_->commits[0].after, 4, 4), red);
    EXPECT_EQ(pixelAt(*delegate_->commits[1].before, 4, 4), red);
    EXPECT_EQ(pixelAt(*delegate_->commits[1].after, 4, 4), blue);
    EXPECT_EQ(pixelAt(*delegate_->commits[2].before, 4, 4), white);
    EXPECT_EQ(pixelAt(*delegate_->commits[2].after, 4, 4), green);
}

TEST_F(StrokeRendererTest, DrawingEndsOnlyWhenTheLastStrokeInProgressCompletes) {
    queue_->appendDots({dot(10, 10, 2)});
    close();
    frame();
    queue_->appendDots({dot(30, 30, 2)}); // the next stroke starts before the first completes
    frame();
    MainQueue::runUntilIdle();
    // Two strokes that overlap in time make one period of drawing, so there is no end while the
    // second is still open.
    EXPECT_EQ(std::count(delegate_->calls.begin(), delegate_->calls.end(), "begin"), 1);
    EXPECT_EQ(std::count(delegate_->calls.begin(), delegate_->calls.end(), "end"), 0);
    close();
    frame();
    MainQueue::runUntilIdle();
    // The last draw is the second stroke's pasted region: 5 by 5 from (28, 28) for dot(30, 30, 2).
    EXPECT_EQ(delegate_->calls.back(), "draw " + description(MTLRegionMake2D(28, 28, 5, 5)));
    EXPECT_EQ(std::count(delegate_->calls.begin(), delegate_->calls.end(), "end"), 1);
    EXPECT_EQ(delegate_->commits.size(), 2u);
}

TEST_F(StrokeRendererTest, ARendererReleasedBeforeCompletionReportsNothingMore) {
    queue_->appendDots({dot(10, 10, 2)});
    close();
    auto commandBuffer = MetalHelper::shared()->commandQueue()->commandBuffer();
    renderer_->render(destination_, commandBuffer);
    const auto calls = delegate_->calls;
    // The renderer is released after encoding but before commit; once the GPU finishes, the
    // delegate gets no further call.
    renderer_.reset();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    MainQueue::runUntilIdle();
    EXPECT_EQ(delegate_->calls, calls);
}

TEST_F(StrokeRendererTest, TheStrokeTextureIsTransparentAgainAfterTheBlend) {
    queue_->appendDots({dot(30, 30, 3), dot(33, 31, 3)});
    frame();
    const auto contents = renderer_->strokeTexture()->contents();
    const auto alphaAt = [&](int64_t x, int64_t y) {
        return reinterpret_cast<const float*>(contents.row(y))[4 * x + 3];
    };
    EXPECT_EQ(alphaAt(30, 30), 1);
    // Closing and blending the stroke must leave every stroke-texture pixel with alpha 0, ready
    // for the next stroke.
    close();
    frame();
    for (int64_t y = 0; y < kSide; ++y) {
        for (int64_t x = 0; x < kSide; ++x) {
            ASSERT_EQ(alphaAt(x, y), 0) << x << ", " << y;
        }
    }
    MainQueue::runUntilIdle();
}

// A renderer over a square canvas and what of its stroke texture is resident.
struct StrokePages {
    // Members are built in declaration order, so helper and defaults must stay declared before the
    // members whose initializers use them.
    explicit StrokePages(int64_t canvasSide)
        : side(canvasSide), settings(defaults), queue(StrokesViewModel::make(settings)),
          renderer(StrokeRenderer::make({helper.device(), MTLPixelFormat::bgra8Unorm}, queue,
                                        {canvasSide, canvasSide, 1})),
          destination(helper.makeTexture({canvasSide, canvasSide, 1},
                                         MTLTextureUsage::shaderReadWrite, MTLStorageMode::managed,
                                         drawingPixelFormat, std::nullopt)) {
        renderer->setDelegate(std::make_shared<RecordingDelegate>());
    }

    // Counts the resident pages of the stroke texture, from the page holding row 0 to the end of
    // the last row; bit 0 of each mincore entry marks a resident page.
    size_t residentBytes() const {
        const auto contents = renderer->strokeTexture()->contentsForReading();
        const auto page = size_t(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<uintptr_t>(contents.row(0)) / page * page;
        const auto end = reinterpret_cast<uintptr_t>(contents.row(side - 1)) + contents.bytesPerRow;
        // The span end - begin, rounded up to whole pages.
        std::vector<unsigned char> pages((end - begin + page - 1) / page);
        EXPECT_EQ(::mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()), 0);
        return page * size_t(std::count_if(pages.begin(), pages.end(),
                                           [](unsigned char p) { return p & 1; }));
    }

    void frame() const {
        const auto commandBuffer = helper.commandQueue()->commandBuffer();
        renderer->render(destination, commandBuffer);
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
    }

    // Closes the current stroke and runs the main queue until the close callback has run, for at
    // most 10 seconds.
    void closeStroke() const {
        bool closed = false;
        queue->closeStroke([&] { closed = true; });
        ASSERT_TRUE(MainQueue::runUntil([&] { return closed; }, 10s));
    }

    MetalHelper& helper = *MetalHelper::shared();
    int64_t side;
    UserDefaults defaults{std::nullopt};
    DrawingSettings settings;
    std::shared_ptr<StrokesViewModel> queue;
    std::shared_ptr<StrokeRenderer> renderer;
    std::shared_ptr<MTLTexture> destination;
};

// A pause after every stroke is finished, the stroke texture gives its pages back: a long
// session would otherwise keep a canvas's worth of floats that some stroke
// once touched.
TEST(StrokeRendererPages, TheStrokeTextureHoldsNoPagesOnceEveryStrokeIsFinished) {
    const StrokePages rig(512); // large enough to be mapped rather than on the heap
    // Two dots of radius 150 touch more than 100 pages while the stroke is open.
    rig.queue->appendDots({dot(200, 200, 150), dot(300, 320, 150)});
    rig.frame();
    EXPECT_GT(rig.residentBytes(), 100 * size_t(::sysconf(_SC_PAGESIZE)))
        << "the stroke being drawn";
    rig.closeStroke();
    rig.frame();
    // Given back after a pause, once the release has run on the timeline.
    EXPECT_TRUE(MainQueue::runUntil(
        [&] {
            const auto after = rig.helper.commandQueue()->commandBuffer();
            after->commit();
            after->waitUntilCompleted();
            return rig.residentBytes() == 0;
        },
        20s));
}

// Strokes that follow one another with no pause (each begun before the one
// before it has completed) give back the stroke texture's pages once those
// they touched add up: a session painted without a break never keeps the
// canvas's worth of floats that its strokes once touched.
TEST(StrokeRendererPages, StrokesWithoutAPauseKeepFewPages) {
    // 1024 pixels square at 16 bytes per pixel gives the 16 MB texture.
    const StrokePages rig(1024);
    // Nine strokes apart from one another, some 1.4 MB of floats each: 13 MB
    // in all, of a 16 MB texture.
    size_t most = 0;
    // The first stroke is queued before the loop. Each round closes the current stroke and queues
    // the next one before the frame, so every stroke begins before the one before it completes.
    rig.queue->appendDots({dot(170, 170, 150)});
    for (int i = 1; i <= 9; ++i) {
        rig.closeStroke();
        if (i < 9) {
            // Centres at 170, 510 and 850 on each axis make a three by three grid of 301-pixel
            // regions that do not overlap.
            rig.queue->appendDots({dot(170 + 340.0 * (i % 3), 170 + 340.0 * (i / 3), 150)});
        }
        rig.frame();
        // The largest residency seen after any frame.
        most = std::max(most, rig.residentBytes());
    }
    // Above 1 MB, so the strokes did hold pages, yet under 5 MB.
    EXPECT_GT(most, size_t(1) << 20);
    EXPECT_LT(most, size_t(5) << 20) << "of 13 MB the strokes touched";
}

} // namespace
