/*
 * Tests DrawingToolResponder inside a DrawingRig. Its TestToolDelegate records bezels, warnings,
 * previews and cursor updates. A Preferences over in-memory defaults decides whether mouse presses
 * may draw, and a device manager knows one stylus is in proximity. The tests cover brush-size
 * editing with option and command held, refusal of mouse presses, how strokes close and become
 * undo steps, which tool the stylus end selects, and how cursors are made on the tool's serial
 * queue and handed to the main thread. Finished strokes are detected by counting undo groups
 * opened on the document's undo manager, because the strokes view shows a closed stroke only
 * briefly.
 */
#include "ToolResponders/DrawingToolResponder.hpp"
#include "ToolTestSupport.hpp"
#include "desktop/base/NotificationCenter.hpp"
#include "desktop/display/NSFont.hpp"
#include "foundation/LogCapture.hpp"

#include <QPixmap>
#include <gtest/gtest.h>
#include <latch>

using namespace velmora;
using namespace velmora::testing;

namespace {

// The modifier pair that puts the tool into brush-size editing; other keys may be added to it.
constexpr auto optionCommand = NSEventModifierFlags::option | NSEventModifierFlags::command;
// The device that SetUp reports as entering proximity; presses carrying it count as stylus, while
// events built without it are logged as coming from a mouse.
constexpr int64_t stylusID = 7;

// Straight RGBA of canvas pixel (x, y).
Pixels pixelAt(const Pixels& pixels, int64_t x, int64_t y) {
    // Pixels are four bytes each in rows of `side` pixels, so pixel (x, y) starts at byte 4 × (y ×
    // side + x).
    const auto at = pixels.begin() + 4 * (y * side + x);
    return Pixels(at, at + 4);
}

class DrawingToolResponderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Size 20 is the value the size bezel text and the drag-editing cases start from.
        rig.settings.settings.modifyLiveBrush([](Brush& b) { b.size = 20; });
        // Strokes are drawn by the view's own frames, at a screen's pace, as in the program.
        rig.view->setPreferredFramesPerSecond(60);
        // The stylus must be known to the device manager before the tool is made from it, so
        // stylus presses are not refused as mouse input.
        devices->proximityChanged([] {
            NSEvent::Values v;
            v.deviceID = stylusID;
            v.isEnteringProximity = true;
            return NSEvent(v);
        }());
        tool = DrawingToolResponder::make(delegate, rig.settings.settings, preferences, devices);
        // Strokes turn mouse coalescing off and releases turn it back on, so every test starts and
        // checks against the enabled state.
        NSEvent::setMouseCoalescingEnabled(true);
    }
    void TearDown() override {
        // Pending cursor jobs finish before the rig closes beneath them.
        settleCursor();
        // Hand-backs run in order: once this close is done, every sample is in.
        rig.close();
        rig.settle();
        // Leaves coalescing enabled for later tests even if a test ended mid-stroke.
        NSEvent::setMouseCoalescingEnabled(true);
    }

    void settleCursor() {
        // An empty synchronous job returns only after every earlier job on the serial queue has
        // run; draining the main queue then delivers what those jobs handed back.
        tool->serialQueue().sync([] {});
        MainQueue::runUntilIdle();
    }
    // A closed stroke leaves the queue with whichever frame comes next (the live
    // view's clock, or one asked for), so the queue shows it only for a moment;
    // the undo step its blend opens lasts.
    bool waitForUndoSteps(int count) {
        // Waits at most 20 seconds for the counted undo groups; false means the strokes never
        // finished blending.
        const bool reached =
            MainQueue::runUntil([&] { return undoStepsOpened == count; }, std::chrono::seconds(20));
        endTurn();
        return reached;
    }

    DrawingRig rig;
    UserDefaults defaults{std::nullopt};
    Preferences preferences{defaults};
    std::shared_ptr<PointingDeviceManager> devices = PointingDeviceManager::make();
    std::shared_ptr<TestToolDelegate> delegate = std::make_shared<TestToolDelegate>(rig);
    std::shared_ptr<DrawingToolResponder> tool;
    int undoStepsOpened = 0;
    // The token is a fixture member so the counting observer stays registered for the whole test.
    NotificationCenter::ObserverToken undoSteps = NotificationCenter::defaultCenter().addObserver(
        UndoManager::didOpenUndoGroupNotification, rig.document->undoManager.get(), std::nullopt,
        [this](const Notification&) { undoStepsOpened += 1; });
};

