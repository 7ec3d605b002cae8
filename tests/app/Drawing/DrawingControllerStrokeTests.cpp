/*
 * Drives whole pen strokes through `DrawingRig` and checks the drawing controller's path from
 * samples to pixels to undo entries. Strokes are fed in, frames are drawn, then the GPU and the
 * main queue are settled, and `endTurn` closes the turn's undo group. On the way, the tests check
 * how the controller registers with the renderer and document, how strokes wait for an active
 * raster layer, how `TestDocument` counts undo locks, and how each stroke becomes its own "Stroke"
 * entry that restores pixels exactly. Pixel changes are counted with `changedPixels`, where more
 * than 20 changed pixels stands for a visible stroke.
 */
#include "app/Drawing/DrawingTestSupport.hpp"
#include "foundation/LogCapture.hpp"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Counts pixels, not bytes: each group of 4 RGBA bytes that differs in any channel counts once.
// Two images differing only in one pixel's alpha give 1. `b` must be at least as long as `a`.
int changedPixels(const Pixels& a, const Pixels& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        n += !std::equal(a.begin() + long(i), a.begin() + long(i) + 4, b.begin() + long(i));
    }
    return n;
}

} // namespace

TEST(DrawingControllerStrokes, FramesStampBeforeCompositingAndFollowTheActiveLayer) {
    DrawingRig rig;
    const auto& c = rig.controller;
    // The order matters: the controller's stamping runs as the first computable, before the
    // rendered canvas composites, within the same frame.
    ASSERT_EQ(rig.renderer->computables.size(), 2u);
    EXPECT_EQ(rig.renderer->computables[0].base.lock(),
              std::static_pointer_cast<RendererComputable>(c));
    EXPECT_EQ(rig.renderer->computables[1].base.lock(),
              std::static_pointer_cast<RendererComputable>(c->renderedCanvas()));
    ASSERT_EQ(rig.renderer->drawables.size(), 1u);
    EXPECT_EQ(rig.renderer->drawables[0].base.lock(),
              std::static_pointer_cast<RendererDrawable>(c));
    EXPECT_EQ(rig.document->bitmapProvider(), std::static_pointer_cast<BitmapProvider>(c));
    ASSERT_NE(c->currentRenderedLayer(), nullptr);
    EXPECT_EQ(c->currentRenderedLayer()->layer(), rig.background);
    // With no active layer there is no rendered layer either, rather than a stale one.
    rig.canvas->setActiveLayer(nullptr);
    EXPECT_EQ(c->currentRenderedLayer(), nullptr);
}

// A layer made active is rendered into the floats that strokes finish into
// only where strokes go: on a large canvas a whole layer's worth was faulted
// in at each change of layer and kept.
TEST(DrawingControllerStrokes, AnActiveLayerIsRenderedIntoFloatsOnlyWhereStrokesGo) {
    // 512 × 512 pixels × 4 float channels × 4 bytes comes to 4,194,304 bytes.
    constexpr int64_t large = 512; // floats of 4 MB, in pages of their own
    DrawingRig rig(large);
    const auto bitmap =
        NSBitmapImageRep::makeRGBA8(large, large, ColorManagement::workingNSColorSpace());
    // Every byte is set to 200, so the layer is non-empty over its whole area and a full render
    // would touch every page.
    std::fill_n(bitmap->bitmapData(), size_t(bitmap->bytesPerRow() * large), uint8_t(200));
    const auto layer = RasterLayer::make("Large", *bitmap);
    rig.canvas->setImmediateLayers({rig.background, layer});
    rig.canvas->setActiveLayer(layer);
    rig.settle();
    const MTLTexture& floats = *rig.controller->currentRenderedLayer()->texture();
    // Before any stroke, less than 256 KB of the 4 MB may be resident.
    EXPECT_LT(floats.allocatedSize(), size_t(256) << 10);
    const Pixels before = layerPixels(*layer);
    rig.stroke(diagonal());
    rig.drawUntilIdle();
    EXPECT_GT(changedPixels(before, layerPixels(*layer)), 20);
    // After a short diagonal, residency stays under 1 MB, so only the region around the stroke was
    // rendered.
    EXPECT_LT(floats.allocatedSize(), size_t(1) << 20) << "of 4 MB";
}

