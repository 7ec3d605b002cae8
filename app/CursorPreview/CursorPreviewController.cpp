// How the cursor preview's window is made, kept out of the way and moved with the mouse.
#include "CursorPreview/CursorPreviewController.hpp"

#include "CursorPreview/CursorPreviewViewController.hpp"
#include "desktop/events/NSEvent.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "foundation/FatalError.hpp"

namespace velmora {

namespace {

// Never key or main: showing it must not take the keyboard or the menus.
class CursorPreviewWindow : public NSWindow {
public:
    // A 1×1 borderless frame at the origin is only a start: updateImage later sizes the window's
    // widget to the cursor's image in points, and never below 1×1.
    CursorPreviewWindow() : NSWindow(CGRect{{0, 0}, {1, 1}}, NSWindowStyleMask::borderless) {}
    bool canBecomeKeyWindow() const override { return false; }
    bool canBecomeMainWindow() const override { return false; }
};

} // namespace

void CursorPreviewController::registerStoryboard() {
    // The registered builder makes a fresh controller each time. Its window loader makes a new
    // CursorPreviewWindow with its own content controller, so no two controllers share a window or
    // a content.
    NSStoryboard::registerController(storyboard, identifier, [] {
        auto controller = std::make_shared<CursorPreviewController>();
        controller->setWindowLoader([] {
            auto window = std::make_shared<CursorPreviewWindow>();
            window->setContentViewController(std::make_shared<CursorPreviewViewController>());
            return window;
        });
        return controller;
    });
}

std::shared_ptr<CursorPreviewController> CursorPreviewController::instantiate() {
    // Registration happens on demand, so callers need not call registerStoryboard first. Once the
    // identifier is registered, later calls skip straight to instantiation.
    if (!NSStoryboard::hasController(storyboard, identifier)) {
        registerStoryboard();
    }
    return NSStoryboard::instantiateController<CursorPreviewController>(storyboard, identifier);
}

// By default the location is read live from the event system. Replacing mouseLocationProxy drives
// followMouse without a real mouse.
CursorPreviewController::CursorPreviewController()
    : mouseLocationProxy([] { return NSEvent::mouseLocation(); }) {}

CursorPreviewController::~CursorPreviewController() {
    // Closed first, so its content shows the pointer it hid.
    if (isWindowLoaded() && window()->isVisible()) {
        window()->orderOut();
    }
}

void CursorPreviewController::windowDidLoad() {
    NSWindowController::windowDidLoad();
    const auto shown = window();
    // Every step below configures this window and its widget, so a loader that gives neither is a
    // programming error, not a runtime case.
    if (!shown || !shown->widget()) {
        fatalError("The cursor preview has no window");
    }
    shown->setOpaque(false);
    shown->setHasShadow(false);
    shown->setLevel(NSFloatingWindowLevel);
    shown->setHidesOnDeactivate(true);
    // Ignoring mouse events at the window level matches WindowTransparentForInput below: presses
    // reach whatever lies under the preview.
    shown->setIgnoresMouseEvents(true);
    QMainWindow* widget = shown->widget();
    // A tool tip's type: above everything, never focused, no task-bar entry.
    widget->setWindowFlags((widget->windowFlags() & ~Qt::WindowType_Mask) | Qt::ToolTip |
                           Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
    widget->setAttribute(Qt::WA_ShowWithoutActivating);
    // The observer captures only a weak reference, so it never keeps the controller alive, and
    // events that arrive after the controller is gone are ignored. Left-button drags are listed
    // because a move with the button held arrives as a drag, not as a move.
    mouseMoveObserver_ =
        std::make_unique<EventObserver>(NSEventMask::mouseMoved | NSEventMask::leftMouseDragged,
                                        [weak = weakAs<CursorPreviewController>()](const NSEvent&) {
                                            if (const auto controller = weak.lock()) {
                                                controller->followMouse();
                                            }
                                        });
    if (const auto preview = content()) {
        // This sizes the fresh window for whatever cursor the content already holds. With none,
        // the view is 0×0 and the window 1×1.
        preview->updateImage();
    }
}

std::shared_ptr<CursorPreviewViewController> CursorPreviewController::content() {
    if (!isWindowLoaded()) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<CursorPreviewViewController>(
        window()->contentViewController());
}

void CursorPreviewController::setCursor(std::shared_ptr<NSCursor> cursor) {
    // Loading first lets setCursor be called before the window was ever shown. Content is null
    // afterwards only if the loader's window has another kind of content controller.
    loadWindowIfNeeded();
    const auto preview = content();
    if (!preview) {
        fatalError("The cursor preview has no preview view controller");
    }
    preview->cursor = std::move(cursor);
    preview->updateImage();
}

void CursorPreviewController::followMouse() {
    if (!isWindowLoaded() || !window()->isVisible()) {
        return;
    }
    // With no cursor, the hot spot stays at the origin and the window's origin lands exactly on
    // the mouse.
    CGPoint hotSpot{0, 0};
    if (const auto preview = content(); preview && preview->cursor) {
        hotSpot = preview->cursor->hotSpot();
    }
    const CGPoint mouse = mouseLocationProxy();
    // The offset puts the hot spot, not the window's corner, on the mouse. For example, the mouse
    // at (500, 300) and a hot spot of (8, 8) give the frame origin (492, 292).
    window()->setFrameOrigin({mouse.x - hotSpot.x, mouse.y - hotSpot.y});
}

} // namespace velmora
