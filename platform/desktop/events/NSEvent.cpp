// Pointer, scroll, gesture and key events built from Qt's, and the event
// settings and monitors of the application.
#include "desktop/events/NSEvent.hpp"

#include "desktop/events/InputDeviceIDs.hpp"
#include "desktop/events/LocalEventMonitors.hpp"
#include "desktop/events/NSEventPhases.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScreen>
#include <QTabletEvent>
#include <QWheelEvent>
#include <QWindow>
#include <atomic>
#include <cmath>
#include <tuple>
#include <utility>

namespace velmora {

namespace {

// Maps each Qt modifier bit on its own, so any mix of held keys carries over. Qt's Control becomes
// command and Qt's Meta becomes control. No other platform flag, such as capsLock or function, is
// set here.
NSEventModifierFlags flagsFrom(Qt::KeyboardModifiers modifiers) {
    auto flags = NSEventModifierFlags::none;
    const auto add = [&](Qt::KeyboardModifier qt, NSEventModifierFlags ns) {
        if (modifiers.testFlag(qt)) {
            flags = flags | ns;
        }
    };
    add(Qt::ShiftModifier, NSEventModifierFlags::shift);
    add(Qt::ControlModifier, NSEventModifierFlags::command);
    add(Qt::AltModifier, NSEventModifierFlags::option);
    add(Qt::MetaModifier, NSEventModifierFlags::control);
    add(Qt::KeypadModifier, NSEventModifierFlags::numericPad);
    return flags;
}

// Qt timestamps are in milliseconds; dividing by 1000 gives the seconds that `timestamp` holds, so
// 1500 becomes 1.5.
double seconds(const QInputEvent& event) {
    return double(event.timestamp()) / 1000.0;
}

// Where `position` (relative to `receiver`) lies in the receiver's top-level
// window, in points with y up.
CGPoint windowLocation(const QWidget& receiver, QPointF position) {
    // Maps into the top-level window first, then flips y against that window's height: in a window
    // 400 high, a point 100 below the top becomes y 300.
    const QWidget* window = receiver.window();
    const QPointF p = receiver.mapTo(window, position);
    return {p.x(), window->height() - p.y()};
}

// A null device, and any pointer type other than pen, eraser or cursor, gives unknown.
NSPointingDeviceType toolType(const QPointingDevice* device) {
    if (device == nullptr) {
        return NSPointingDeviceType::unknown;
    }
    switch (device->pointerType()) {
    case QPointingDevice::PointerType::Pen:
        return NSPointingDeviceType::pen;
    case QPointingDevice::PointerType::Eraser:
        return NSPointingDeviceType::eraser;
    case QPointingDevice::PointerType::Cursor:
        return NSPointingDeviceType::cursor;
    default:
        return NSPointingDeviceType::unknown;
    }
}

// Left, right and middle get 0, 1 and 2 directly. Any other single-button flag is numbered by the
// position of its bit, found by shifting right until one bit is left, so flag 0x8 gives 3.
// NoButton shifts zero times and gives 0, the same number as left.
int64_t numberOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return 0;
    case Qt::RightButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    default:
        break;
    }
    int64_t n = 0;
    for (auto bits = uint32_t(button); bits > 1; bits >>= 1) {
        ++n;
    }
    return n;
}

// The pointer event of a press, release or move of `button` while `buttons` are held.
NSEventType pointerType(QEvent::Type qtType, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // Presses and double-clicks both give a down event and releases give an up event. Every other
    // type, such as a mouse or tablet move, is a drag or a move. Left is preferred over right,
    // right over any other held button, and mouseMoved is chosen only when nothing is held.
    switch (qtType) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TabletPress:
        return button == Qt::LeftButton    ? NSEventType::leftMouseDown
               : button == Qt::RightButton ? NSEventType::rightMouseDown
                                           : NSEventType::otherMouseDown;
    case QEvent::MouseButtonRelease:
    case QEvent::TabletRelease:
        return button == Qt::LeftButton    ? NSEventType::leftMouseUp
               : button == Qt::RightButton ? NSEventType::rightMouseUp
                                           : NSEventType::otherMouseUp;
    default:
        if (buttons.testFlag(Qt::LeftButton)) {
            return NSEventType::leftMouseDragged;
        }
        if (buttons.testFlag(Qt::RightButton)) {
            return NSEventType::rightMouseDragged;
        }
        return buttons != Qt::NoButton ? NSEventType::otherMouseDragged : NSEventType::mouseMoved;
    }
}