TEST_F(DrawingToolResponderTest, OnlyOptionWithCommandEditsTheSize) {
    struct Case {
        NSEventModifierFlags flags;
        bool editing;
    } cases[] = {
        {NSEventModifierFlags::option, false},
        {NSEventModifierFlags::command, false},
        {optionCommand, true},
        {optionCommand | NSEventModifierFlags::shift, true},
        {optionCommand | NSEventModifierFlags::control, true},
        {NSEventModifierFlags::none, false},
    };
    // Each row replaces the modifier state. Editing starts at the first option-plus-command row,
    // survives added shift or control, and ends at the empty row.
    for (const auto& c : cases) {
        tool->flagsChanged(pointerEvent(NSEventType::flagsChanged, c.flags));
        EXPECT_EQ(tool->editingBrushSize(), c.editing) << uint64_t(c.flags);
    }
    // The editing rows are one stretch: shown once, dismissed once.
    EXPECT_EQ(delegate->sizeBezels.size(), 1u);
    EXPECT_EQ(delegate->sizeBezels[0].string(), "Brush Size: 20 pixels.");
    EXPECT_EQ(delegate->sizeBezelDismissals, 1);
}

TEST_F(DrawingToolResponderTest, BezelTextRoundsAndCountsPixels) {
    const std::pair<float, const char*> cases[] = {
        {0.6f, "Brush Size: 1 pixel."},
        {1.0f, "Brush Size: 1 pixel."},
        {2.0f, "Brush Size: 2 pixels."},
        {24.6f, "Brush Size: 25 pixels."},
    };
    for (const auto& [size, text] : cases) {
        // The sizes round to the nearest whole pixel: 0.6 gives 1 and 24.6 gives 25. Only a count
        // of 1 uses the singular "pixel".
        const NSAttributedString s = DrawingToolResponder::brushSizeText(size);
        EXPECT_EQ(s.string(), text);
        // Three runs: label text, the number, and the rest; only the number uses monospaced
        // digits.
        ASSERT_EQ(s.runs().size(), 3u);
        EXPECT_EQ(s.runs()[1].font, NSFont::monospacedDigitSystemFont(18, NSFontWeight::regular));
        EXPECT_EQ(s.runs()[0].font, NSFont::systemFont(18));
    }
}

TEST_F(DrawingToolResponderTest, SizeFollowsTheHorizontalDragOnScreen) {
    struct Case {
        CGFloat rotation;
        CGFloat dx;
        float size;
    } cases[] = {
        {0, 10, 40}, {0, -500, 1}, {0, 5000, 1000}, {90, 10, 40}, {180, 10, 40}, {180, -4, 12},
    };
    for (const auto& c : cases) {
        // Each row restarts at size 20 with an unrotated view so earlier rows cannot shift the
        // result.
        rig.settings.settings.modifyLiveBrush([](Brush& b) { b.size = 20; });
        rig.displayViewModel->restoreTransform(CGAffineTransform::identity());
        rig.displayViewModel->rotate(c.rotation, {32, 32}, true);
        tool->mouseDown(pointerEvent(NSEventType::leftMouseDown, optionCommand), {20, 30});
        tool->mouseDragged(pointerEvent(NSEventType::leftMouseDragged, optionCommand),
                           {20 + c.dx, 41});
        tool->mouseUp(pointerEvent(NSEventType::leftMouseUp, optionCommand), {20 + c.dx, 41});
        EXPECT_EQ(rig.settings.settings.liveBrush().size, c.size) << c.rotation << " " << c.dx;
    }
    // Each of the six editing presses opens and closes the size preview once.
    EXPECT_EQ(delegate->previewShown, 6);
    EXPECT_EQ(delegate->previewClosed, 6);
    EXPECT_EQ(rig.controller->strokesViewModel()->front(), nullptr) << "editing draws nothing";
    // Keys let go elsewhere: the next plain press draws instead of editing.
    tool->mouseDown(pointerEvent(NSEventType::leftMouseDown, {}, stylusID), {10, 10});
    EXPECT_FALSE(tool->editingBrushSize());
    EXPECT_GE(delegate->sizeBezelDismissals, 1);
    tool->mouseUp(pointerEvent(NSEventType::leftMouseUp, {}, stylusID), {10, 10});
}

