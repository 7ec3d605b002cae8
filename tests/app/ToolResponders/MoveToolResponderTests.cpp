/*
 * Tests for the move tool responder, driven by pointer presses, drags and releases sent through
 * small helpers. They check that sub-pixel drag offsets add up to whole pixels, that moves undo
 * and redo exactly, and how far a layer may travel before the largest canvas size stops it, with a
 * popover at the cut edge. They also check cursor push and pop pairing and document locks. SetUp
 * points the delegate at the DrawingRig's view, view model and controller. showCanvas swaps in a
 * fresh controller over a new canvas, so a test calls it before moving. TearDown settles the rig
 * and empties the cursor stack so no cursor push outlives a test.
 */
#include "ToolResponders/MoveToolResponder.hpp"
#include "ToolTestSupport.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

// The move tool's owner over a drawing controller of a canvas of any size.
struct MoveDelegate : MoveToolResponderDelegate {
    // Returns nullptr here; the undo entries these tests check live on rig.document's undo
    // manager, which every drawing controller in this file is built with.
    std::shared_ptr<UndoManager> undoManager() override { return nullptr; }
    std::shared_ptr<MTKView> canvasView() override { return view; }
    std::shared_ptr<DisplayViewModel> displayViewModel() const override { return model; }
    std::shared_ptr<DrawingController> drawingController() const override { return controller; }
    // Each requested edge is appended, so a test can compare the whole sequence of popovers a run
    // of moves asked for.
    void presentPopover(NSRectEdge edge) override { popovers.push_back(edge); }

    std::shared_ptr<MTKView> view;
    std::shared_ptr<DisplayViewModel> model = std::make_shared<DisplayViewModel>();
    std::shared_ptr<DrawingController> controller;
    std::vector<NSRectEdge> popovers;
};

// Every byte of every RGBA8 pixel, alpha included, is set to 200, so no pixel of the layer is
// empty and its bounding rect is the full width by height.
std::shared_ptr<RasterLayer> opaqueLayer(int64_t width, int64_t height) {
    auto bitmap =
        NSBitmapImageRep::makeRGBA8(width, height, ColorManagement::workingNSColorSpace());
    for (int64_t r = 0; r < height; ++r) {
        // A row holds width * 4 bytes, one per channel; a width of 4 fills 16 bytes per row.
        std::fill_n(bitmap->row(r), width * 4, uint8_t(200));
    }
    return RasterLayer::make("Layer", *bitmap);
}

class MoveToolResponderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The move tool is made the persistent tool in the settings before the responder is built
        // over the delegate.
        rig.settings.settings.setPersistentTool(DrawingTool::move);
        delegate->view = rig.view;
        delegate->model = rig.displayViewModel;
        delegate->controller = rig.controller;
        tool = MoveToolResponder::make(delegate);
    }
    void TearDown() override {
        // settle lets the rig finish pending work first; popping down to depth 0 clears whatever
        // cursors a test pushed or left behind.
        rig.settle();
        while (NSCursor::stackDepth() > 0) {
            NSCursor::pop();
        }
    }

    // Shows a canvas of that size whose one layer covers it.
    std::shared_ptr<RasterLayer> showCanvas(int64_t width, int64_t height) {
        auto layer = opaqueLayer(width, height);
        canvas = LayeredCanvas::make({width, height, 1}, layer);
        // The delegate hands out its controller on each request, so after this the tool works on
        // the new canvas while undo and locks still go to rig.document.
        delegate->controller =
            DrawingController::make(rig.renderer, rig.displayViewModel, canvas, rig.document,
                                    rig.document->undoManager, rig.document, rig.settings.settings);
        delegate->controller->setDelegate(rig.delegate);
        return layer;
    }

    void press(CGPoint p) { tool->mouseDown(pointerEvent(NSEventType::leftMouseDown), p); }
    void drag(CGPoint p) { tool->mouseDragged(pointerEvent(NSEventType::leftMouseDragged), p); }
    void release(CGPoint p) { tool->mouseUp(pointerEvent(NSEventType::leftMouseUp), p); }
    // One drag from `from` by `by`, in one step.
    void move(CGPoint from, CGVector by) {
        // Press, one drag and release, with the release at the drag's end point; endTurn then lets
        // work left for a later turn run before the test checks pixels or undo.
        press(from);
        drag({from.x + by.dx, from.y + by.dy});
        release({from.x + by.dx, from.y + by.dy});
        endTurn();
    }

    DrawingRig rig;
    std::shared_ptr<MoveDelegate> delegate = std::make_shared<MoveDelegate>();
    std::shared_ptr<MoveToolResponder> tool;
    std::shared_ptr<LayeredCanvas> canvas;
};

