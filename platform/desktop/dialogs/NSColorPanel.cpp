// How the colour panel wraps Qt's colour dialog in a floating panel and converts its colours.
#include "desktop/dialogs/NSColorPanel.hpp"

#include "desktop/windows/NSPanel.hpp"
#include "foundation/UserDefaults.hpp"

#include <QColorDialog>
#include <QCoreApplication>
#include <utility>

namespace velmora {

namespace {

NSColorPanel*& sharedInstance() {
    static NSColorPanel* panel = nullptr;
    return panel;
}

QColor qtColor(const NSColorRef& color) {
    NSColorRef srgb = color ? color->colorUsingColorSpace(NSColorSpace::sRGBColorSpace()) : nullptr;
    if (!srgb) {
        return Qt::black;
    }
    return QColor::fromRgbF(float(srgb->redComponent()), float(srgb->greenComponent()),
                            float(srgb->blueComponent()), float(srgb->alphaComponent()));
}

NSColorRef colorFromQt(const QColor& color) {
    const QColor rgb = color.toRgb();
    return NSColor::colorWithSRGBRed(rgb.redF(), rgb.greenF(), rgb.blueF(), 1.0);
}

// Qt keeps a dialog's custom colours for the process only.
void restoreCustomColors() {
    const auto stored = UserDefaults::standard().arrayForKey(NSColorPanel::customColorsKey);
    for (int index = 0;
         stored && index < QColorDialog::customCount() && index < int(stored->size()); ++index) {
        const std::string* name = (*stored)[std::size_t(index)].stringValue();
        const QColor color = name != nullptr ? QColor(QString::fromStdString(*name)) : QColor();
        if (color.isValid()) {
            QColorDialog::setCustomColor(index, color);
        }
    }
}

void storeCustomColors() {
    DefaultsValue::Array names;
    for (int index = 0; index < QColorDialog::customCount(); ++index) {
        names.emplace_back(QColorDialog::customColor(index).name().toStdString());
    }
    if (UserDefaults::standard().arrayForKey(NSColorPanel::customColorsKey) != names) {
        UserDefaults::standard().set(std::move(names), NSColorPanel::customColorsKey);
    }
}

} // namespace

NSColorPanel& NSColorPanel::sharedColorPanel() {
    if (!sharedInstance()) {
        // Kept until exit, like the platform's.
        sharedInstance() = new NSColorPanel;
    }
    return *sharedInstance();
}

bool NSColorPanel::sharedColorPanelExists() {
    return sharedInstance() != nullptr;
}

NSColorPanel::NSColorPanel() {
    // Before the dialog is made: it shows the custom colours as it starts.
    restoreCustomColors();
    dialog_ = new QColorDialog;
    dialog_->setOptions(QColorDialog::DontUseNativeDialog | QColorDialog::NoButtons);
    // The panel's content, not a window of its own.
    dialog_->setWindowFlags(Qt::Widget);
    const QSize size = dialog_->sizeHint();
    panel_ =
        std::make_shared<NSPanel>(CGRect{{0, 0}, {double(size.width()), double(size.height())}});
    panel_->setTitle("Colors");
    panel_->setFloatingPanel(true);
    panel_->setBecomesKeyOnlyIfNeeded(true);
    // Its well brings it back.
    panel_->setExcludedFromWindowsMenu(true);
    panel_->setContentView(dialog_);
    dialog_->setVisible(true);
    if (!panel_->setFrameUsingName(frameAutosaveName)) {
        panel_->center();
    }
    panel_->setFrameAutosaveName(frameAutosaveName);
    QObject::connect(dialog_, &QColorDialog::currentColorChanged, dialog_,
                     [this](const QColor& color) {
                         if (handler_) {
                             handler_(colorFromQt(color));
                         }
                     });
    // Escape ends the dialog, which hides it: the panel closes around it instead.
    QObject::connect(dialog_, &QDialog::finished, dialog_, [this] {
        dialog_->setVisible(true);
        panel_->close();
    });
    // The dialog tells nobody when one is added: kept when the panel closes, and at quit.
    NSWindow::addObserver([this](NSWindow& window, std::string_view name) {
        if (&window == panel_.get() && name == NSWindow::willCloseNotification) {
            storeCustomColors();
        }
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, dialog_, [] { storeCustomColors(); });
}

NSColorRef NSColorPanel::color() const {
    return colorFromQt(dialog_->currentColor());
}

void NSColorPanel::setColor(const NSColorRef& color) {
    const QColor shown = qtColor(color);
    // The colour the user is choosing comes back from its well: the field
    // being typed in is left as it is.
    if (shown.rgb() == dialog_->currentColor().rgb()) {
        return;
    }
    const QSignalBlocker quiet(dialog_);
    dialog_->setCurrentColor(shown);
}

void NSColorPanel::setColorChangedHandler(std::function<void(const NSColorRef&)> handler) {
    handler_ = std::move(handler);
}

void NSColorPanel::orderFront() {
    panel_->orderFront();
}

void NSColorPanel::close() {
    panel_->close();
}

bool NSColorPanel::isVisible() const {
    return panel_->isVisible();
}

CGRect NSColorPanel::frame() const {
    return panel_->frame();
}

void NSColorPanel::setFrame(CGRect frame, bool display) {
    panel_->setFrame(frame, display);
}

} // namespace velmora