TEST_F(DrawingToolResponderTest, GroupLayerShowsTheBezelAndDrawsNothing) {
    auto group = GroupLayer::make("Group");
    // Making a group the active layer leaves nothing a stroke could paint on.
    rig.canvas->insertLayer(group, IndexPath({1}));
    rig.canvas->setActiveLayer(group);
    tool->mouseDown(pointerEvent(NSEventType::leftMouseDown, {}, stylusID), {10, 10});
    tool->mouseDragged(pointerEvent(NSEventType::leftMouseDragged, {}, stylusID), {12, 10});
    tool->mouseUp(pointerEvent(NSEventType::leftMouseUp, {}, stylusID), {12, 10});
    MainQueue::runUntilIdle();
    // The stroke produces the group bezel exactly once and no stroke, and coalescing is never
    // switched off.
    EXPECT_EQ(delegate->groupBezels,
              std::vector<std::string>{DrawingToolResponder::groupLayerText});
    EXPECT_EQ(rig.controller->strokesViewModel()->front(), nullptr);
    EXPECT_TRUE(NSEvent::isMouseCoalescingEnabled());
}

TEST_F(DrawingToolResponderTest, RefusedMousePressLogsWarnsAndNeverDraws) {
    LogCapture logs;
    // Mouse drawing is off by default here. The logged position is truncated, so 10.7 × 20.2 reads
    // 10x20.
    tool->mouseDown(pointerEvent(NSEventType::leftMouseDown), {10.7, 20.2});
    EXPECT_TRUE(NSEvent::isMouseCoalescingEnabled());
    // Allowed while the press lasts: the press still does not draw.
    preferences.setAllowDrawingWithMouse(true);
    // The preference is read at the press, so this drag and its release stay ignored even though
    // drawing is now allowed.
    tool->mouseDragged(pointerEvent(NSEventType::leftMouseDragged), {11, 20});
    tool->mouseUp(pointerEvent(NSEventType::leftMouseUp), {11, 20});
    MainQueue::runUntilIdle();
    EXPECT_EQ(
        logs.messages("Device Input"),
        (std::vector<std::string>{"Ignoring pointer event at 10x20 coming from mouse",
                                  "Ignoring pointer event at 11x20 coming from mouse",
                                  "Ignoring pointer release event coming from mouse at 11x20."}));
    // Three events are logged as ignored but only two warnings reach the delegate.
    EXPECT_EQ(delegate->warnings, 2);
    EXPECT_EQ(rig.controller->strokesViewModel()->front(), nullptr);
    EXPECT_TRUE(NSEvent::isMouseCoalescingEnabled());
    // The next press asks again, and may now draw.
    tool->mouseDown(pointerEvent(NSEventType::leftMouseDown), {10, 20});
    // Coalescing goes off only while a stroke is being drawn, so this press draws now that mouse
    // drawing is allowed.
    EXPECT_FALSE(NSEvent::isMouseCoalescingEnabled());
    tool->mouseUp(pointerEvent(NSEventType::leftMouseUp), {10, 20});
    EXPECT_TRUE(NSEvent::isMouseCoalescingEnabled());
}

TEST_F(DrawingToolResponderTest, StylusPressReleasedAsMouseClosesItsStroke) {
    const Pixels start = layerPixels(*rig.background);
    tool->mouseDown(pointerEvent(NSEventType::leftMouseDown, {}, stylusID), {10, 10});
    tool->mouseDragged(pointerEvent(NSEventType::leftMouseDragged, {}, stylusID), {20, 14});
    EXPECT_FALSE(NSEvent::isMouseCoalescingEnabled());
    // The release comes from another device number, as a mouse.
    tool->mouseUp(pointerEvent(NSEventType::leftMouseUp), {20, 14});
    EXPECT_TRUE(NSEvent::isMouseCoalescingEnabled());
    ASSERT_TRUE(waitForUndoSteps(1));
    // The closed stroke becomes one undo step named "Stroke" that changed the background.
    EXPECT_EQ(rig.document->undoManager->undoActionName(), "Stroke");
    EXPECT_NE(layerPixels(*rig.background), start);
}

