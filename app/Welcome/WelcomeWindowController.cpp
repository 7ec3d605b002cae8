// How the welcome window is built from its storyboard and placed on its screen.
#include "Welcome/WelcomeWindowController.hpp"

#include "Welcome/WelcomeViewController.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"

namespace velmora {

// Registers a factory under the storyboard name and identifier; the window itself is built only
// when its loader runs.
void WelcomeWindowController::registerStoryboard() {
    NSStoryboard::registerController(storyboard, identifier, [] {
        auto controller = std::make_shared<WelcomeWindowController>();
        controller->setWindowLoader([] {
            // A 560 × 480 window at the origin, titled, closable and miniaturizable, with no
            // resizable flag.
            auto window =
                std::make_shared<NSWindow>(CGRect{{0, 0}, {560, 480}},
                                           NSWindowStyleMask::titled | NSWindowStyleMask::closable |
                                               NSWindowStyleMask::miniaturizable);
            window->setTitle("Welcome to Velmora");
            // The welcome view controller provides the window's content.
            window->setContentViewController(std::make_shared<WelcomeViewController>());
            return window;
        });
        return controller;
    });
}

void WelcomeWindowController::windowDidLoad() {
    // The base class finishes loading first, so the window exists before it is made movable and
    // centred.
    NSWindowController::windowDidLoad();
    const auto shown = window();
    shown->setMovableByWindowBackground(true);
    shown->center();
}

} // namespace velmora