TEST(DrawingControllerStrokes, WithoutAnActiveLayerStrokesWaitUntilThereIsOne) {
    DrawingRig rig;
    const Pixels before = layerPixels(*rig.background);
    rig.canvas->setActiveLayer(nullptr);
    rig.stroke(diagonal());
    rig.drawUntilIdle();
    // With no layer to paint, the stroke stays queued: no lock is taken and no entry is made.
    EXPECT_NE(rig.controller->strokesViewModel()->front(), nullptr);
    EXPECT_EQ(rig.document->locksMade, 0);
    EXPECT_FALSE(rig.document->undoManager->canUndo());

    rig.canvas->setActiveLayer(rig.background);
    // Choosing a layer releases the waiting stroke, which then paints and registers normally.
    rig.drawUntilIdle();
    EXPECT_EQ(rig.controller->strokesViewModel()->front(), nullptr);
    EXPECT_GT(changedPixels(before, layerPixels(*rig.background)), 20);
    EXPECT_EQ(rig.document->undoManager->undoActionName(), "Stroke");
}

TEST(DrawingControllerStrokes, OverlappingStrokesTakeOneLockAndLeaveTwoEntries) {
    DrawingRig rig;
    const Pixels start = layerPixels(*rig.background);
    rig.stroke(diagonal(8, 20));
    // The second stroke is queued without a close, so it is still open when the frame below runs.
    rig.enqueue(diagonal(30, 44));
    // One frame blends the first stroke and begins the second.
    rig.view->draw();
    rig.settle();
    endTurn();
    EXPECT_TRUE(rig.controller->isDrawing());
    EXPECT_TRUE(rig.renderer->isLiveRendering());
    // One lock spans both strokes while they overlap.
    EXPECT_EQ(rig.document->locksHeld, 1);
    const Pixels afterFirst = layerPixels(*rig.background);

    rig.close();
    rig.drawUntilIdle();
    EXPECT_FALSE(rig.controller->isDrawing());
    EXPECT_FALSE(rig.renderer->isLiveRendering());
    // Only one lock was made in all, and it is released once drawing stops.
    EXPECT_EQ(rig.document->locksMade, 1);
    EXPECT_EQ(rig.document->locksHeld, 0);

    auto& undo = *rig.document->undoManager;
    // Even so, each stroke has its own entry: the first undo lands on the pixels after the first
    // stroke, the second on the start.
    undo.undo();
    rig.settle();
    EXPECT_EQ(layerPixels(*rig.background), afterFirst);
    undo.undo();
    rig.settle();
    EXPECT_EQ(layerPixels(*rig.background), start);
    EXPECT_FALSE(undo.canUndo());
}

TEST(DrawingControllerStrokes, StrokesFinishedInOneTurnAreUndoneOneAtATime) {
    DrawingRig rig;
    auto& undo = *rig.document->undoManager;
    const auto other = RasterLayer::make("Other");
    rig.canvas->insertLayer(other, {1});
    rig.canvas->setActiveLayer(rig.background);
    endTurn();
    // Clears the insertion's entry so that only this turn's edits remain to be undone.
    undo.removeAllActions();
    const Pixels start = layerPixels(*rig.background);
    rig.stroke(diagonal(8, 20));
    rig.stroke(diagonal(24, 34));
    rig.stroke(diagonal(38, 50));
    // The user's edit of this turn comes before the GPU hands the strokes back.
    other->setOpacity(0.5f);
    for (int i = 0; i < 50 && rig.controller->strokesViewModel()->front() != nullptr; ++i) {
        rig.view->draw();
    }
    rig.settle();
    rig.settle();
    endTurn();

    // The opacity edit is undone first, and only after it do the stroke entries come off.
    undo.undo();
    EXPECT_EQ(other->opacity(), 1.0f);
    EXPECT_EQ(undo.undoActionName(), "Stroke");
    Pixels previous = layerPixels(*rig.background);
    // Counting down from 3, each undo must take back more than 20 pixels, and only the last one
    // may reach the starting pixels.
    for (int stroke = 3; stroke >= 1; --stroke) {
        SCOPED_TRACE(stroke);
        ASSERT_TRUE(undo.canUndo());
        undo.undo();
        rig.settle();
        const Pixels now = layerPixels(*rig.background);
        EXPECT_GT(changedPixels(previous, now), 20) << "one stroke taken back";
        EXPECT_EQ(now == start, stroke == 1);
        previous = now;
    }
    EXPECT_FALSE(undo.canUndo());
    undo.redo();
    rig.settle();
    // One redo of three puts back one stroke, so two redos remain available.
    EXPECT_TRUE(undo.canRedo()) << "one stroke put back";
}