TEST_F(MoveToolResponderTest, FractionsAddUpToWholePixels) {
    // The offset is the whole part of the distance from the press: 10.4 and 10.8 give 0, 11.2
    // gives 1, and 12.4 gives 2. So a fraction is dropped, not rounded up, until the sum reaches a
    // whole pixel.
    press({10, 10});
    const std::pair<double, int64_t> steps[] = {{10.4, 0}, {10.8, 0}, {11.2, 1},
                                                {11.6, 1}, {12.0, 2}, {12.4, 2}};
    for (const auto& [x, offset] : steps) {
        drag({x, 10});
        EXPECT_EQ(tool->dragSession()->offset, MTLVector(offset, 0)) << x;
    }
    // At 12.4 the drag is 2.4 from the press; 2 whole pixels moved and 0.4 is still held.
    EXPECT_NEAR(tool->residualMoveOffset().dx, 0.4, 1e-9);
    release({12.4, 10});
    // A new drag starts from nothing: the last one's fraction is not carried.
    press({20, 20});
    drag({20.7, 20});
    EXPECT_EQ(tool->dragSession()->offset, MTLVector(0, 0));
    // Both axes count: x is 1.1 from the press, giving 1, and y is exactly 1.0 down, giving -1.
    drag({21.1, 19.0});
    EXPECT_EQ(tool->dragSession()->offset, MTLVector(1, -1));
    release({21.1, 19});
}

TEST_F(MoveToolResponderTest, UndoAndRedoRestoreThePixelsExactly) {
    const Pixels original = layerPixels(*rig.background);
    // Moving by (5, -3) puts the layer's bounding rect at origin (5, -3), its size unchanged.
    move({10, 10}, {5, -3});
    const Pixels moved = layerPixels(*rig.background);
    EXPECT_NE(moved, original);
    EXPECT_EQ(rig.background->boundingRect(), makeMTLRegion(5, -3, side, side));
    auto& undo = *rig.document->undoManager;
    EXPECT_EQ(undo.undoActionName(), MoveToolResponder::actionName);
    // No lock is left held once the move has ended.
    EXPECT_EQ(rig.document->locksHeld, 0);
    undo.undo();
    EXPECT_EQ(layerPixels(*rig.background), original);
    EXPECT_EQ(undo.redoActionName(), MoveToolResponder::actionName);
    undo.redo();
    EXPECT_EQ(layerPixels(*rig.background), moved);
    EXPECT_EQ(undo.undoActionName(), MoveToolResponder::actionName);
}

// The layer's working copy is rendered again only where a stroke next goes:
// a stroke after a move lands on the moved pixels, as on a layer that was
// already there when it was made active.
TEST_F(MoveToolResponderTest, AStrokeAfterAMoveLandsOnTheMovedPixels) {
    // A brush stroke after a move is compared with the same stroke on a second rig, whose
    // background was moved directly and then made active afresh.
    move({10, 10}, {5, -3});
    const Pixels moved = layerPixels(*rig.background);
    rig.settings.settings.setPersistentTool(DrawingTool::brush);
    rig.stroke(diagonal());
    rig.drawUntilIdle();
    ASSERT_NE(layerPixels(*rig.background), moved);
    DrawingRig placed;
    placed.background->moveContents({5, -3, 0});
    // Clearing and then setting the active layer makes the placed rig take up the moved layer as a
    // newly activated one.
    placed.canvas->setActiveLayer(nullptr);
    placed.canvas->setActiveLayer(placed.background);
    placed.stroke(diagonal());
    placed.drawUntilIdle();
    EXPECT_EQ(layerPixels(*rig.background), layerPixels(*placed.background));
}

// Dragging an empty layer makes no undo entry.
TEST_F(MoveToolResponderTest, EmptyLayerAndFullyCutDragsRegisterNothing) {
    auto empty = RasterLayer::make("Empty");
    rig.canvas->insertLayer(empty, IndexPath({1}));
    rig.canvas->setActiveLayer(empty);
    endTurn();
    rig.document->undoManager->removeAllActions();
    move({10, 10}, {6, 6});
    EXPECT_FALSE(rig.document->undoManager->canUndo());

    // The canvas is 8000 wide, as wide as a canvas may be, so a drag of 30 right is cut to
    // nothing. It leaves no entry, and the popover is at minX; a drag of 30 left asks for maxX.
    showCanvas(8000, 4);
    move({10, 2}, {30, 0});
    EXPECT_FALSE(rig.document->undoManager->canUndo());
    EXPECT_EQ(delegate->popovers, std::vector<NSRectEdge>{NSRectEdge::minX});
    move({10, 2}, {-30, 0});
    EXPECT_EQ(delegate->popovers.back(), NSRectEdge::maxX);
    EXPECT_FALSE(rig.document->undoManager->canUndo());
}

