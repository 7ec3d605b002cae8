// How the draw-with-mouse warning is built, shown once at a time and closed.
#include "Preferences/DrawWithMouseWindowController.hpp"

#include "Preferences/DrawWithMouseViewController.hpp"
#include "Preferences/Preferences.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"

namespace velmora {

namespace {

// Weak: the caller that shows the warning holds it while it runs.
std::weak_ptr<DrawWithMouseWindowController>& sharedInstance() {
    // A function-local static, made at the first call. Because it is held weakly, once the last
    // strong owner drops the controller, lock() yields null and the next showing builds a fresh
    // controller and window.
    static std::weak_ptr<DrawWithMouseWindowController> instance;
    return instance;
}

} // namespace

void DrawWithMouseWindowController::registerStoryboard() {
    // The builder gives each new controller a loader that makes the window on demand. The loader
    // and the delegate link hold the controller only weakly, so the window it builds keeps no
    // strong reference to its controller.
    NSStoryboard::registerController(storyboard, identifier, [] {
        auto controller = std::make_shared<DrawWithMouseWindowController>();
        std::weak_ptr<DrawWithMouseWindowController> weak = controller;
        controller->setWindowLoader([weak] {
            // A fixed 420 by 160 point window at the origin; showIfNotDisabled centres it before
            // each showing.
            auto window =
                std::make_shared<NSWindow>(CGRect{{0, 0}, {420, 160}},
                                           NSWindowStyleMask::titled | NSWindowStyleMask::closable);
            window->setTitle("Drawing with the Mouse");
            window->setContentViewController(std::make_shared<DrawWithMouseViewController>());
            // Making the controller the window's delegate is what routes the close button to
            // windowShouldClose.
            window->setDelegate(weak);
            return window;
        });
        return controller;
    });
}

// The order of checks matters. The preference is checked first, so a disabled warning never builds
// a controller. An open warning is left alone, so no second modal run starts. Otherwise the live
// controller is reused or a new one is made and remembered. For example, a second call while the
// first warning is visible returns at once.
void DrawWithMouseWindowController::showIfNotDisabled() {
    if (Preferences::shared().drawingWithMouseWarningDisabled()) {
        return;
    }
    std::shared_ptr<DrawWithMouseWindowController> controller = sharedInstance().lock();
    if (controller && controller->window()->isVisible()) {
        return;
    }
    if (!controller) {
        controller = NSStoryboard::instantiateController<DrawWithMouseWindowController>(storyboard,
                                                                                        identifier);
        sharedInstance() = controller;
    }
    controller->window()->center();
    controller->showWindow();
}

// The close button ends the modal run as "Keep Disabled" would and returns true to let the window
// close. The stored preferences are left unchanged.
bool DrawWithMouseWindowController::windowShouldClose(NSWindow&) {
    NSApplication::shared().stopModal();
    return true;
}

} // namespace velmora
