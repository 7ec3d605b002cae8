// How scroll and gesture phases follow from the events before them, and when a pan is a swipe.
#include "desktop/events/NSEventPhases.hpp"

#include <cmath>

namespace velmora {

ScrollPhases& ScrollPhases::shared() {
    static ScrollPhases phases;
    return phases;
}

ScrollPhases::Phases ScrollPhases::next(const QWheelEvent& event) {
    // The key identifies one Qt event by timestamp, phase and both deltas. A repeat returns the
    // cached phases without advancing, so building one event twice cannot move the momentum state.
    const Key key{event.timestamp(), int(event.phase()), event.angleDelta(), event.pixelDelta()};
    if (lastKey == key) {
        return last;
    }
    lastKey = key;
    last = advance(event.phase());
    return last;
}

// `inMomentum` tracks momentum. Begin clears it; the first Momentum sets it and reports momentum
// began, and later ones report changed. End reports momentum ended if it is set and finger ended
// otherwise. For example, Begin, Update, End, Momentum, Momentum, End gives began, changed, ended,
// then momentum began, changed, ended.
ScrollPhases::Phases ScrollPhases::advance(Qt::ScrollPhase phase) {
    switch (phase) {
    case Qt::ScrollBegin:
        inMomentum = false;
        return {NSEventPhase::began, NSEventPhase::none};
    case Qt::ScrollUpdate:
        return {NSEventPhase::changed, NSEventPhase::none};
    case Qt::ScrollEnd:
        if (inMomentum) {
            inMomentum = false;
            return {NSEventPhase::none, NSEventPhase::ended};
        }
        return {NSEventPhase::ended, NSEventPhase::none};
    case Qt::ScrollMomentum:
        if (!inMomentum) {
            inMomentum = true;
            return {NSEventPhase::none, NSEventPhase::began};
        }
        return {NSEventPhase::none, NSEventPhase::changed};
    // NoScrollPhase leaves the state alone and reports none for both.
    case Qt::NoScrollPhase:
        break;
    }
    return {NSEventPhase::none, NSEventPhase::none};
}

GesturePhases& GesturePhases::shared() {
    static GesturePhases phases;
    return phases;
}

GesturePhases::Outcome GesturePhases::next(const QNativeGestureEvent& event) {
    const Key key{event.timestamp(), int(event.gestureType()), event.value(), event.delta()};
    if (lastKey == key) {
        return last;
    }
    lastKey = key;
    last = {};
    switch (event.gestureType()) {
    // Begin resets the pan total and the latch that allows one swipe per gesture.
    case Qt::BeginNativeGesture:
        justBegan = true;
        panned = {};
        swiped = false;
        last.phase = NSEventPhase::began;
        break;
    case Qt::EndNativeGesture:
        justBegan = false;
        panned = {};
        last.phase = NSEventPhase::ended;
        break;
    case Qt::PanNativeGesture:
        // Pan deltas add up across updates. Once a swipe is reported, `swiped` suppresses further
        // ones until the next Begin.
        panned += event.delta();
        if (!swiped) {
            last.swipe = swipeOf(panned);
            swiped = last.swipe.has_value();
        }
        break;
    default:
        // Magnify, rotate and other types get began only on the first event after Begin, then
        // changed.
        last.phase = std::exchange(justBegan, false) ? NSEventPhase::began : NSEventPhase::changed;
        break;
    }
    return last;
}

// Qt's y grows downward.
std::optional<CGVector> GesturePhases::swipeOf(QPointF moved) {
    // Worked: moved (-150, 40) reaches 100 and 150 > 80, giving (1, 0), a leftward swipe. (0,
    // -120) gives (0, 1), upward. (90, 0) is short of 100, and (120, 100) is too diagonal, so both
    // give none.
    const qreal x = std::fabs(moved.x()), y = std::fabs(moved.y());
    if (x >= swipeDistance && x > 2 * y) {
        return CGVector{moved.x() < 0 ? 1.0 : -1.0, 0};
    }
    if (y >= swipeDistance && y > 2 * x) {
        return CGVector{0, moved.y() < 0 ? 1.0 : -1.0};
    }
    return std::nullopt;
}

} // namespace velmora
