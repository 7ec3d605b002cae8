// How a window controller loads and adopts its window, titles it and shows or closes it.
#include "desktop/windows/NSWindowController.hpp"

#include "desktop/windows/NSPanel.hpp"
#include "desktop/windows/NSViewController.hpp"
#include "desktop/windows/NSWindow.hpp"

namespace velmora {

NSWindowController::NSWindowController(std::shared_ptr<NSWindow> window)
    : window_(std::move(window)) {}

// Clears the window's link only if it still names this controller, so a window handed to another
// controller keeps that one.
NSWindowController::~NSWindowController() {
    if (window_ && window_->windowController().get() == this) {
        window_->setWindowController({});
    }
}

// Runs the loader at most once at a time: loading_ stops a re-entrant call from windowWillLoad,
// loadWindow or windowDidLoad from loading again. With no window and no loader it returns null.
std::shared_ptr<NSWindow> NSWindowController::window() {
    if (!window_ && !loading_ && loader_) {
        loading_ = true;
        windowWillLoad();
        loadWindow();
        loading_ = false;
        // windowDidLoad runs only if the loader produced a window; a null result leaves the
        // controller unloaded, so the next call runs the loader again.
        if (window_) {
            adopt(window_);
            windowDidLoad();
        }
    } else if (window_ && window_->windowController().get() != this) {
        adopt(window_);
    }
    return window_;
}

void NSWindowController::setWindow(std::shared_ptr<NSWindow> window) {
    // Setting the same window again changes nothing and does not adopt it again.
    if (window_ == window) {
        return;
    }
    // The old window is released only if its link still names this controller.
    if (window_ && window_->windowController().get() == this) {
        window_->setWindowController({});
    }
    window_ = std::move(window);
    if (window_) {
        adopt(window_);
    }
}

// Called by window() between windowWillLoad and windowDidLoad; without a loader window_ is left as
// it was.
void NSWindowController::loadWindow() {
    if (loader_) {
        window_ = loader_();
    }
}

// Links the controller first, then applies the autosave name, which may restore a saved frame,
// then retitles. An empty autosave name leaves the window's own name alone.
void NSWindowController::adopt(const std::shared_ptr<NSWindow>& window) {
    window->setWindowController(weakAs<NSWindowController>());
    if (!autosaveName_.empty()) {
        window->setFrameAutosaveName(autosaveName_);
    }
    synchronizeWindowTitleWithDocumentName();
}

void NSWindowController::setDocument(std::weak_ptr<NSResponder> document) {
    document_ = std::move(document);
    // An expired or empty document also drops the cached title, so a later document shows no old
    // name until it hands over its own.
    if (document_.expired()) {
        documentTitle_.reset();
    }
    synchronizeWindowTitleWithDocumentName();
}

void NSWindowController::setDocumentTitle(std::string title, bool edited) {
    documentTitle_ = std::move(title);
    documentEdited_ = edited;
    synchronizeWindowTitleWithDocumentName();
}

void NSWindowController::synchronizeWindowTitleWithDocumentName() {
    // The cached title is shown only while a loaded window, a title and a live document all exist;
    // otherwise the window keeps whatever title it has.
    if (!window_ || !documentTitle_ || document_.expired()) {
        return;
    }
    window_->setTitle(*documentTitle_);
    window_->setDocumentEdited(documentEdited_);
}

std::shared_ptr<NSViewController> NSWindowController::contentViewController() {
    // Both content accessors load the window first; with no window the getter returns null and the
    // setter drops the controller it was given.
    std::shared_ptr<NSWindow> shown = window();
    return shown ? shown->contentViewController() : nullptr;
}

void NSWindowController::setContentViewController(std::shared_ptr<NSViewController> controller) {
    if (std::shared_ptr<NSWindow> shown = window()) {
        shown->setContentViewController(std::move(controller));
    }
}

void NSWindowController::showWindow(NSObject*) {
    std::shared_ptr<NSWindow> shown = window();
    if (!shown) {
        return;
    }
    auto* panel = dynamic_cast<NSPanel*>(shown.get());
    // Made key only if the window can become key and is not a panel that becomes key only when
    // needed; a popover or an untitled window is only ordered front.
    if (shown->canBecomeKeyWindow() && !(panel && panel->becomesKeyOnlyIfNeeded())) {
        shown->makeKeyAndOrderFront();
    } else {
        shown->orderFront();
    }
}

// Does not load the window, so an unloaded controller has nothing to close.
void NSWindowController::close() {
    if (window_) {
        window_->close();
    }
}

// The name is kept even before the window loads so that adopt applies it later. The window's
// result, false when another window holds the name, is not checked.
void NSWindowController::setWindowFrameAutosaveName(std::string_view name) {
    autosaveName_ = std::string(name);
    if (window_) {
        window_->setFrameAutosaveName(name);
    }
}

} // namespace velmora
