/*
 * Tests how NSEvent is built from Qt mouse, key, tablet, wheel and native gesture events. The
 * tests cover flipping Qt's y-down points to y-up points, the choice of type and subtype, the
 * mapping of modifiers, scroll deltas and phases, and the conversion of gestures. Some tests
 * change process-wide NSEvent settings, such as the Alt wheel swap and mouse coalescing, and set
 * these to what they need. The wheel and gesture tests also build the same Qt event twice and
 * expect the same answer, because the receiver builds the event again after the monitors have seen
 * it.
 */
#include "desktop/events/NSEvent.hpp"
#include "platform/desktop/events/InputTestSupport.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

using namespace velmora;

namespace {

// A 200 × 100 window with a 50 × 40 view at (20, 10) in Qt's y-down points.
struct Window {
    QWidget window;
    // Owned by the window through its parent, so it is deleted with the window.
    QWidget* view = new QWidget(&window);
    Window() {
        window.resize(200, 100);
        view->setGeometry(20, 10, 50, 40);
    }
};

QMouseEvent mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  const QPointingDevice* device = QPointingDevice::primaryPointingDevice()) {
    // The same position is passed as the local, scene and global position.
    return QMouseEvent(type, pos, pos, pos, button, buttons, modifiers, device);
}

QWheelEvent wheel(QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    // Scrolls at a fixed position with no buttons. Empty pixel deltas mean a plain wheel, and
    // non-empty ones mean precise scrolling, as the scroll tests expect.
    return QWheelEvent(QPointF(5, 5), QPointF(5, 5), pixels, angle, Qt::NoButton, modifiers, phase,
                       false);
}

std::unique_ptr<QNativeGestureEvent> gesture(Qt::NativeGestureType type, qreal value,
                                             QPointF delta = {}) {
    // Each gesture gets a fresh, rising timestamp across every call and test in the process.
    static quint64 time = 0;
    auto e = std::make_unique<QNativeGestureEvent>(type, QPointingDevice::primaryPointingDevice(),
                                                   2, QPointF(1, 1), QPointF(1, 1), QPointF(1, 1),
                                                   value, delta);
    e->setTimestamp(++time);
    return e;
}

} // namespace

TEST(NSEventTest, PointerLocationsAreInPointsWithYUp) {
    Window w;
    const auto e = NSEvent::fromMouseEvent(
        mouse(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton), *w.view);
    // The view point (5, 5) is (25, 15) in the y-down window. Flipped against the window height of
    // 100, that gives 100 − 15 = 85.
    EXPECT_EQ(e.locationInWindow(), (CGPoint{25, 85}));
    // Within the view, whose height is 40, y becomes 40 − 5 = 35.
    EXPECT_EQ(e.location(*w.view), (CGPoint{5, 35}));
    EXPECT_EQ(e.location(w.window), (CGPoint{25, 85}));
    EXPECT_EQ(e.window(), &w.window);
}

TEST(NSEventTest, MouseEventsTakeThePlatformsTypesAndPressure) {
    Window w;
    struct Case {
        QEvent::Type qtType;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        NSEventType type;
        float pressure;
        int64_t clicks;
    };
    // Pressure is 1 while any button is held and 0 otherwise. The click count is 1 for a press, 2
    // for a double click, and 0 for moves and releases.
    const Case cases[] = {
        {QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, NSEventType::leftMouseDown, 1,
         1},
        {QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, NSEventType::leftMouseDragged, 1, 0},
        {QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, NSEventType::leftMouseUp, 0, 0},
        {QEvent::MouseMove, Qt::NoButton, Qt::NoButton, NSEventType::mouseMoved, 0, 0},
        // The second press of a double click still starts a stroke.
        {QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, NSEventType::leftMouseDown, 1,
         2},
        {QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, NSEventType::rightMouseDown, 1,
         1},
        {QEvent::MouseMove, Qt::NoButton, Qt::MiddleButton, NSEventType::otherMouseDragged, 1, 0},
    };
    for (const auto& c : cases) {
        const auto e =
            NSEvent::fromMouseEvent(mouse(c.qtType, {1, 1}, c.button, c.buttons), *w.view);
        EXPECT_EQ(e.type(), c.type) << int(c.qtType);
        EXPECT_EQ(e.pressure(), c.pressure) << int(c.qtType);
        EXPECT_EQ(e.clickCount(), c.clicks) << int(c.qtType);
        EXPECT_EQ(e.subtype(), NSEventSubtype::mouseEvent);
    }
}

