// How the preferences pane builds its controls and keeps them in step with the preferences.
#include "Preferences/PreferencesViewController.hpp"

#include "desktop/windows/NSWindow.hpp"
#include "foundation/FatalError.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalBlocker>

namespace velmora {

namespace {

// The index of "None" in the screen pop-up; fillScreenPopup always adds it first.
constexpr int noneItem = 0;

} // namespace

// Holds only a reference; the default argument binds to the shared preferences.
PreferencesViewController::PreferencesViewController(Preferences& preferences)
    : preferences_(preferences) {}

// Builds the four controls in a form. The conversion items carry each policy's text as their data,
// which refresh matches with findData and selectDocumentConversion parses back into a policy.
void PreferencesViewController::loadView() {
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    preferredScreenPopupButton_ = new QComboBox(view);
    preferredScreenHelpLabel_ = new QLabel(view);
    preferredScreenHelpLabel_->setWordWrap(true);
    allowDrawingWithMouseButton_ = new QCheckBox(QObject::tr("Allow drawing with the mouse"), view);
    documentConversionPopupButton_ = new QComboBox(view);
    documentConversionPopupButton_->addItem(QObject::tr("Ask every time"), QStringLiteral("ask"));
    documentConversionPopupButton_->addItem(QObject::tr("Keep the image format"),
                                            QStringLiteral("keepAlways"));
    documentConversionPopupButton_->addItem(QObject::tr("Convert to a Velmora document"),
                                            QStringLiteral("convertAlways"));
    form->addRow(QObject::tr("Open new documents on:"), preferredScreenPopupButton_);
    form->addRow(QString(), preferredScreenHelpLabel_);
    form->addRow(QString(), allowDrawingWithMouseButton_);
    form->addRow(QObject::tr("Opened images:"), documentConversionPopupButton_);

    // Only the user's choices act: rebuilding the lists must not choose anything.
    // The view may outlive its controller.
    const auto action =
        [weak = weakAs<PreferencesViewController>()](void (PreferencesViewController::*method)()) {
            // Turns a member-function pointer into a slot that locks the weak controller and does
            // nothing once the controller is gone.
            return [weak, method] {
                if (const auto controller = weak.lock()) {
                    (controller.get()->*method)();
                }
            };
        };
    // Passing the view as the context object ends these connections when the view is destroyed.
    // activated and clicked fire for the user's actions but not for setCurrentIndex or setChecked
    // calls.
    QObject::connect(preferredScreenPopupButton_, &QComboBox::activated, view,
                     action(&PreferencesViewController::selectPreferredScreen));
    QObject::connect(allowDrawingWithMouseButton_, &QCheckBox::clicked, view,
                     action(&PreferencesViewController::selectCanDrawWithMouse));
    QObject::connect(documentConversionPopupButton_, &QComboBox::activated, view,
                     action(&PreferencesViewController::selectDocumentConversion));
    setView(view);
}

// The order is needed: the list is filled before refresh so the stored screen can be selected, and
// the label follows refresh so it describes that selection. This controller becomes the delegate
// last, replacing any earlier one; sharedAs requires the controller to be owned by a shared_ptr.
void PreferencesViewController::viewDidLoad() {
    fillScreenPopup();
    refresh();
    updateHelpLabel();
    preferences_.delegate = sharedAs<PreferencesViewController>();
}

void PreferencesViewController::viewWillAppear() {
    if (const std::shared_ptr<NSWindow> window = this->window()) {
        window->center();
    }
}

// The blocker silences the pop-up's signals during the rebuild. Adding the first item to the
// emptied pop-up makes "None" current, so the selection stays there until refresh changes it.
void PreferencesViewController::fillScreenPopup() {
    const QSignalBlocker blocker(preferredScreenPopupButton_);
    preferredScreenPopupButton_->clear();
    preferredScreenPopupButton_->addItem(QObject::tr("None"));
    for (const QScreen* screen : QGuiApplication::screens()) {
        preferredScreenPopupButton_->addItem(QString::fromStdString(displayName(*screen)));
    }
}

// When nothing is stored or the stored screen is not attached, the pop-up keeps the "None"
// selection left by fillScreenPopup. For example, with screens "HDMI-1" and "DP-2" and "DP-2"
// stored, the items are None, HDMI-1 and DP-2, so index 2 is selected.
void PreferencesViewController::refresh() {
    if (const QScreen* screen = preferences_.preferredScreen()) {
        // Searched after "None", so that a screen of that name is found.
        const QString name = QString::fromStdString(displayName(*screen));
        for (int i = noneItem + 1; i < preferredScreenPopupButton_->count(); ++i) {
            if (preferredScreenPopupButton_->itemText(i) == name) {
                preferredScreenPopupButton_->setCurrentIndex(i);
                break;
            }
        }
    }
    // setChecked does not emit clicked, so refreshing never writes the value back.
    allowDrawingWithMouseButton_->setChecked(preferences_.allowDrawingWithMouse());
    const QString policy =
        QString::fromUtf8(Preferences::text(preferences_.documentFormatConversion()));
    // The stored policy always maps to one of the three item texts, so findData finds an index
    // rather than -1.
    documentConversionPopupButton_->setCurrentIndex(
        documentConversionPopupButton_->findData(policy));
}

// Reads the pop-up's current index, so it must run after refresh or after the user's choice.
void PreferencesViewController::updateHelpLabel() {
    preferredScreenHelpLabel_->clear();
    if (preferredScreenPopupButton_->currentIndex() == noneItem) {
        preferredScreenHelpLabel_->setText(
            QStringLiteral("New documents will open in active screen."));
    } else {
        preferredScreenHelpLabel_->setText(
            QStringLiteral("New documents will always open on display \"%1\" unless it is "
                           "unavailable.")
                .arg(preferredScreenPopupButton_->currentText()));
    }
}

// The label is updated first, then the item text is matched against the attached screens' display
// names. If the chosen screen was detached after the list was built, chosen stays null and the
// stored name is removed. setPreferredScreen then tells the delegate, which is this controller,
// and that rebuilds the list.
void PreferencesViewController::selectPreferredScreen() {
    updateHelpLabel();
    QScreen* chosen = nullptr;
    if (preferredScreenPopupButton_->currentIndex() != noneItem) {
        const std::string title = preferredScreenPopupButton_->currentText().toStdString();
        for (QScreen* screen : QGuiApplication::screens()) {
            if (displayName(*screen) == title) {
                chosen = screen;
                break;
            }
        }
    }
    preferences_.setPreferredScreen(chosen);
}

void PreferencesViewController::selectCanDrawWithMouse() {
    // Read after the click has already toggled the box, so this is the new state.
    preferences_.setAllowDrawingWithMouse(allowDrawingWithMouseButton_->isChecked());
}

// The item's data text is parsed back into a policy; the precondition stops the program if an
// item's data is none of the three texts.
void PreferencesViewController::selectDocumentConversion() {
    const std::optional<Preferences::DocumentFormatConversion> policy =
        Preferences::documentFormatConversion(
            documentConversionPopupButton_->currentData().toString().toStdString());
    precondition(policy.has_value(), "A conversion item without a policy");
    preferences_.setDocumentFormatConversion(*policy);
}

// Also called for this pane's own changes. Each call repeats viewDidLoad's order: list, then
// selection, then label.
void PreferencesViewController::preferencesDidChange(Preferences&) {
    fillScreenPopup();
    refresh();
    updateHelpLabel();
}

} // namespace velmora
