// How the slider button turns horizontal drags into value steps and live updates.
#include "UtilityPanels/Layers/SliderButton.hpp"

#include "desktop/display/NSCursor.hpp"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>

namespace velmora {

// Turns horizontal drags into a percentage. A left press pushes the resize cursor and records the
// pointer's x. Each move adds a quarter of the travel, counted in hundreds of points, to the value
// and clamps it to 0...1. A move that changes the shown whole percentage sends the action, and the
// first such move of a drag first tells the delegate that a live update started. Releasing the
// left button, hiding or destruction pops the cursor and tells the delegate the update ended, each
// only if it began.
SliderButton::SliderButton(QWidget* parent) : QPushButton(parent) {
    setCursor(Qt::SizeHorCursor);
    updateTitle();
}

SliderButton::~SliderButton() {
    endLiveUpdate();
}

void SliderButton::updateTitle() {
    // Rounds to the nearest whole percent, so 0.876 shows 88%.
    setText(QString::number(std::lround(internalValue_ * 100)) + QLatin1Char('%'));
}

void SliderButton::performClick() {
    if (action) {
        action(*this);
    }
}

void SliderButton::endLiveUpdate() {
    if (cursorPushed_) {
        cursorPushed_ = false;
        NSCursor::pop();
    }
    if (didStartLiveUpdate_) {
        didStartLiveUpdate_ = false;
        if (const auto d = delegate.lock()) {
            d->sliderButtonDidEndLiveUpdate(*this);
        }
    }
}

void SliderButton::mousePressEvent(QMouseEvent* event) {
    // No click tracking: a press only starts a possible drag.
    event->accept();
    // A second press while one is tracked pushes no second cursor, so the single pop in
    // endLiveUpdate stays balanced.
    if (event->button() != Qt::LeftButton || cursorPushed_) {
        return;
    }
    NSCursor::resizeLeftRightCursor()->push();
    cursorPushed_ = true;
    lastGlobalX_ = event->globalPosition().x();
}

void SliderButton::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!cursorPushed_) {
        return;
    }
    NSCursor::resizeLeftRightCursor()->set();
    const double deltaX = event->globalPosition().x() - lastGlobalX_;
    lastGlobalX_ = event->globalPosition().x();
    const double old = internalValue_;
    // Each point of travel moves the value by 0.0025. A 40-point drag right from 0.5 gives 0.6,
    // and 400 points cross the whole range.
    const double value = std::clamp(old + deltaX / 100 * 0.25, 0.0, 1.0);
    internalValue_ = value;
    updateTitle();
    // The title has already updated, but a step that leaves the rounded percentage unchanged sends
    // no action and starts no live update.
    if (std::lround(value * 100) == std::lround(old * 100)) {
        return;
    }
    if (!didStartLiveUpdate_) {
        if (const auto d = delegate.lock()) {
            d->sliderButtonDidStartLiveUpdate(*this);
        }
        didStartLiveUpdate_ = true;
    }
    performClick();
}

void SliderButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) {
        endLiveUpdate();
    }
}

void SliderButton::hideEvent(QHideEvent* event) {
    endLiveUpdate();
    QPushButton::hideEvent(event);
}

} // namespace velmora