TEST(NSEventTest, ModifierKeysMapCtrlToCommandAltToOptionMetaToControl) {
    Window w;
    const auto e = NSEvent::fromMouseEvent(
        mouse(QEvent::MouseMove, {1, 1}, Qt::NoButton, Qt::NoButton,
              Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier),
        *w.view);
    // Ctrl becomes command, Alt becomes option and Meta becomes control, while Shift stays shift.
    EXPECT_EQ(e.modifierFlags(), NSEventModifierFlags::command | NSEventModifierFlags::option |
                                     NSEventModifierFlags::control | NSEventModifierFlags::shift);
}

TEST(NSEventTest, ModifierKeyEventsReportTheStateAfterTheChange) {
    // Qt's xcb reports the state before a modifier key's own event.
    const QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::ControlModifier);
    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control,
                            Qt::ControlModifier | Qt::AltModifier);
    const QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // A null view is accepted for key events.
    const auto down = NSEvent::fromKeyEvent(press, nullptr);
    const auto up = NSEvent::fromKeyEvent(release, nullptr);
    EXPECT_EQ(down.type(), NSEventType::flagsChanged);
    // The Alt key's own press is added to the Ctrl that Qt reports, giving command plus option.
    EXPECT_EQ(down.modifierFlags(), NSEventModifierFlags::command | NSEventModifierFlags::option);
    // Releasing Ctrl removes it from the reported Ctrl plus Alt, which leaves option.
    EXPECT_EQ(up.modifierFlags(), NSEventModifierFlags::option);
    EXPECT_EQ(NSEvent::fromKeyEvent(letter, nullptr).type(), NSEventType::keyDown);
}

TEST(NSEventTest, TabletAndTouchEventsCarryTheirSubtypeAndTool) {
    Window w;
    const auto press = NSEvent::fromTabletEvent(
        test::tabletEvent(QEvent::TabletPress, test::pen(), {2, 3}, 0.25), *w.view);
    const auto hover = NSEvent::fromTabletEvent(
        test::tabletEvent(QEvent::TabletMove, test::pen(), {2, 3}, 0, Qt::NoButton), *w.view);
    const auto release = NSEvent::fromTabletEvent(
        test::tabletEvent(QEvent::TabletRelease, test::pen(), {2, 3}, 0.3), *w.view);
    const auto entering = NSEvent::fromProximityEvent(test::proximityEvent(true, test::pen()));
    const auto erasing = NSEvent::fromProximityEvent(test::proximityEvent(false, test::eraser()));
    EXPECT_EQ(press.type(), NSEventType::leftMouseDown);
    EXPECT_EQ(press.subtype(), NSEventSubtype::tabletPoint);
    EXPECT_FLOAT_EQ(press.pressure(), 0.25f);
    // The view point (2, 3) is (22, 13) in the window, and 100 − 13 = 87.
    EXPECT_EQ(press.locationInWindow(), (CGPoint{22, 87}));
    EXPECT_EQ(hover.type(), NSEventType::mouseMoved);
    EXPECT_EQ(release.type(), NSEventType::leftMouseUp);
    // A release reports zero pressure, whatever value the tablet gave.
    EXPECT_EQ(release.pressure(), 0.0f);
    EXPECT_EQ(press.pointingDeviceType(), NSPointingDeviceType::pen);

    EXPECT_EQ(entering.type(), NSEventType::tabletProximity);
    EXPECT_TRUE(entering.isEnteringProximity());
    EXPECT_FALSE(erasing.isEnteringProximity());
    EXPECT_EQ(erasing.pointingDeviceType(), NSPointingDeviceType::eraser);
    // One number per tool, the same on its proximity and pointer events.
    EXPECT_EQ(entering.deviceID(), press.deviceID());
    // The eraser with the same serial is a different tool, and so is a pen with serial 2.
    EXPECT_NE(erasing.deviceID(), press.deviceID());
    EXPECT_NE(NSEvent::fromProximityEvent(test::proximityEvent(true, test::pen(2))).deviceID(),
              press.deviceID());

    const auto touched =
        NSEvent::fromMouseEvent(mouse(QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton,
                                      Qt::LeftButton, Qt::NoModifier, test::touchScreen()),
                                *w.view);
    // A mouse press from a touch screen device gets the touch subtype.
    EXPECT_EQ(touched.subtype(), NSEventSubtype::touch);
}