// Canvas and layer are both 1000 wide, so the layer's origin may reach 7000 for a total span of
// 8000. A move of 6999 fits with no popover. The next 5 are cut to 1, with a popover at minX, and
// a further 1 is cut to 0.
TEST_F(MoveToolResponderTest, LayerAndCanvasSpanAtMostTheLargestCanvas) {
    const auto layer = showCanvas(1000, 4);
    move({0, 2}, {6999, 0});
    EXPECT_TRUE(delegate->popovers.empty());
    move({0, 2}, {5, 0});
    EXPECT_EQ(layer->boundingRect().origin.x, 7000) << "cut to what is left";
    EXPECT_EQ(delegate->popovers, std::vector<NSRectEdge>{NSRectEdge::minX});
    move({0, 2}, {1, 0});
    EXPECT_EQ(layer->boundingRect().origin.x, 7000);
    // Upwards the canvas is only 4 high: 7996 more fit.
    move({0, 2}, {0, 8000});
    EXPECT_EQ(layer->boundingRect().origin.y, 7996);
    EXPECT_EQ(delegate->popovers.back(), NSRectEdge::minY);
    // Moving back by the full distance returns the origin to zero; moves toward the canvas are not
    // cut.
    move({0, 2}, {-7000, -7996});
    EXPECT_EQ(layer->boundingRect().origin, MTLOriginZero);
}

// On a canvas of the largest size a small layer moves anywhere inside it and undoes normally. A
// group whose children already span the whole canvas cannot move even one pixel.
TEST_F(MoveToolResponderTest, OnTheLargestCanvasOnlyTheLayerMovesNotTheCanvas) {
    const int64_t largest = CanvasMaximumSize.width;
    const auto small = opaqueLayer(500, 500);
    // Spans the whole canvas, by two small corners (a group: nothing 8000
    // pixels wide is rendered for it).
    const auto full = GroupLayer::make("Corners");
    const auto corner = opaqueLayer(4, 4), farCorner = opaqueLayer(4, 4);
    // The far corner ends at (largest, largest), so with the first corner at the origin the
    // group's bounding rect is exactly the canvas.
    farCorner->moveContents({largest - 4, largest - 4, 0});
    canvas = LayeredCanvas::make({largest, largest, 1}, small);
    canvas->insertLayer(full, IndexPath({1}));
    canvas->insertLayer(corner, IndexPath({1, 0}));
    canvas->insertLayer(farCorner, IndexPath({1, 1}));
    delegate->controller =
        DrawingController::make(rig.renderer, rig.displayViewModel, canvas, rig.document,
                                rig.document->undoManager, rig.document, rig.settings.settings);
    delegate->controller->setDelegate(rig.delegate);
    ASSERT_EQ(full->boundingRect(), makeMTLRegion(0, 0, largest, largest));
    auto& undo = *rig.document->undoManager;

    canvas->setActiveLayer(small);
    move({10, 10}, {3000, 3000});
    EXPECT_EQ(small->boundingRect(), makeMTLRegion(3000, 3000, 500, 500));
    // The press lands at 3010, on the small layer where the last move left it.
    move({3010, 3010}, {-3000, -3000});
    EXPECT_EQ(small->boundingRect(), makeMTLRegion(0, 0, 500, 500));
    EXPECT_TRUE(delegate->popovers.empty());
    undo.undo();
    EXPECT_EQ(small->boundingRect(), makeMTLRegion(3000, 3000, 500, 500));
    undo.redo();
    EXPECT_EQ(small->boundingRect(), makeMTLRegion(0, 0, 500, 500));

    canvas->setActiveLayer(full);
    // The group's move of 1 is cut to nothing, so its bounding rect stays the full canvas and the
    // popover is at minX.
    move({10, 10}, {1, 0});
    EXPECT_EQ(full->boundingRect(), makeMTLRegion(0, 0, largest, largest));
    EXPECT_EQ(delegate->popovers, std::vector<NSRectEdge>{NSRectEdge::minX});
    // The undo goes back past the held move to the small layer's last entry, showing the held move
    // left no entry.
    undo.undo();
    EXPECT_EQ(small->boundingRect(), makeMTLRegion(3000, 3000, 500, 500))
        << "the held move made no entry";
}

