// How the preferences window is built from its storyboard.
#include "Preferences/PreferencesWindowController.hpp"

#include "Preferences/PreferencesViewController.hpp"
#include "desktop/windows/NSPanel.hpp"
#include "desktop/windows/NSStoryboard.hpp"

#include <QShortcut>

namespace velmora {

void PreferencesWindowController::registerStoryboard() {
    NSStoryboard::registerController(storyboard, identifier, [] {
        auto controller = std::make_shared<PreferencesWindowController>();
        controller->setWindowLoader([] {
            // A panel: never main, so it shows no menu bar of its own.
            auto window =
                std::make_shared<NSPanel>(CGRect{{0, 0}, {460, 200}},
                                          NSWindowStyleMask::titled | NSWindowStyleMask::closable);
            window->setHidesOnDeactivate(false);
            // Over the document windows, as the other panels: a new document
            // does not hide it. Ctrl+, brings it back, not the windows menu.
            window->setFloatingPanel(true);
            window->setExcludedFromWindowsMenu(true);
            window->setTitle("Preferences");
            window->setContentViewController(std::make_shared<PreferencesViewController>());
            // Escape closes it, as it closes the platform's preferences.
            auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window->widget());
            QObject::connect(escape, &QShortcut::activated, window->widget(),
                             [weak = std::weak_ptr<NSWindow>(window)] {
                                 if (const auto shown = weak.lock()) {
                                     shown->performClose();
                                 }
                             });
            return window;
        });
        return controller;
    });
}

} // namespace velmora
