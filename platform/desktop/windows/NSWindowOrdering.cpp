// A window shown, hidden, ordered, made key or main, and minimised.
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowWidget.hpp"
#include "desktop/windows/WindowRegistry.hpp"
#include "desktop/windows/WindowStacking.hpp"
#include "foundation/FatalError.hpp"

#include <QGuiApplication>
#include <utility>

namespace velmora {

namespace {

// Ends in fatalError when the window has no shared owner, since the registry and its key and main
// slots hold windows by shared and weak pointers.
std::shared_ptr<NSWindow> requireShared(NSWindow& window) {
    std::shared_ptr<NSWindow> shared = window.sharedAs<NSWindow>();
    if (!shared) {
        fatalError("A window must be made with std::make_shared");
    }
    return shared;
}

} // namespace

bool NSWindow::isVisible() const {
    return widget_ && widget_->isVisible();
}

void NSWindow::showOnScreen(bool activate) {
    if (!widget_) {
        return;
    }
    // Checked before anything changes; the pointer also keeps the window alive while its notices
    // run.
    std::shared_ptr<NSWindow> self = requireShared(*this);
    // Only a hidden window gets the appearance notices; it shows without activating when asked to
    // or when it cannot take focus now.
    if (!widget_->isVisible()) {
        notifyAppearance(true, true);
        widget_->setAttribute(Qt::WA_ShowWithoutActivating, !activate || !acceptsFocusNow());
        widget_->show();
        notifyAppearance(true, false);
    }
    // Brought to the front, a minimised window comes back first.
    deminiaturize();
    if (kind_ == Kind::panel) {
        WindowStacking::floatOver(*widget_, WindowStacking::fullScreenWindow());
    }
    // The offscreen platform has no stacking and complains about raising.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        widget_->raise();
        WindowStacking::shared().orderChanged();
    }
    WindowRegistry::shared().moveToFront(self);
}

bool NSWindow::isMiniaturized() const {
    return widget_ && widget_->isMinimized();
}

// Acts only on a visible window that is not yet minimised; Qt's window state is the fallback when
// WindowStacking::setMinimized returns false.
void NSWindow::miniaturize(NSObject*) {
    if (widget_ && isVisible() && !isMiniaturized() &&
        !WindowStacking::setMinimized(*widget_, true)) {
        widget_->setWindowState(widget_->windowState() | Qt::WindowMinimized);
    }
}

void NSWindow::deminiaturize(NSObject*) {
    // Same fallback as miniaturize; a window that is not minimised is left alone.
    if (isMiniaturized() && !WindowStacking::setMinimized(*widget_, false)) {
        widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
    }
}

void NSWindow::orderFront(NSObject*) {
    // Shows and raises without activating and without changing the key or main window.
    showOnScreen(false);
}

void NSWindow::orderOut(NSObject*) {
    // A window hidden by deactivation is already off screen: clearing the flag stops
    // applicationActivityChanged from bringing it back, and its views get both notices without a
    // second hide.
    if (std::exchange(hiddenByDeactivation_, false)) {
        // Ordered out while the application was away: it stays out when it
        // returns, and its views hear that they are gone.
        std::shared_ptr<NSWindow> self = requireShared(*this);
        notifyAppearance(false, true);
        notifyAppearance(false, false);
        return;
    }
    if (!isVisible()) {
        return;
    }
    std::shared_ptr<NSWindow> self = requireShared(*this);
    // The visible case: notices around the hide, with leaveScreen handing key and main on before
    // the last notice.
    notifyAppearance(false, true);
    widget_->hide();
    leaveScreen();
    notifyAppearance(false, false);
}

void NSWindow::makeKeyAndOrderFront(NSObject*) {
    showOnScreen(true);
    makeKeyWindow();
}

void NSWindow::makeKeyWindow() {
    // Does nothing for a window that cannot be key or is hidden. A window that can also be main
    // takes both, and Qt activation follows only when it accepts focus now.
    if (!canBecomeKeyWindow() || !isVisible()) {
        return;
    }
    std::shared_ptr<NSWindow> self = requireShared(*this);
    WindowRegistry::shared().moveToFront(self);
    changeKey(self);
    if (canBecomeMainWindow()) {
        changeMain(self);
    }
    if (acceptsFocusNow()) {
        widget_->activateWindow();
    }
}

void NSWindow::makeMainWindow() {
    if (canBecomeMainWindow() && isVisible()) {
        changeMain(requireShared(*this));
    }
}

bool NSWindow::isKeyWindow() const {
    return WindowRegistry::shared().key.lock().get() == this;
}

bool NSWindow::isMainWindow() const {
    return WindowRegistry::shared().main.lock().get() == this;
}