TEST_F(MoveToolResponderTest, GroupChildAndGroupAgainKeepTheLimit) {
    // The group is moved 3000 and its child another 3000, so the child spans 6000 to 7000. With
    // the canvas starting at 0, the group's last 2000 is cut to 1000 and the child's right edge
    // stops at 8000.
    showCanvas(1000, 4);
    auto group = GroupLayer::make("Group");
    auto child = opaqueLayer(1000, 4);
    canvas->insertLayer(group, IndexPath({1}));
    canvas->insertLayer(child, IndexPath({1, 0}));
    canvas->setActiveLayer(group);
    move({0, 2}, {3000, 0});
    canvas->setActiveLayer(child);
    move({0, 2}, {3000, 0});
    canvas->setActiveLayer(group);
    move({0, 2}, {2000, 0});
    EXPECT_EQ(right(child->boundingRect()), 8000) << "the child went as far as it could";
    EXPECT_EQ(delegate->popovers.back(), NSRectEdge::minX);
}

// A layer placed at 8500 is already past the limit: a move of 10 further right is refused. A move
// of 300 back is taken even though 8200 is still past the limit.
TEST_F(MoveToolResponderTest, LayerAlreadyTooFarOutMayOnlyComeBack) {
    const auto layer = showCanvas(1000, 4);
    layer->moveContents({8500, 0}); // as a drop may place it
    move({0, 2}, {10, 0});
    EXPECT_EQ(layer->boundingRect().origin.x, 8500);
    move({0, 2}, {-300, 0});
    EXPECT_EQ(layer->boundingRect().origin.x, 8200);
    rig.document->undoManager->undo();
    // Undo returns to 8500 without being cut by the limit.
    EXPECT_EQ(layer->boundingRect().origin.x, 8500) << "undo is not held to the limit";
}

TEST_F(MoveToolResponderTest, ClosedHandIsPoppedOnlyByTheDragThatPushedIt) {
    const size_t depth = NSCursor::stackDepth();
    // The press pushes the closed hand cursor one level above the depth at the start.
    press({1, 1});
    EXPECT_EQ(NSCursor::stackDepth(), depth + 1);
    EXPECT_EQ(NSCursor::currentCursor(), NSCursor::closedHandCursor());
    drag({4, 1});
    // A press while a drag is still open ends that drag first: its move of 3 is committed and its
    // lock released. The new drag takes one lock, and the cursor depth stays one above the start.
    press({6, 1}); // the release was lost: that drag ends first
    EXPECT_EQ(NSCursor::stackDepth(), depth + 1);
    EXPECT_EQ(rig.background->boundingRect().origin.x, 3) << "committed, not lost";
    EXPECT_EQ(rig.document->locksHeld, 1) << "the old drag's lock went with it";
    // The release pops the one cursor left, bringing the depth back to where it began.
    release({6, 1});
    EXPECT_EQ(NSCursor::stackDepth(), depth);
    // A drag that never had a press pushed nothing and pops nothing.
    NSCursor::arrowCursor()->push();
    drag({9, 1});
    release({9, 1});
    EXPECT_EQ(NSCursor::stackDepth(), depth + 1);
    EXPECT_EQ(rig.document->locksHeld, 0);
}

TEST_F(MoveToolResponderTest, NewCanvasDropsRecordsAndEntries) {
    // After a move there is an entry to undo; a new canvas and canvasDidChange remove it.
    move({10, 10}, {3, 0});
    EXPECT_TRUE(rig.document->undoManager->canUndo());
    showCanvas(64, 64);
    tool->canvasDidChange();
    EXPECT_FALSE(rig.document->undoManager->canUndo());
}

// With no drawing controller, press, drag and release push no cursor and never make a document
// lock.
TEST_F(MoveToolResponderTest, WithoutDrawingControllerThePointerIsIgnored) {
    delegate->controller = nullptr;
    const size_t depth = NSCursor::stackDepth();
    press({1, 1});
    drag({5, 5});
    release({5, 5});
    EXPECT_EQ(NSCursor::stackDepth(), depth);
    EXPECT_EQ(rig.document->locksMade, 0);
}

} // namespace
