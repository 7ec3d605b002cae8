// How the slider maps its range of doubles to steps and back.
#include "desktop/controls/NSSlider.hpp"

#include <cmath>

namespace velmora {

NSSlider::NSSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // Qt's whole positions 0…`steps` map linearly onto `minValue_`…`maxValue_`.
    setRange(0, steps);
}

void NSSlider::setMinValue(double value) {
    // The value is read before the range changes. Example: 0.5 in 0–1, then a maximum of 2, sets
    // position 250.
    const double shown = doubleValue();
    minValue_ = value;
    setDoubleValue(shown);
}

void NSSlider::setMaxValue(double value) {
    const double shown = doubleValue();
    maxValue_ = value;
    setDoubleValue(shown);
}

double NSSlider::doubleValue() const {
    // Example: range 10–20 at position 250 gives 12.5.
    return minValue_ + (maxValue_ - minValue_) * double(value()) / steps;
}

void NSSlider::setDoubleValue(double value) {
    const double span = maxValue_ - minValue_;
    int position = 0;
    // NaN, or an empty, inverted or infinite span, shows position 0.
    if (std::isnan(value) || !(span > 0) || !std::isfinite(span)) {
        position = 0;
    } else {
        const double fraction = (value - minValue_) / span; // infinities stay infinite
        // Fractions at or below 0 (minus infinity included) clamp to 0, and at or above 1 to
        // `steps`.
        position = fraction <= 0 ? 0 : fraction >= 1 ? steps : int(std::lround(fraction * steps));
    }
    setValue(position);
}

} // namespace velmora