// A function-local static, made on first use and shared by every caller. Being atomic, reads and
// writes from different threads do not race. The setter stores only 0 or 1.
std::atomic<int>& altWheelSwapSetting() {
    static std::atomic<int> setting{-1}; // -1: decided by the platform
    return setting;
}

// Scans every top-level widget for the one whose native window is `window`. A window that no
// widget owns gives null, and `from` then builds only the events that need no widget.
const QWidget* topLevelWidget(const QWindow& window) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowHandle() == &window) {
            return w;
        }
    }
    return nullptr;
}

} // namespace

// Turns the stored y-up window point back into Qt's y-down window coordinates, maps it into
// `view`, then flips again by the view's height. With a window 400 high, locationInWindow (50,
// 300) is Qt (50, 100). For a view at (10, 20) that is 200 high, this is (40, 80) in the view,
// returned as (40, 120).
CGPoint NSEvent::location(const QWidget& view) const {
    const QWidget* window = v_.window.data();
    if (window == nullptr) {
        return v_.locationInWindow;
    }
    const QPointF inWindow(v_.locationInWindow.x, window->height() - v_.locationInWindow.y);
    const QPointF inView = view.mapFrom(window, inWindow);
    return {inView.x(), view.height() - inView.y()};
}

NSEvent NSEvent::fromMouseEvent(const QMouseEvent& event, const QWidget& receiver) {
    Values v;
    v.type = pointerType(event.type(), event.button(), event.buttons());
    v.modifierFlags = flagsFrom(event.modifiers());
    v.timestamp = seconds(event);
    v.locationInWindow = windowLocation(receiver, event.position());
    v.window = receiver.window();
    v.buttonNumber = numberOf(event.button());
    // A double-click counts 2, a press 1, and releases and moves 0.
    v.clickCount = event.type() == QEvent::MouseButtonDblClick ? 2
                   : event.type() == QEvent::MouseButtonPress  ? 1
                                                               : 0;
    // Plain mice report no pressure, so it reads 1 while any button is held and 0 otherwise.
    v.pressure = event.buttons() != Qt::NoButton ? 1.0f : 0.0f;
    const QPointingDevice* device = event.pointingDevice();
    v.deviceID = InputDeviceIDs::idFor(device);
    if (NSEvent::isTabletDevice(device)) {
        // A pointer event that Qt made from a tablet event nobody took.
        v.subtype = NSEventSubtype::tabletPoint;
        v.pointingDeviceType = toolType(device);
        // Real pressure is read only while a button is held, so a hovering pen keeps 0.
        if (!event.points().isEmpty() && event.buttons() != Qt::NoButton) {
            v.pressure = float(event.points().first().pressure());
        }
    } else if (device != nullptr && device->type() == QInputDevice::DeviceType::TouchScreen) {
        v.subtype = NSEventSubtype::touch;
    }
    return NSEvent(std::move(v));
}