TEST(DrawingControllerStrokes, UndoAndRedoRestoreThePixelsExactly) {
    DrawingRig rig;
    const Pixels before = layerPixels(*rig.background);
    rig.stroke(diagonal());
    // No waiting after the commit: undo waits for the encoding itself.
    for (int i = 0; i < 50 && rig.controller->strokesViewModel()->front() != nullptr; ++i) {
        rig.view->draw();
    }
    rig.settle();
    endTurn();
    auto& undo = *rig.document->undoManager;
    ASSERT_TRUE(undo.canUndo());
    EXPECT_EQ(undo.undoActionName(), "Stroke");
    undo.undo();
    rig.settle();
    EXPECT_EQ(layerPixels(*rig.background), before);
    EXPECT_EQ(undo.redoMenuItemTitle(), "Redo Stroke");

    // The presented-frame count is read before the redo, to show that the redo presents a frame
    // without any explicit `draw` call.
    const uint64_t frames = rig.host->presentedCount();
    undo.redo();
    rig.settle();
    const Pixels after = layerPixels(*rig.background);
    EXPECT_GT(changedPixels(before, after), 20);
    EXPECT_GT(rig.host->presentedCount(), frames) << "the redo is drawn at once";
    undo.undo();
    rig.settle();
    EXPECT_EQ(layerPixels(*rig.background), before);
    undo.redo();
    rig.settle();
    EXPECT_EQ(layerPixels(*rig.background), after);
    EXPECT_EQ(undo.undoActionName(), "Stroke");
}

TEST(DrawingControllerStrokes, AnUndoEncodesASnapshotNoWorkerHasStarted) {
    DrawingRig rig;
    const Pixels before = layerPixels(*rig.background);
    // Every worker of the encoding queue stays busy until released; a watchdog
    // releases them if the undo hangs on them.
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::mutex mutex;
    std::condition_variable changed;
    unsigned busy = 0;
    bool released = false, rescued = false;
    for (unsigned i = 0; i < workers; ++i) {
        DispatchQueue::global(DispatchQoS::defaultQoS).async([&] {
            std::unique_lock lock(mutex);
            busy += 1;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
    }
    {
        std::unique_lock lock(mutex);
        // Waits until every job holds a worker, so the global queue has none free when the stroke
        // finishes.
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return busy == workers; }));
    }
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // After 20 seconds without a release, the watchdog frees the workers itself and records
        // that it had to.
        if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; })) {
            rescued = released = true;
            changed.notify_all();
        }
    });

    rig.stroke(diagonal());
    rig.drawUntilIdle();
    auto& undo = *rig.document->undoManager;
    ASSERT_TRUE(undo.canUndo());
    undo.undo();
    rig.settle();
    // The undo completed while every worker was held, so it encoded the snapshot on its own
    // thread.
    EXPECT_EQ(layerPixels(*rig.background), before);
    {
        const std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    watchdog.join();
    // A rescue would mean the undo finished only because the watchdog freed a worker.
    EXPECT_FALSE(rescued) << "the undo waited for a busy worker";
    // The worker that gets to the job later finds it done; redo still works.
    undo.redo();
    rig.settle();
    EXPECT_GT(changedPixels(before, layerPixels(*rig.background)), 20);
}

TEST(DrawingControllerStrokes, TheEntryNamesTheLayerPastedIntoNotTheOneActiveLater) {
    DrawingRig rig;
    const auto other = RasterLayer::make("Other");
    rig.canvas->insertLayer(other, {1});
    rig.canvas->setActiveLayer(rig.background);
    endTurn();
    const Pixels before = layerPixels(*rig.background);
    rig.stroke(diagonal());
    for (int i = 0; i < 50 && rig.controller->strokesViewModel()->front() != nullptr; ++i) {
        rig.view->draw();
    }
    // Pen up, stroke pasted; the user picks another layer before the GPU is done.
    rig.canvas->setActiveLayer(other);
    rig.settle();
    rig.settle();
    endTurn();
    const Pixels painted = layerPixels(*rig.background);
    EXPECT_GT(changedPixels(before, painted), 20);
    rig.document->undoManager->undo();
    rig.settle();
    EXPECT_EQ(layerPixels(*rig.background), before);
    // Other was never painted: all of its bytes must stay zero, compared against an all-zero
    // buffer of the same size.
    EXPECT_EQ(changedPixels(layerPixels(*other), Pixels(before.size(), 0)), 0);
}