TEST_F(DrawingToolResponderTest, PressAfterALostReleaseClosesTheOpenStroke) {
    const Pixels start = layerPixels(*rig.background);
    tool->mouseDown(pointerEvent(NSEventType::leftMouseDown, {}, stylusID), {10, 10});
    tool->mouseDragged(pointerEvent(NSEventType::leftMouseDragged, {}, stylusID), {20, 14});
    // A second stylus press with no release in between closes the open stroke first.
    tool->mouseDown(pointerEvent(NSEventType::leftMouseDown, {}, stylusID), {40, 40});
    // The first stroke is blended as its own undo step and ends where the drag did.
    ASSERT_TRUE(waitForUndoSteps(1));
    const Pixels first = layerPixels(*rig.background);
    // Pixel (40, 40) is unchanged, so the first stroke ended at the last drag point and did not
    // join the new press.
    EXPECT_EQ(pixelAt(first, 40, 40), pixelAt(start, 40, 40));
    EXPECT_FALSE(NSEvent::isMouseCoalescingEnabled()) << "the new press draws";
    tool->mouseUp(pointerEvent(NSEventType::leftMouseUp, {}, stylusID), {40, 40});
    EXPECT_TRUE(NSEvent::isMouseCoalescingEnabled());
    ASSERT_TRUE(waitForUndoSteps(2));
    EXPECT_NE(pixelAt(layerPixels(*rig.background), 40, 40), pixelAt(first, 40, 40));
    rig.document->undoManager->undo();
    rig.settle();
    // Undoing removes only the second stroke, which shows each stroke was its own undo step.
    EXPECT_EQ(layerPixels(*rig.background), first);
}

TEST_F(DrawingToolResponderTest, EraserEndFollowsThePointerType) {
    auto& settings = rig.settings.settings;
    const struct {
        NSPointingDeviceType type;
        DrawingTool tool;
    } presses[] = {{NSPointingDeviceType::eraser, DrawingTool::eraser},
                   {NSPointingDeviceType::pen, DrawingTool::brush},
                   {NSPointingDeviceType::eraser, DrawingTool::eraser}};
    // Each stylus press picks the tool from its pointer type: the eraser end selects the eraser,
    // the pen end selects the brush.
    for (const auto& p : presses) {
        tool->mouseDown(pointerEvent(NSEventType::leftMouseDown, {}, stylusID, p.type), {5, 5});
        EXPECT_EQ(settings.currentTool(), p.tool);
        tool->mouseUp(pointerEvent(NSEventType::leftMouseUp, {}, stylusID, p.type), {5, 5});
    }
    // A mouse press leaves the stylus's end alone.
    preferences.setAllowDrawingWithMouse(true);
    tool->mouseDown(pointerEvent(NSEventType::leftMouseDown), {5, 5});
    // After the last stylus press used the eraser end, a mouse press does not reset that state.
    EXPECT_TRUE(settings.usingStylusEraser());
    tool->mouseUp(pointerEvent(NSEventType::leftMouseUp), {5, 5});
}

TEST_F(DrawingToolResponderTest, ZoomBrushAndToolRemakeTheCursorRotationDoesNot) {
    settleCursor();
    struct Case {
        const char* change;
        std::function<void()> apply;
        bool remade;
    } cases[] = {
        {"zoom",
         [&] {
             rig.displayViewModel->magnify(2, {32, 32}, true);
         },
         true},
        {"rotation",
         [&] {
             rig.displayViewModel->rotate(30, {32, 32}, true);
         },
         false},
        {"brush", [&] { rig.settings.settings.modifyLiveBrush([](Brush& b) { b.size = 33; }); },
         true},
        {"tool", [&] { rig.settings.settings.setPersistentTool(DrawingTool::eraser); }, true},
    };
    // A change that remakes the cursor must give a new cursor object and exactly one cursor update
    // to the delegate; rotation must give neither.
    for (const auto& c : cases) {
        const auto before = tool->cursor();
        const int updates = delegate->cursorUpdates;
        c.apply();
        settleCursor();
        EXPECT_EQ(tool->cursor() != before, c.remade) << c.change;
        EXPECT_EQ(delegate->cursorUpdates - updates, c.remade ? 1 : 0) << c.change;
    }
    // The eraser's own brush at zoom 2, at ratio 1, with the margin.
    EXPECT_EQ(tool->cursor()->imageSize().width,
              std::ceil(rig.settings.settings.liveBrush().size * 2 + 4));
    EXPECT_EQ(delegate->previewCursor, tool->cursor());
}