NSEvent NSEvent::fromTabletEvent(const QTabletEvent& event, const QWidget& receiver) {
    Values v;
    v.type = pointerType(event.type(), event.button(), event.buttons());
    v.subtype = NSEventSubtype::tabletPoint;
    v.modifierFlags = flagsFrom(event.modifiers());
    v.timestamp = seconds(event);
    v.locationInWindow = windowLocation(receiver, event.position());
    v.window = receiver.window();
    v.buttonNumber = numberOf(event.button());
    // Only a tablet press counts as a click; no tablet event gives 2.
    v.clickCount = event.type() == QEvent::TabletPress ? 1 : 0;
    // A release reports 0 whatever pressure Qt still gives, so the up event never looks pressed.
    v.pressure = event.type() == QEvent::TabletRelease ? 0.0f : float(event.pressure());
    v.deviceID = InputDeviceIDs::idFor(event.pointingDevice());
    v.pointingDeviceType = toolType(event.pointingDevice());
    return NSEvent(std::move(v));
}

// Proximity events set no location, window or buttons: those fields keep their zero and null
// defaults.
NSEvent NSEvent::fromProximityEvent(const QTabletEvent& event) {
    Values v;
    v.type = NSEventType::tabletProximity;
    v.subtype = NSEventSubtype::tabletProximity;
    v.modifierFlags = flagsFrom(event.modifiers());
    v.timestamp = seconds(event);
    v.deviceID = InputDeviceIDs::idFor(event.pointingDevice());
    v.pointingDeviceType = toolType(event.pointingDevice());
    // TabletLeaveProximity leaves this false.
    v.isEnteringProximity = event.type() == QEvent::TabletEnterProximity;
    return NSEvent(std::move(v));
}

NSEvent NSEvent::fromWheelEvent(const QWheelEvent& event, const QWidget& receiver) {
    // Qt's angle delta is in eighths of a degree, 120 per wheel notch, so `lines` counts notches:
    // an angleDelta y of 240 gives deltaY 2.
    QPointF lines = QPointF(event.angleDelta()) / 120.0;
    QPointF pixels = QPointF(event.pixelDelta());
    // With Alt held and the swap undone, both the line and pixel deltas trade axes together.
    if (undoesAltWheelSwap() && event.modifiers().testFlag(Qt::AltModifier)) {
        lines = QPointF(lines.y(), lines.x());
        pixels = QPointF(pixels.y(), pixels.x());
    }
    Values v;
    v.type = NSEventType::scrollWheel;
    v.modifierFlags = flagsFrom(event.modifiers());
    v.timestamp = seconds(event);
    v.locationInWindow = windowLocation(receiver, event.position());
    v.window = receiver.window();
    v.deviceID = InputDeviceIDs::idFor(event.pointingDevice());
    // Precision follows whether Qt gave any pixel delta. The swap cannot change this, since it
    // only reorders the components.
    v.hasPreciseScrollingDeltas = !event.pixelDelta().isNull();
    // scrollingDelta uses pixels when precise and notches otherwise, while deltaX and deltaY stay
    // in notches in both cases.
    const QPointF scrolling = v.hasPreciseScrollingDeltas ? pixels : lines;
    v.scrollingDeltaX = scrolling.x();
    v.scrollingDeltaY = scrolling.y();
    v.deltaX = lines.x();
    v.deltaY = lines.y();
    // The shared tracker derives the finger and momentum phases from this and earlier wheel
    // events. It gives the same answer when the same event is built twice.
    std::tie(v.phase, v.momentumPhase) = ScrollPhases::shared().next(event);
    return NSEvent(std::move(v));
}

