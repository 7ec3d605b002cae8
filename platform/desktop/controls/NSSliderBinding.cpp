// How a slider binding follows its value and writes the user's moves back.
#include "desktop/controls/NSSliderBinding.hpp"

#include "desktop/controls/NSSlider.hpp"
#include "foundation/FatalError.hpp"

#include <QSignalBlocker>
#include <limits>

namespace velmora {

NSSliderBinding::NSSliderBinding(NSSlider* slider, BindableValue value,
                                 std::string valueTransformerName)
    : slider_(slider), value_(std::move(value)) {
    if (!valueTransformerName.empty()) {
        // An unregistered name ends the program.
        transformer_ = ValueTransformer::valueTransformerForName(valueTransformerName);
        if (!transformer_) {
            fatalError("No value transformer is registered as \"" + valueTransformerName + "\"");
        }
    }
    // The slider is the connection's context, so Qt drops the connection with the slider; the
    // destructor cuts it before `this` goes.
    connection_ = QObject::connect(slider, &QSlider::valueChanged, slider, [this] {
        if (!slider_ || !value_.write) {
            return;
        }
        // The double value is committed, not the raw step position.
        std::any edited = slider_->doubleValue();
        if (transformer_) {
            edited = transformer_->allowsReverseTransformation()
                         ? transformer_->reverseTransformedValue(edited)
                         : std::any();
        }
        if (edited.has_value()) {
            // `writing_` keeps the observation from refreshing the slider with the value it just
            // wrote.
            writing_ = true;
            value_.write(edited);
            writing_ = false;
        }
    });
    if (value_.observe) {
        // Only outside changes redraw the slider; the binding's own writes are already shown.
        observation_ = value_.observe([this] {
            if (!writing_) {
                refresh();
            }
        });
    }
    refresh();
}

NSSliderBinding::~NSSliderBinding() {
    QObject::disconnect(connection_);
    observation_.invalidate();
}

void NSSliderBinding::refresh() {
    if (!slider_ || !value_.read) {
        return;
    }
    std::any shown = value_.read();
    if (transformer_) {
        shown = transformer_->transformedValue(shown);
    }
    // Nothing readable shows the minimum, as NaN does.
    const double number = numberValue(shown).value_or(std::numeric_limits<double>::quiet_NaN());
    // Blocking the slider's signals keeps a shown value from being written back through
    // `valueChanged`.
    const QSignalBlocker quiet(slider_.data());
    slider_->setDoubleValue(number);
}

} // namespace velmora
