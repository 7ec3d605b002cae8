// How the draw-with-mouse warning lays out its content and carries out the answer chosen.
#include "Preferences/DrawWithMouseViewController.hpp"

#include "Preferences/Preferences.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/windows/NSWindow.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

// Builds the warning text, the check box and the two answer buttons in a vertical layout, with the
// buttons right-aligned by a leading stretch. Each control calls back into this controller's
// matching action, and each control's object name identifies it.
void DrawWithMouseViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    auto* text = new QLabel(QStringLiteral(
        "Drawing with the mouse is disabled.\n\nOnly a stylus draws on the canvas. You can "
        "allow the mouse to draw too, here or in Preferences."));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* checkBox = new QCheckBox(QStringLiteral("Do not show this message again"));
    checkBox->setObjectName(QStringLiteral("warningCheckBox"));
    // The preference is written at every toggle, not when an answer is chosen. Ticking and then
    // unticking the box stores true and then false again, and closing the window leaves whichever
    // value was last written.
    QObject::connect(checkBox, &QCheckBox::toggled,
                     [this](bool checked) { warningCheckBoxChanged(checked); });
    layout->addWidget(checkBox);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* keep = new QPushButton(QStringLiteral("Keep Disabled"));
    keep->setObjectName(QStringLiteral("keepDisabled"));
    // Escape presses "Keep Disabled", so leaving with the keyboard gives the same answer as that
    // button.
    keep->setShortcut(QKeySequence(Qt::Key_Escape));
    QObject::connect(keep, &QPushButton::clicked, [this] { keepDisabled(); });
    auto* enable = new QPushButton(QStringLiteral("Enable Drawing with Mouse"));
    enable->setObjectName(QStringLiteral("enableDrawingWithMouse"));
    QObject::connect(enable, &QPushButton::clicked, [this] { enableDrawingWithMouse(); });
    buttons->addWidget(keep);
    buttons->addWidget(enable);
    layout->addLayout(buttons);
    setView(view);
}

// The modal run starts only once the view sits in a window. runModal holds the caller here until
// endModal or the window's close button calls stopModal; with no window, nothing runs modal.
void DrawWithMouseViewController::viewDidAppear() {
    if (const auto window = NSWindow::windowOf(view())) {
        NSApplication::shared().runModal(window);
    }
}

void DrawWithMouseViewController::keepDisabled() {
    endModal();
}

// The preference is set before the window closes, so its delegate is told while the modal run is
// still going.
void DrawWithMouseViewController::enableDrawingWithMouse() {
    Preferences::shared().setAllowDrawingWithMouse(true);
    endModal();
}

void DrawWithMouseViewController::warningCheckBoxChanged(bool checked) {
    Preferences::shared().setDrawingWithMouseWarningDisabled(checked);
}

// Shared by both answers: closes the view's window when it has one, then ends the modal run begun
// in viewDidAppear. stopModal is called even when no window is found.
void DrawWithMouseViewController::endModal() {
    if (const auto window = NSWindow::windowOf(view())) {
        window->close();
    }
    NSApplication::shared().stopModal();
}

} // namespace velmora