TEST(DrawingControllerStrokes, AGroupMadeActiveWhileAStrokeWaitsGetsNothing) {
    LogCapture logs;
    DrawingRig rig;
    const auto group = GroupLayer::make("Group");
    rig.canvas->insertLayer(group, {1});
    endTurn();
    const Pixels before = layerPixels(*rig.background);
    rig.stroke(diagonal());
    // A group becomes active while the stroke is still queued, so the stroke finds no raster layer
    // to paint.
    rig.canvas->setActiveLayer(group);
    rig.drawUntilIdle();
    EXPECT_EQ(layerPixels(*rig.background), before);
    // The stroke is dropped without holding a lock or leaving drawing on.
    EXPECT_EQ(rig.document->locksHeld, 0);
    EXPECT_FALSE(rig.controller->isDrawing());
    // Only the insertion can be undone.
    EXPECT_EQ(rig.document->undoManager->undoActionName(), "Add Layer");
    rig.document->undoManager->undo();
    EXPECT_FALSE(rig.document->undoManager->canUndo());
    bool logged = false;
    for (const auto& m : logs.messages("Drawing Engine")) {
        // The drop is reported through the "Drawing Engine" log category.
        logged |= m.find("not a raster layer") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST(DrawingControllerLifetime, ClosingMidStrokeFreesTheDocument) {
    std::weak_ptr<TestDocument> document;
    std::weak_ptr<DrawingController> controller;
    {
        DrawingRig rig;
        document = rig.document;
        controller = rig.controller;
        rig.stroke(diagonal());
        // Queues a second stroke so that the first stroke's completion is still outstanding when
        // the window goes.
        rig.enqueue(diagonal(32, 50));
        rig.view->draw();
        ASSERT_EQ(rig.document->locksHeld, 1);
        // The window goes while the first stroke's completion is still pending.
        rig.document = nullptr;
        rig.controller = nullptr;
        // Nothing but the rig held the controller, so it goes at once, even mid-stroke.
        EXPECT_TRUE(controller.expired());
        rig.settle();
    }
    // Each `Lock` holds its document, so the document is freed only once the pending lock is
    // released.
    EXPECT_TRUE(document.expired());
}

TEST(DrawingControllerLifetime, SetUpKeepsTheCanvasShownAndDropsEntriesOfOneReplaced) {
    DrawingRig rig;
    auto& undo = *rig.document->undoManager;
    // An entry of someone else stays.
    struct Other {};
    const auto other = std::make_shared<Other>();
    // The entry's target is a local type unknown to the controller, so the controller has no
    // reason to remove it.
    undo.registerUndo<Other>(other, [](Other&) {});
    undo.setActionName("Other");
    endTurn();
    rig.stroke(diagonal());
    rig.drawUntilIdle();
    ASSERT_EQ(undo.undoActionName(), "Stroke");

    const auto setUp = [&](const std::shared_ptr<LayeredCanvas>& canvas) {
        return DrawingController::setUp(rig.controller, rig.view, rig.displayViewModel, canvas,
                                        rig.document, rig.document->undoManager, rig.document,
                                        rig.settings.settings);
    };
    // Passing the canvas already shown returns the same controller and keeps its stroke entry.
    EXPECT_EQ(setUp(rig.canvas), rig.controller);
    EXPECT_EQ(undo.undoActionName(), "Stroke");

    // A different canvas yields a new controller, which becomes the document's bitmap provider and
    // removes the old controller's stroke entry, leaving "Other" on top.
    const auto replacement = setUp(LayeredCanvas::make({side, side, 1}));
    EXPECT_NE(replacement, rig.controller);
    EXPECT_EQ(rig.document->bitmapProvider(),
              std::static_pointer_cast<BitmapProvider>(replacement));
    EXPECT_EQ(undo.undoActionName(), "Other");
    // The rig's destructor then tears down the live controller, not the replaced one.
    rig.controller = replacement;
}