TEST(NSEventTest, ScrollDeltasArePreciseForPixelsAndLinesForWheels) {
    Window w;
    // The swap setting is process-wide, so it is cleared first in case another test left it on.
    NSEvent::setUndoesAltWheelSwap(false);
    // An angle of 240 is two standard notches of 120 each, so a plain wheel scrolls by 2.
    const auto notch = NSEvent::fromWheelEvent(wheel({}, {0, 240}), *w.view);
    EXPECT_FALSE(notch.hasPreciseScrollingDeltas());
    EXPECT_EQ(notch.scrollingDeltaY(), 2);
    EXPECT_EQ(notch.deltaY(), 2);
    // When pixel deltas are given, they are used directly, giving -3 and 7, and the angle is not.
    const auto pad = NSEvent::fromWheelEvent(wheel({-3, 7}, {-12, 28}), *w.view);
    EXPECT_TRUE(pad.hasPreciseScrollingDeltas());
    EXPECT_EQ(pad.scrollingDeltaX(), -3);
    EXPECT_EQ(pad.scrollingDeltaY(), 7);
}

TEST(NSEventTest, AltWheelSwapOfXcbIsUndoneWhereItHappens) {
    Window w;
    // xcb turns a vertical notch with Alt into a horizontal one.
    const auto swapped = wheel({}, {120, 0}, Qt::AltModifier);
    NSEvent::setUndoesAltWheelSwap(true);
    // With Alt held, the horizontal 120 is moved back to the vertical axis, giving deltaX 0 and
    // deltaY 1.
    const auto undone = NSEvent::fromWheelEvent(swapped, *w.view);
    EXPECT_EQ(undone.scrollingDeltaX(), 0);
    EXPECT_EQ(undone.scrollingDeltaY(), 1);
    EXPECT_EQ(NSEvent::fromWheelEvent(wheel({}, {120, 0}), *w.view).scrollingDeltaX(), 1)
        << "without Alt nothing is swapped";
    // Turned off again, so the same event now keeps Qt's horizontal delta.
    NSEvent::setUndoesAltWheelSwap(false);
    EXPECT_EQ(NSEvent::fromWheelEvent(swapped, *w.view).scrollingDeltaX(), 1);
}

TEST(NSEventTest, ScrollPhasesTellFingersFromMomentum) {
    Window w;
    // Each pair holds the expected phase and momentum phase. A ScrollEnd after momentum ends the
    // momentum phase, not the finger phase, so the conversion must remember what came before. The
    // final ScrollBegin shows that a new finger scroll starts normally afterwards.
    const std::pair<Qt::ScrollPhase, std::pair<NSEventPhase, NSEventPhase>> steps[] = {
        {Qt::NoScrollPhase, {NSEventPhase::none, NSEventPhase::none}},
        {Qt::ScrollBegin, {NSEventPhase::began, NSEventPhase::none}},
        {Qt::ScrollUpdate, {NSEventPhase::changed, NSEventPhase::none}},
        {Qt::ScrollEnd, {NSEventPhase::ended, NSEventPhase::none}},
        {Qt::ScrollMomentum, {NSEventPhase::none, NSEventPhase::began}},
        {Qt::ScrollMomentum, {NSEventPhase::none, NSEventPhase::changed}},
        {Qt::ScrollEnd, {NSEventPhase::none, NSEventPhase::ended}},
        {Qt::ScrollBegin, {NSEventPhase::began, NSEventPhase::none}},
    };
    quint64 time = 1000;
    for (const auto& [qt, expected] : steps) {
        auto event = wheel({0, 1}, {0, 8}, Qt::NoModifier, qt);
        // Each step gets a new timestamp, and the second build below reuses the same event and
        // timestamp.
        event.setTimestamp(++time);
        const auto e = NSEvent::fromWheelEvent(event, *w.view);
        EXPECT_EQ(std::make_pair(e.phase(), e.momentumPhase()), expected) << int(qt);
        // Built again by its receiver after the monitors, it keeps its phases.
        const auto again = NSEvent::fromWheelEvent(event, *w.view);
        // The rebuilt event must give the same phases, so converting one event a second time
        // cannot count as a further step.
        EXPECT_EQ(std::make_pair(again.phase(), again.momentumPhase()), expected) << int(qt);
    }
}