std::optional<NSEvent> NSEvent::fromNativeGestureEvent(const QNativeGestureEvent& event,
                                                       const QWidget& receiver) {
    Values v;
    v.modifierFlags = flagsFrom(event.modifiers());
    v.timestamp = seconds(event);
    v.locationInWindow = windowLocation(receiver, event.position());
    v.window = receiver.window();
    v.deviceID = InputDeviceIDs::idFor(event.pointingDevice());
    // Begin, end, zoom and rotate take their phase from the shared tracker. The swipe and pan
    // cases set no phase, leaving none.
    switch (event.gestureType()) {
    case Qt::BeginNativeGesture:
        v.type = NSEventType::beginGesture;
        v.phase = GesturePhases::shared().next(event).phase;
        break;
    case Qt::EndNativeGesture:
        v.type = NSEventType::endGesture;
        v.phase = GesturePhases::shared().next(event).phase;
        break;
    case Qt::ZoomNativeGesture:
        v.type = NSEventType::magnify;
        v.magnification = event.value();
        v.phase = GesturePhases::shared().next(event).phase;
        break;
    case Qt::RotateNativeGesture:
        // Qt turns clockwise; the platform counter-clockwise.
        v.type = NSEventType::rotate;
        v.rotation = float(-event.value());
        v.phase = GesturePhases::shared().next(event).phase;
        break;
    case Qt::SwipeNativeGesture: {
        // Qt gives the swipe's angle: 0 rightward, 90 upward, 180 leftward.
        const double radians = event.value() * M_PI / 180.0;
        const double c = std::cos(radians), s = std::sin(radians);
        v.type = NSEventType::swipe;
        // Worked: angle 0 has cos 1 and gives deltaX -1; 90 has sin 1 and gives deltaY 1; 180
        // gives deltaX 1. At 45 degrees the two are equal, and the tie goes to the horizontal
        // axis.
        if (std::fabs(c) >= std::fabs(s)) {
            v.deltaX = c < 0 ? 1 : -1;
        } else {
            v.deltaY = s > 0 ? 1 : -1;
        }
        break;
    }
    case Qt::PanNativeGesture: {
        // A pan yields an event only on the update where the tracker first sees a swipe. Every
        // other pan update, and any gesture type not listed, gives none.
        const auto swipe = GesturePhases::shared().next(event).swipe;
        if (!swipe) {
            return std::nullopt;
        }
        v.type = NSEventType::swipe;
        v.deltaX = swipe->dx;
        v.deltaY = swipe->dy;
        break;
    }
    default:
        return std::nullopt;
    }
    return NSEvent(std::move(v));
}

NSEvent NSEvent::fromKeyEvent(const QKeyEvent& event, const QWidget* receiver) {
    const bool down = event.type() == QEvent::KeyPress;
    auto flags = flagsFrom(event.modifiers());
    // Platforms differ on whether a modifier key's own event includes it; the
    // platform's flagsChanged always reports the state after the change.
    std::optional<NSEventModifierFlags> own;
    // Shift, Control, Alt and Meta name the flag their own key toggles. Caps Lock counts as a
    // modifier key with no flag, so it becomes flagsChanged without changing the flags.
    switch (event.key()) {
    case Qt::Key_Shift:
        own = NSEventModifierFlags::shift;
        break;
    case Qt::Key_Control:
        own = NSEventModifierFlags::command;
        break;
    case Qt::Key_Alt:
        own = NSEventModifierFlags::option;
        break;
    case Qt::Key_Meta:
        own = NSEventModifierFlags::control;
        break;
    case Qt::Key_CapsLock:
        own = NSEventModifierFlags::none;
        break;
    default:
        break;
    }
    Values v;
    v.type = own ? NSEventType::flagsChanged : down ? NSEventType::keyDown : NSEventType::keyUp;
    if (own) {
        // A press adds the key's own flag and a release clears it, whatever Qt included. For
        // example, releasing Shift while Qt still reports shift gives flags without shift. Caps
        // Lock's empty flag leaves the flags as they are.
        flags = down ? (flags | *own) : NSEventModifierFlags(uint64_t(flags) & ~uint64_t(*own));
    }
    v.modifierFlags = flags;
    v.timestamp = seconds(event);
    // Key events may be built with no widget receiver, and the window is then null.
    v.window = receiver != nullptr ? receiver->window() : nullptr;
    // Holds Qt's key value, not a platform key code.
    v.keyCode = event.key();
    return NSEvent(std::move(v));
}

