// How a colour well paints its swatch and takes and gives up the shared colour panel.
#include "desktop/controls/NSColorWell.hpp"

#include "desktop/dialogs/NSColorPanel.hpp"

#include <QPainter>
#include <QPointer>

namespace velmora {

namespace {

// The well the shared panel serves; a QPointer, so it reads null once that well is destroyed, and
// `isActive()` is true for at most one well.
QPointer<NSColorWell>& activeWell() {
    static QPointer<NSColorWell> well;
    return well;
}

} // namespace

NSColorWell::NSColorWell(QWidget* parent)
    : QToolButton(parent), color_(NSColor::colorWithSRGBRed(1, 1, 1, 1)) {
    setMinimumSize(44, 24);
    setFocusPolicy(Qt::NoFocus);
    // Every click activates; `activate` does not read its argument.
    QObject::connect(this, &QToolButton::clicked, this, [this] { activate(true); });
}

NSColorWell::~NSColorWell() {
    if (activeWell() == this) {
        // The panel's handler holds a QPointer and would do nothing now anyway; clearing it drops
        // the dead callback from the shared panel.
        NSColorPanel::sharedColorPanel().setColorChangedHandler({});
    }
}

void NSColorWell::setColor(NSColorRef color) {
    // A null colour is ignored, so `color_` keeps the white set at construction or the last
    // non-null colour.
    if (color) {
        color_ = std::move(color);
        update();
        // The panel shows the colour of the well it serves.
        if (isActive()) {
            NSColorPanel::sharedColorPanel().setColor(color_);
        }
    }
}

void NSColorWell::activate(bool) {
    NSColorPanel& panel = NSColorPanel::sharedColorPanel();
    // Taking the panel replaces the previous well's handler, so that well stops hearing the panel
    // without being told.
    activeWell() = this;
    panel.setColor(color_);
    QPointer<NSColorWell> self(this);
    panel.setColorChangedHandler([self](const NSColorRef& color) {
        if (self) {
            // Going through `setColor` paints the new colour and writes it back to the panel,
            // since this well is active; `onColorChanged` then gets the stored colour.
            self->setColor(color);
            if (self->onColorChanged) {
                self->onColorChanged(self->color_);
            }
        }
    });
    panel.orderFront();
}

void NSColorWell::deactivate() {
    if (activeWell() == this) {
        activeWell() = nullptr;
        NSColorPanel::sharedColorPanel().setColorChangedHandler({});
    }
}

bool NSColorWell::isActive() const {
    return activeWell() == this;
}

void NSColorWell::paintEvent(QPaintEvent* event) {
    QToolButton::paintEvent(event);
    QPainter painter(this);
    // The swatch is drawn from sRGB components, inset 4 px inside the button frame; a colour that
    // cannot be converted paints black.
    NSColorRef srgb = color_->colorUsingColorSpace(NSColorSpace::sRGBColorSpace());
    const QColor swatch =
        srgb ? QColor::fromRgbF(float(srgb->redComponent()), float(srgb->greenComponent()),
                                float(srgb->blueComponent()))
             : QColor(Qt::black);
    painter.fillRect(rect().adjusted(4, 4, -4, -4), swatch);
}

} // namespace velmora
