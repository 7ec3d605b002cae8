// How the segmented control makes its segment buttons and reports the one clicked.
#include "desktop/controls/NSSegmentedControl.hpp"

#include <QHBoxLayout>

namespace velmora {

NSSegmentedControl::NSSegmentedControl(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    // No margins and no spacing, so the segments sit edge to edge as one row.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void NSSegmentedControl::setSegmentCount(int count) {
    while (segmentCount() > count) {
        // Buttons are removed from the end and added at the end, so each remaining button keeps
        // the index its click lambda captured.
        delete segments_.back().data();
        segments_.pop_back();
    }
    while (segmentCount() < count) {
        auto* button = new QToolButton(this);
        button->setFocusPolicy(Qt::NoFocus);
        const int segment = segmentCount();
        // The index is captured at creation; for the third button it is 2.
        QObject::connect(button, &QToolButton::clicked, this,
                         [this, segment] { performClick(segment); });
        layout()->addWidget(button);
        segments_.emplace_back(button);
    }
}

void NSSegmentedControl::setLabel(const std::string& label, int segment) {
    // An out-of-range segment is ignored here and in the other per-segment setters; `label`
    // returns empty text for one.
    if (segment >= 0 && segment < segmentCount()) {
        segments_[segment]->setText(QString::fromStdString(label));
    }
}

std::string NSSegmentedControl::label(int segment) const {
    return segment >= 0 && segment < segmentCount() ? segments_[segment]->text().toStdString()
                                                    : std::string();
}

void NSSegmentedControl::setImage(const QIcon& image, int segment) {
    if (segment >= 0 && segment < segmentCount()) {
        segments_[segment]->setIcon(image);
    }
}

void NSSegmentedControl::setEnabled(bool enabled, int segment) {
    if (segment >= 0 && segment < segmentCount()) {
        segments_[segment]->setEnabled(enabled);
    }
}

bool NSSegmentedControl::isEnabled(int segment) const {
    return segment >= 0 && segment < segmentCount() && segments_[segment]->isEnabled();
}

void NSSegmentedControl::performClick(int segment) {
    // A click on a disabled segment, or with no action set, does nothing, and `selectedSegment()`
    // stays -1.
    if (!isEnabled(segment) || !action) {
        return;
    }
    selected_ = segment;
    // A copy: the action may replace itself.
    auto run = action;
    run(*this);
    // Reset so that `selectedSegment()` reads -1 again once the action returns.
    selected_ = -1;
}

} // namespace velmora