TEST_F(DrawingToolResponderTest, OnlyTheLastPendingCursorJobRuns) {
    settleCursor();
    std::latch started(1), release(1);
    // This job holds the serial queue until `release`, so the three brush changes below queue
    // their cursor jobs behind it.
    tool->serialQueue().async([&] {
        started.count_down();
        release.wait();
    });
    started.wait();
    for (float size : {30.f, 40.f, 50.f}) {
        rig.settings.settings.modifyLiveBrush([size](Brush& b) { b.size = size; });
    }
    const int updates = delegate->cursorUpdates;
    release.count_down();
    settleCursor();
    // Only one of the three queued jobs delivers a cursor; the width 54 is ceil(50 × 1 + 4), so it
    // is the job for the last size.
    EXPECT_EQ(delegate->cursorUpdates - updates, 1);
    EXPECT_EQ(tool->cursor()->imageSize().width, 54);
}

TEST_F(DrawingToolResponderTest, CursorBitmapAndHotSpotForEachRatio) {
    Brush brush;
    // A ring for size 20 is 24 points across, so the bitmap is 24, 48 and 36 pixels wide at ratios
    // 1, 2 and 1.5.
    brush.size = 20; // d = 24 points
    for (const CGFloat ratio : {1.0, 2.0, 1.5}) {
        const auto cursor = DrawingToolResponder::makeCursor(brush, 1, ratio);
        const QCursor q = cursor->qCursor(ratio);
        const QPixmap pixmap = q.pixmap();
        EXPECT_EQ(pixmap.width(), int(std::ceil(24 * ratio))) << ratio;
        EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), ratio);
        // The hot spot is in points; on the bitmap it is the ring's centre.
        EXPECT_EQ(q.hotSpot(), QPoint(12, 12));
        // At ratio 1.5 the hot spot is 12 × 1.5 = 18 pixels, which is half of the 36-pixel width.
        EXPECT_NEAR(q.hotSpot().x() * pixmap.devicePixelRatio(), pixmap.width() / 2.0, 0.5);
    }
    brush.size = 1000;
    // A 1000-wide brush at zoom 2 gives the crosshair instead of a ring bitmap.
    EXPECT_EQ(DrawingToolResponder::makeCursor(brush, 2, 2), NSCursor::crosshairCursor());
}

TEST_F(DrawingToolResponderTest, ACursorMadeOnTheCursorQueueIsReadyForTheMainThread) {
    Brush brush;
    brush.size = 256; // d = 260 points
    for (const CGFloat ratio : {2.0, 1.5}) {
        std::shared_ptr<NSCursor> made;
        // The cursor is built synchronously on a separate queue, as the tool's cursor jobs are,
        // not on the main thread.
        DispatchQueue("CursorGeneratorQueue", DispatchQoS::userInitiated).sync([&] {
            made = DrawingToolResponder::makeCursor(brush, 1, ratio);
        });
        EXPECT_TRUE(made->isPrepared(ratio)) << ratio;
        // Preparation is kept per ratio; asking at another ratio reports it as not ready.
        EXPECT_FALSE(made->isPrepared(1)) << "prepared for its own ratio only";
        // The same cursor as one made on the main thread when shown.
        const auto plain =
            NSCursor::make(made->representations(), made->imageSize(), made->hotSpot());
        const QCursor shown = made->qCursor(ratio), expected = plain->qCursor(ratio);
        EXPECT_EQ(shown.hotSpot(), expected.hotSpot()) << ratio;
        EXPECT_DOUBLE_EQ(shown.pixmap().devicePixelRatio(), ratio);
        EXPECT_EQ(shown.pixmap().toImage(), expected.pixmap().toImage()) << ratio;
    }
}

TEST_F(DrawingToolResponderTest, WithoutDrawingControllerThePointerIsIgnored) {
    // With no drawing controller the presses draw nothing, leave coalescing on, and still close
    // the preview once.
    delegate->hasController = false;
    tool->mouseDown(pointerEvent(NSEventType::leftMouseDown, {}, stylusID), {10, 10});
    tool->mouseUp(pointerEvent(NSEventType::leftMouseUp, {}, stylusID), {10, 10});
    EXPECT_TRUE(NSEvent::isMouseCoalescingEnabled());
    EXPECT_EQ(delegate->previewClosed, 1);
}

} // namespace