TEST(NSEventTest, GesturesBecomeMagnifyRotateAndUnitSwipes) {
    Window w;
    const auto build = [&](Qt::NativeGestureType type, qreal value) {
        // The gesture is a temporary that lives to the end of the full expression, which is long
        // enough for the conversion.
        return NSEvent::fromNativeGestureEvent(*gesture(type, value), *w.view);
    };
    EXPECT_EQ(build(Qt::BeginNativeGesture, 0)->type(), NSEventType::beginGesture);
    const auto first = build(Qt::ZoomNativeGesture, 0.2);
    const auto second = build(Qt::RotateNativeGesture, 15);
    // Begin and end set the phases. The first zoom after a begin is began, later steps are
    // changed, and the end gives ended.
    EXPECT_EQ(build(Qt::EndNativeGesture, 0)->phase(), NSEventPhase::ended);
    EXPECT_EQ(first->type(), NSEventType::magnify);
    EXPECT_DOUBLE_EQ(first->magnification(), 0.2);
    EXPECT_EQ(first->phase(), NSEventPhase::began);
    EXPECT_EQ(second->phase(), NSEventPhase::changed);
    // Qt's rotation is negated, so 15 becomes -15.
    EXPECT_FLOAT_EQ(second->rotation(), -15.0f);

    const std::tuple<qreal, CGFloat, CGFloat> swipes[] = {
        {180, 1, 0}, {0, -1, 0}, {90, 0, 1}, {270, 0, -1}, {170, 1, 0}};
    for (const auto& [angle, dx, dy] : swipes) {
        const auto e = build(Qt::SwipeNativeGesture, angle);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->type(), NSEventType::swipe);
        EXPECT_EQ(e->deltaX(), dx) << angle;
        EXPECT_EQ(e->deltaY(), dy) << angle;
    }
}

TEST(NSEventTest, AThreeFingerPanFarEnoughAlongOneAxisIsOneSwipe) {
    Window w;
    struct Case {
        std::vector<QPointF> moves;
        std::optional<CGVector> swipe; // at the last move
    };
    // Leftward fingers give deltaX 1, rightward fingers give -1, and upward fingers give deltaY 1.
    // A diagonal pan and a short pan give no swipe during the moves.
    const Case cases[] = {
        {{{-60, 5}, {-50, 5}}, CGVector{1, 0}},                                  // leftward
        {{{70, 0}, {40, -10}}, CGVector{-1, 0}},  {{{0, -120}}, CGVector{0, 1}}, // upward
        {{{-80, -80}, {-40, -40}}, std::nullopt}, {{{-30, 0}, {-30, 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        NSEvent::fromNativeGestureEvent(*gesture(Qt::BeginNativeGesture, 0), *w.view);
        std::vector<NSEvent> swipes;
        for (const QPointF move : c.moves) {
            const auto pan = gesture(Qt::PanNativeGesture, 0, move);
            const auto e = NSEvent::fromNativeGestureEvent(*pan, *w.view);
            // The receiver builds the same event again after the monitors.
            EXPECT_EQ(e.has_value(), NSEvent::fromNativeGestureEvent(*pan, *w.view).has_value());
            if (e) {
                swipes.push_back(*e);
            }
        }
        // Going on after a swipe makes no second one; a pan that was none may become one.
        const auto more =
            NSEvent::fromNativeGestureEvent(*gesture(Qt::PanNativeGesture, 0, {-500, 0}), *w.view);
        // A further long leftward pan gives a swipe only in the cases that had none. An example is
        // the last case, whose two short pans were not enough on their own.
        EXPECT_EQ(more.has_value(), !c.swipe);
        NSEvent::fromNativeGestureEvent(*gesture(Qt::EndNativeGesture, 0), *w.view);
        ASSERT_EQ(swipes.size(), c.swipe ? 1u : 0u) << c.moves.back().x();
        if (c.swipe) {
            EXPECT_EQ(swipes[0].type(), NSEventType::swipe);
            EXPECT_EQ(swipes[0].deltaX(), c.swipe->dx);
            EXPECT_EQ(swipes[0].deltaY(), c.swipe->dy);
        }
    }
}

TEST(NSEventTest, MouseLocationIsInScreenPointsUpFromThePrimaryScreensBottom) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCursor::setPos(screen.x() + 10, screen.y() + 30);
    // The cursor is 30 points below the primary screen's top, so the y-up location is the screen
    // height minus 30.
    EXPECT_EQ(NSEvent::mouseLocation(), (CGPoint{10, CGFloat(screen.height() - 30)}));
}

TEST(NSEventTest, MouseCoalescingIsQtsEventCompression) {
    const bool before = NSEvent::isMouseCoalescingEnabled();
    NSEvent::setMouseCoalescingEnabled(false);
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents));
    NSEvent::setMouseCoalescingEnabled(true);
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents));
    // The previous setting is restored because the attribute applies to the whole application.
    NSEvent::setMouseCoalescingEnabled(before);
}
