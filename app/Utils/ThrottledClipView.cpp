// How a list's scrolling is read and set, and autoscroll steps held to the speed limit.
#include "Utils/ThrottledClipView.hpp"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmora {

// The scroll area becomes this object's parent, so it is destroyed with the area; the clock can be
// swapped for one a test controls.
ThrottledClipView::ThrottledClipView(QAbstractScrollArea& scrollArea, Clock clock)
    : QObject(&scrollArea), scrollArea_(&scrollArea), clock_(std::move(clock)) {}

ThrottledClipView::Clock ThrottledClipView::steadyClock() {
    // Seconds since the steady clock's epoch; only differences between two readings are ever used.
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

void ThrottledClipView::setMaxScrollingPerSecond(std::optional<double> limit) {
    maxScrollingPerSecond_ = limit;
    lastOrigin_.reset();
    lastScrollDate_.reset();
}

CGPoint ThrottledClipView::origin() const {
    // Without a scroll area the origin reads as (0, 0).
    if (!scrollArea_) {
        return {};
    }
    return {double(scrollArea_->horizontalScrollBar()->value()),
            double(scrollArea_->verticalScrollBar()->value())};
}

void ThrottledClipView::scrollBase(CGPoint point) {
    // A NaN or infinite coordinate is dropped, since `lround` has no meaningful result for it.
    if (!scrollArea_ || !std::isfinite(point.x) || !std::isfinite(point.y)) {
        return;
    }
    // Scroll bars clamp to their range; the rounding stays within a point.
    const auto toValue = [](double v) {
        // `lround` returns a long, so the value is clamped to the int range before the cast, then
        // the scroll bar clamps it again to its own range.
        return int(std::clamp(std::lround(v), long(INT32_MIN), long(INT32_MAX)));
    };
    scrollArea_->horizontalScrollBar()->setValue(toValue(point.x));
    scrollArea_->verticalScrollBar()->setValue(toValue(point.y));
}

void ThrottledClipView::scroll(CGPoint point) {
    // Without a limit, or outside an autoscroll step, a scroll goes straight through and leaves
    // the last throttled scroll untouched.
    if (!maxScrollingPerSecond_ || !autoscrolling_) {
        scrollBase(point);
        return;
    }
    const double now = clock_();
    // The first throttled scroll has no earlier one to measure from, so it passes unchanged and
    // only sets the baseline.
    if (lastOrigin_ && lastScrollDate_) {
        const double dy = point.y - lastOrigin_->y;
        // For example, 600 points per second and 0.05 s since the last scroll allow 30 points: a
        // wanted dy of 100 moves 30, a dy of -10 moves the full 10; a clock that went back allows
        // 0.
        const double step = *maxScrollingPerSecond_ * std::max(0.0, now - *lastScrollDate_);
        const double y = dy > 0 ? lastOrigin_->y + std::min(step, dy)
                                : lastOrigin_->y - std::min(step, std::fabs(dy));
        point = {point.x, y};
    }
    scrollBase(point);
    // The point actually applied is recorded, so the next step is measured from the limited
    // position, not the requested one.
    lastOrigin_ = point;
    lastScrollDate_ = now;
}

void ThrottledClipView::throttleAutoscroll(const std::function<void()>& step) {
    if (!maxScrollingPerSecond_ || !scrollArea_) {
        step();
        return;
    }
    const CGPoint before = origin();
    step();
    const CGPoint after = origin();
    // A step that did not scroll records nothing.
    if (after == before) {
        return;
    }
    // Undo the step's own move and make it again through the limit.
    scrollArea_->verticalScrollBar()->setValue(int(before.y));
    // The flag is set only around this call, so only drag autoscroll steps are limited.
    autoscrolling_ = true;
    scroll(after);
    autoscrolling_ = false;
}

} // namespace velmora