// Only type, location and window are set; modifiers, timestamp and the rest keep their defaults.
NSEvent NSEvent::fromEnterLeave(bool entered, CGPoint locationInWindow, QWidget* window) {
    Values v;
    v.type = entered ? NSEventType::mouseEntered : NSEventType::mouseExited;
    v.locationInWindow = locationInWindow;
    v.window = window;
    return NSEvent(std::move(v));
}

std::optional<NSEvent> NSEvent::from(const QEvent& event, const QObject* receiver) {
    // A QWindow receiver is traced to the top-level widget that owns it. Any other object, such as
    // the application, leaves `widget` null.
    const QWidget* widget = qobject_cast<const QWidget*>(receiver);
    if (widget == nullptr) {
        if (const auto* window = qobject_cast<const QWindow*>(receiver)) {
            widget = topLevelWidget(*window);
        }
    }
    switch (event.type()) {
    // Proximity and key events are built before the widget check because they need none: proximity
    // ignores the receiver and key events accept null.
    case QEvent::TabletEnterProximity:
    case QEvent::TabletLeaveProximity:
        return fromProximityEvent(static_cast<const QTabletEvent&>(event));
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return fromKeyEvent(static_cast<const QKeyEvent&>(event), widget);
    default:
        break;
    }
    // Every remaining kind needs a widget for its position, so without one nothing is built.
    if (widget == nullptr) {
        return std::nullopt;
    }
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return fromMouseEvent(static_cast<const QMouseEvent&>(event), *widget);
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
        return fromTabletEvent(static_cast<const QTabletEvent&>(event), *widget);
    case QEvent::Wheel:
        return fromWheelEvent(static_cast<const QWheelEvent&>(event), *widget);
    case QEvent::NativeGesture:
        return fromNativeGestureEvent(static_cast<const QNativeGestureEvent&>(event), *widget);
    default:
        return std::nullopt;
    }
}

// After this call the explicit choice overrides the platform default, since the setting is no
// longer -1.
void NSEvent::setUndoesAltWheelSwap(bool undo) {
    altWheelSwapSetting() = undo ? 1 : 0;
}

bool NSEvent::undoesAltWheelSwap() {
    const int setting = altWheelSwapSetting();
    if (setting >= 0) {
        return setting == 1;
    }
    // While unset, the swap is undone only on the xcb platform; every other platform name keeps
    // Qt's deltas as given.
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Stylus, airbrush and puck count as tablet devices. A null device, a mouse, a touch screen or any
// other type does not.
bool NSEvent::isTabletDevice(const QInputDevice* device) {
    if (device == nullptr) {
        return false;
    }
    switch (device->type()) {
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck:
        return true;
    default:
        return false;
    }
}

void NSEvent::setMouseCoalescingEnabled(bool enabled) {
    // This is an application-wide Qt attribute, so the setting affects every window at once.
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, enabled);
}

bool NSEvent::isMouseCoalescingEnabled() {
    return QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents);
}

CGPoint NSEvent::mouseLocation() {
    // Points are measured from the primary screen's left edge, with y flipped against its bottom
    // edge. Primary geometry (0, 0, 1920, 1080) and cursor (100, 200) give (100, 880). Without a
    // primary screen, only y is negated.
    const QPointF p = QCursor::pos();
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) {
        return {p.x(), -p.y()};
    }
    const QRect g = primary->geometry();
    return {p.x() - g.x(), g.y() + g.height() - p.y()};
}

std::optional<NSEventMonitor> NSEvent::addLocalMonitorForEvents(NSEventMask mask,
                                                                LocalMonitorHandler handler) {
    // Without a shared monitor registry, nothing is installed and none is returned.
    auto* monitors = LocalEventMonitors::shared();
    if (monitors == nullptr) {
        return std::nullopt;
    }
    return monitors->add(mask, std::move(handler));
}

void NSEvent::removeMonitor(NSEventMonitor monitor) {
    // Removing does nothing when there is no registry.
    if (auto* monitors = LocalEventMonitors::shared()) {
        monitors->remove(monitor);
    }
}

} // namespace velmora