bool NSWindow::canBecomeKeyWindow() const {
    // So a titled panel can be key but never main, and a popover can be neither.
    return kind_ != Kind::popover && contains(style_, NSWindowStyleMask::titled);
}

bool NSWindow::canBecomeMainWindow() const {
    return kind_ == Kind::standard && contains(style_, NSWindowStyleMask::titled);
}

// The position in orderedWindows, counting from zero, or -1 when the window is not listed.
int NSWindow::orderedIndex() const {
    int index = 0;
    for (const std::shared_ptr<NSWindow>& window : orderedWindows()) {
        if (window.get() == this) {
            return index;
        }
        ++index;
    }
    return -1;
}

// Setting the same window again does nothing; a null window clears the key. The slot changes
// before any notice, so handlers asking isKeyWindow see the new state, and the old window resigns
// before the new one becomes key.
void NSWindow::changeKey(const std::shared_ptr<NSWindow>& window) {
    std::shared_ptr<NSWindow> previous = WindowRegistry::shared().key.lock();
    if (previous == window) {
        return;
    }
    WindowRegistry::shared().key = window;
    if (previous) {
        previous->didResignKey();
        if (std::shared_ptr<NSWindowDelegate> delegate = previous->delegate()) {
            delegate->windowDidResignKey(*previous);
        }
        previous->post(didResignKeyNotification);
    }
    if (window) {
        window->didBecomeKey();
        if (std::shared_ptr<NSWindowDelegate> delegate = window->delegate()) {
            delegate->windowDidBecomeKey(*window);
        }
        window->post(didBecomeKeyNotification);
    }
}

// Same order as changeKey, but without the window's own become and resign hooks.
void NSWindow::changeMain(const std::shared_ptr<NSWindow>& window) {
    std::shared_ptr<NSWindow> previous = WindowRegistry::shared().main.lock();
    if (previous == window) {
        return;
    }
    WindowRegistry::shared().main = window;
    if (previous) {
        if (std::shared_ptr<NSWindowDelegate> delegate = previous->delegate()) {
            delegate->windowDidResignMain(*previous);
        }
        previous->post(didResignMainNotification);
    }
    if (window) {
        if (std::shared_ptr<NSWindowDelegate> delegate = window->delegate()) {
            delegate->windowDidBecomeMain(*window);
        }
        window->post(didBecomeMainNotification);
    }
}

void NSWindow::leaveScreen() {
    // Read before the window leaves the order; a window that was neither key nor main just leaves
    // the list.
    const bool wasKey = isKeyWindow();
    const bool wasMain = isMainWindow();
    WindowRegistry::shared().removeFromOrder(this);
    if (!wasKey && !wasMain) {
        return;
    }
    std::shared_ptr<NSWindow> successor;
    // The successor is the first listed window other than this one that can become main; it may be
    // null.
    for (const std::shared_ptr<NSWindow>& window : orderedWindows()) {
        if (window.get() != this && window->canBecomeMainWindow()) {
            successor = window;
            break;
        }
    }
    if (wasKey) {
        // A sheet hands the keyboard back to its window, wherever it stands.
        std::shared_ptr<NSWindow> parent = sheetParent();
        // The keyboard goes back to a visible sheet parent, otherwise to the successor, which may
        // be null and so clear the key.
        std::shared_ptr<NSWindow> next = parent && parent->isVisible() ? parent : successor;
        changeKey(next);
        if (next && next->widget_ && next->acceptsFocusNow()) {
            next->widget_->activateWindow();
        }
    }
    if (wasMain) {
        changeMain(successor);
    }
}

// Like makeKeyWindow for an activation Qt reports, but a window with no shared owner is ignored
// instead of being fatal, and Qt is not asked to activate it again.
void NSWindow::qtActivated() {
    if (!canBecomeKeyWindow() || !isVisible()) {
        return;
    }
    std::shared_ptr<NSWindow> self = sharedAs<NSWindow>();
    if (!self) {
        return;
    }
    WindowRegistry::shared().moveToFront(self);
    changeKey(self);
    if (canBecomeMainWindow()) {
        changeMain(self);
    }
}

void NSWindow::qtHidden() {
    // A minimised window stays visible, and in the list.
    if (widget_ && !widget_->isVisible()) {
        leaveScreen();
    }
}

void NSWindow::applicationActivityChanged(bool active) {
    // On deactivation a visible window that hides on deactivate is hidden and remembered; on
    // return only remembered windows come back, by orderFront, without becoming key.
    if (!active && hidesOnDeactivate_ && isVisible()) {
        hiddenByDeactivation_ = true;
        widget_->hide();
    } else if (active && hiddenByDeactivation_) {
        hiddenByDeactivation_ = false;
        orderFront();
    }
}

} // namespace velmora
