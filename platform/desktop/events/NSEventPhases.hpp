// The phases the platform gives scroll and gesture events, which Qt reports
// otherwise: kept across events, since a phase depends on those before it.
#pragma once

#include "desktop/events/NSEventTypes.hpp"
#include "graphics/CGGeometry.hpp"

#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <optional>
#include <tuple>
#include <utility>

namespace velmora {

// Qt reports one phase for a whole scroll; the platform tells finger scrolling
// from the momentum that follows it. One Qt event may be built more than once
// (by the monitors, then by its receiver): it gets the same phases each time.
class ScrollPhases {
public:
    using Phases = std::pair<NSEventPhase, NSEventPhase>; // phase, momentum phase

    static ScrollPhases& shared();
    Phases next(const QWheelEvent& event);

private:
    using Key = std::tuple<quint64, int, QPoint, QPoint>;

    Phases advance(Qt::ScrollPhase phase);

    bool inMomentum = false;
    std::optional<Key> lastKey;
    Phases last;
};

// The first magnify or rotate event after a gesture began carries `began`. On
// Linux a swipe of three fingers comes as a pan: once it has gone far enough,
// mostly along one axis, it counts as one swipe. The same event built again
// gets the same answer.
class GesturePhases {
public:
    // How far, in points, the fingers go before a pan is a swipe.
    static constexpr qreal swipeDistance = 100;

    struct Outcome {
        NSEventPhase phase = NSEventPhase::none;
        std::optional<CGVector> swipe; // ±1 on one axis, +1 leftward or upward
    };

    static GesturePhases& shared();
    Outcome next(const QNativeGestureEvent& event);

private:
    using Key = std::tuple<quint64, int, qreal, QPointF>;

    static std::optional<CGVector> swipeOf(QPointF moved);

    bool justBegan = false;
    QPointF panned;
    bool swiped = false;
    std::optional<Key> lastKey;
    Outcome last;
};

} // namespace velmora
