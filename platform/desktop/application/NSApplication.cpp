// How the application launches, quits, runs windows modally, builds its menus and finds targets.
#include "desktop/application/NSApplication.hpp"

#include "desktop/application/KeyboardMenus.hpp"
#include "desktop/application/NSApplicationDelegate.hpp"
#include "desktop/base/NotificationCenter.hpp"
#include "desktop/base/QtMainQueue.hpp"
#include "desktop/dialogs/NSBeep.hpp"
#include "desktop/documents/NSDocument.hpp"
#include "desktop/documents/NSDocumentController.hpp"
#include "desktop/menus/NSMenu.hpp"
#include "desktop/menus/NSMenuItem.hpp"
#include "desktop/undo/UndoManager.hpp"
#include "desktop/windows/NSPanel.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/UserDefaults.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <algorithm>
#include <string>

namespace velmora {

namespace {

// Visits the responders of a window in chain order, then its document.
NSResponder* targetInWindow(NSWindow& window, std::string_view action) {
    // With no first responder the search starts at the window itself, so actions the window or its
    // controller answer still find a target; walking up the chain from there is left to that
    // responder's targetForAction.
    std::shared_ptr<NSResponder> first = window.firstResponder();
    if (!first) {
        first = window.sharedAs<NSResponder>();
    }
    if (NSResponder* target = first ? first->targetForAction(action) : nullptr) {
        return target;
    }
    // The document is asked only after the whole responder chain declined, so a view or the window
    // that handles an action wins over the document.
    if (const auto controller = window.windowController()) {
        if (const auto document = controller->documentResponder();
            document && document->respondsToAction(action)) {
            return document.get();
        }
    }
    return nullptr;
}

// Each URL is opened on its own. A failure shows its own alert from the completion and does not
// stop the URLs after it; the completion ignores the document and flag and acts only on an error.
void openAndDisplay(const std::vector<URL>& urls) {
    for (const URL& url : urls) {
        NSDocumentController::shared().openDocument(
            url, true, [](const std::shared_ptr<NSDocument>&, bool, std::exception_ptr error) {
                if (error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception& failure) {
                        NSDocument::presentErrorModally(failure);
                    }
                }
            });
    }
}

} // namespace

// Every menu item's firing and enabling is routed through this object. Capturing this is sound
// because shared() never destroys the application. The four actions registered below are the ones
// validateMenuItem knows.
NSApplication::NSApplication() {
    NSMenuItem::setActionRoute({[this](NSMenuItem& item) { return sendAction(item); },
                                [this](NSMenuItem& item) { return validate(item); }});
    // A step that fails has changed nothing and left the history: the user is told.
    setAction("undo:", [this](NSObject*) {
        // No manager (a locked document) makes undo do nothing; validateMenuItem keeps the item
        // disabled in that case.
        if (const auto manager = currentUndoManager()) {
            try {
                manager->undo();
            } catch (const std::exception& error) {
                NSDocument::presentErrorModally(error);
            }
        }
    });
    setAction("redo:", [this](NSObject*) {
        if (const auto manager = currentUndoManager()) {
            try {
                manager->redo();
            } catch (const std::exception& error) {
                NSDocument::presentErrorModally(error);
            }
        }
    });
    // Closes whichever window is key when the action fires, not necessarily the window the sender
    // belongs to.
    setAction("performClose:", [](NSObject* sender) {
        if (const auto window = NSWindow::keyWindow()) {
            window->performClose(sender);
        }
    });
    setAction("terminate:", [this](NSObject*) { terminate(); });
}

NSApplication& NSApplication::shared() {
    // Lives until exit; made on first use like the platform's.
    static auto* shared = new std::shared_ptr<NSApplication>(new NSApplication);
    return **shared;
}

void NSApplication::finishLaunching() {
    // run() calls this, and a caller may already have called it, so the second call returns at
    // once.
    if (launched_) {
        return;
    }
    launched_ = true;
    // Bound before any notification or delegate call, so work they queue on the main queue runs on
    // Qt's loop.
    QtMainQueue::bind();
    auto& center = NotificationCenter::defaultCenter();
    center.post(std::string(willFinishLaunchingNotification), this);
    if (delegate_) {
        delegate_->applicationWillFinishLaunching(*this);
    }
    auto& controller = NSDocumentController::shared();
    // An untitled document is made only when nothing was opened yet, for instance by the delegate
    // in applicationWillFinishLaunching. If making it fails, an alert is shown, but launch still
    // finishes and the did-finish notification is still posted.
    if (controller.documents().empty() &&
        (!delegate_ || delegate_->applicationShouldOpenUntitledFile(*this))) {
        try {
            controller.openUntitledDocumentAndDisplay(true);
        } catch (const std::exception& error) {
            NSDocument::presentErrorModally(error);
        }
    }
    center.post(std::string(didFinishLaunchingNotification), this);
    if (delegate_) {
        delegate_->applicationDidFinishLaunching(*this);
    }
}

int NSApplication::run() {
    // Closing the last window does not quit; only terminate does.
    QApplication::setQuitOnLastWindowClosed(false);
    finishLaunching();
    // running_ brackets exec so terminate knows whether there is a loop of run()'s to end.
    running_ = true;
    const int status = QApplication::exec();
    running_ = false;
    return status;
}

bool NSApplication::hasVisibleWindows() const {
    // Only windows that can become main count, so an open floating panel alone reports false.
    return std::ranges::any_of(NSWindow::orderedWindows(),
                               [](const auto& window) { return window->canBecomeMainWindow(); });
}

void NSApplication::reopen(bool hasVisibleWindows) {
    // Once a quit has been agreed, reactivation neither brings windows forward nor opens
    // documents.
    if (terminating_) {
        return;
    }
    if (hasVisibleWindows) {
        // The front document window, minimised or not, before any other.
        const auto windows = NSWindow::orderedWindows();
        const auto isDocument = [](const std::shared_ptr<NSWindow>& window) {
            const auto controller = window->windowController();
            return controller && controller->documentResponder();
        };
        // Two passes: first a window that can be main and has a document, else any that can be
        // main. With windows in order [panel, settings window, document window], the document
        // window is chosen.
        auto front = std::ranges::find_if(windows, [&](const auto& window) {
            return window->canBecomeMainWindow() && isDocument(window);
        });
        if (front == windows.end()) {
            front = std::ranges::find_if(
                windows, [](const auto& window) { return window->canBecomeMainWindow(); });
        }
        if (front != windows.end()) {
            (*front)->makeKeyAndOrderFront(nullptr);
            (*front)->widget()->raise();
            return;
        }
    }
    // Reached both when there are no visible windows and when no window could come forward.
    if (!delegate_ || delegate_->applicationShouldOpenUntitledFile(*this)) {
        try {
            NSDocumentController::shared().openUntitledDocumentAndDisplay(true);
        } catch (const std::exception& error) {
            NSDocument::presentErrorModally(error);
        }
    }
}

void NSApplication::openURLs(std::vector<URL> urls) {
    if (terminating_) {
        return;
    }
    // Retries every 100 ms until no modal session remains; the URLs move into the timer's lambda,
    // and this stays valid because the application is never destroyed.
    if (!modalSessions_.empty()) {
        // A document must not open under a running alert or panel.
        QTimer::singleShot(100,
                           [this, urls = std::move(urls)]() mutable { openURLs(std::move(urls)); });
        return;
    }
    if (delegate_) {
        delegate_->applicationOpenURLs(*this, urls);
    } else {
        openAndDisplay(urls);
    }
}

// The default delegate behaviour uses the same helper as the case with no delegate.
void NSApplicationDelegate::applicationOpenURLs(NSApplication&, const std::vector<URL>& urls) {
    openAndDisplay(urls);
}

void NSApplication::terminate() {
    // False means some document refused to close. The quit is cancelled before any notification or
    // defaults sync.
    if (!NSDocumentController::shared().closeAllDocumentsForTermination()) {
        return;
    }
    // Only a quit that ends the loop is final; without it (tests) nothing ends.
    terminating_ = running_;
    NotificationCenter::defaultCenter().post(std::string(willTerminateNotification), this);
    if (delegate_) {
        delegate_->applicationWillTerminate(*this);
    }
    UserDefaults::standard().synchronize();
    // Every nested session, not just the innermost, is marked, so each runModal that returns after
    // this reports an abort instead of its earlier code.
    for (auto& session : modalSessions_) {
        session.code = NSModalResponseAbort;
    }
    // Only the loop run() started ends; without it (tests) a pending exit would
    // end the next loop anyone starts.
    if (running_) {
        QCoreApplication::exit(0);
    }
}

NSModalResponse NSApplication::runModal(std::shared_ptr<NSWindow> window) {
    QEventLoop loop;
    // The loop lives on this stack frame; its raw pointer in the session is valid only until the
    // pop below. Sessions nest as a stack, and stopModal ends the top one.
    modalSessions_.push_back({window, &loop, NSModalResponseContinue});
    QMainWindow* widget = window->widget();
    const Qt::WindowModality modality = widget->windowModality();
    if (widget->isVisible()) {
        // Modality takes effect only when the window is shown again.
        widget->hide();
    }
    widget->setWindowModality(Qt::ApplicationModal);
    // A menu bar it got as a main window before would stay usable inside the dialog.
    QWidget* menuBar = widget->menuWidget();
    // Records whether the bar carried the main menu, so that afterwards only such a bar is shown
    // again.
    const bool hadMainMenu = menuBar && !menuBar->actions().isEmpty();
    if (menuBar) {
        menuBar->hide();
    }
    window->makeKeyAndOrderFront(nullptr);
    // If stopModal ran while the window was being shown, the code is already set. A quit issued
    // before exec would be lost, so the loop is skipped.
    if (modalSessions_.back().code == NSModalResponseContinue) {
        loop.exec();
    }
    // Nested runs push and pop above this session, so back() is this session again; the code must
    // be read before the pop.
    const NSModalResponse code = modalSessions_.back().code;
    modalSessions_.pop_back();
    // The window may have lost its widget during the run, so modality and the bar are restored
    // only when it still has one.
    if (QMainWindow* still = window->widget()) {
        still->setWindowModality(modality);
        if (QWidget* bar = still->menuWidget(); bar && hadMainMenu) {
            bar->show();
        }
    }
    return code;
}

void NSApplication::stopModal(NSModalResponse code) {
    if (modalSessions_.empty()) {
        return;
    }
    auto& session = modalSessions_.back();
    session.code = code;
    session.loop->quit();
}

std::shared_ptr<NSWindow> NSApplication::modalWindow() const {
    // Null both with no session and when the innermost session's window is already gone.
    return modalSessions_.empty() ? nullptr : modalSessions_.back().window.lock();
}

bool NSApplication::showsMainMenu(const NSWindow& window) const {
    // A window run modally is a dialog, whatever its kind: its menu bar would
    // offer commands the modal run refuses.
    const bool modal = std::ranges::any_of(modalSessions_, [&](const ModalSession& session) {
        // Compared by identity through the weak pointer; a session whose window has expired never
        // matches.
        return session.window.lock().get() == &window;
    });
    return window.canBecomeMainWindow() && window.widget() && !modal;
}

void NSApplication::setMainMenu(std::shared_ptr<NSMenu> menu) {
    // Mnemonics and keyboard menus apply only when a menu is set; KeyboardMenus::install creates
    // its filter once however often this runs.
    mainMenu_ = std::move(menu);
    if (mainMenu_) {
        assignMnemonics(*mainMenu_);
        KeyboardMenus::install();
    }
    // Found by the title "Window"; a menu without one, or a null menu, leaves the previous windows
    // menu in place.
    if (const auto window = mainMenu_ ? mainMenu_->itemWithTitle("Window") : nullptr;
        window && window->submenu()) {
        setWindowsMenu(window->submenu());
    }
    // Existing windows get the bar now; windows that become main later are filled by the observer
    // below.
    for (const auto& window : NSWindow::orderedWindows()) {
        if (showsMainMenu(*window)) {
            installMainMenu(*window->widget()->menuBar());
        }
    }
    // Registered once. It fills only an empty bar, so a window becoming main again keeps its bar
    // unchanged.
    if (windowObserver_ == 0) {
        windowObserver_ = NSWindow::addObserver([this](NSWindow& window, std::string_view name) {
            if (name != NSWindow::didBecomeMainNotification || !mainMenu_ ||
                !showsMainMenu(window)) {
                return;
            }
            QMenuBar* bar = window.widget()->menuBar();
            if (bar->actions().isEmpty()) {
                installMainMenu(*bar);
            }
        });
    }
}

void NSApplication::assignMnemonics(NSMenu& menu) {
    // Each menu the first letter of its title that no menu before it took.
    QString taken;
    // Only items with a submenu take part, and letters are compared uppercased. For File, Edit,
    // Format, Fabric this gives F, E, O, A; a title whose letters are all taken gets no mnemonic.
    for (const auto& item : menu.items()) {
        const auto submenu = item->submenu();
        if (!submenu) {
            continue;
        }
        for (const QChar letter : QString::fromStdString(submenu->title()).toUpper()) {
            if (letter.isLetter() && !taken.contains(letter)) {
                taken += letter;
                submenu->setMnemonic(letter);
                break;
            }
        }
    }
}

void NSApplication::setWindowsMenu(std::shared_ptr<NSMenu> menu) {
    if (windowsMenu_) {
        // The old menu loses the items this object added and its update hook, so it stops
        // rebuilding once it is no longer the windows menu.
        for (const auto& item : std::exchange(windowItems_, {})) {
            windowsMenu_->removeItem(item);
        }
        windowsMenu_->menuNeedsUpdate = nullptr;
    }
    windowsMenu_ = std::move(menu);
    if (windowsMenu_) {
        windowsMenu_->menuNeedsUpdate = [this](NSMenu& opened) { updateWindowsMenu(opened); };
    }
}

void NSApplication::updateWindowsMenu(NSMenu& menu) {
    // Each opening removes the previous entries first, so the list never accumulates duplicates.
    for (const auto& item : std::exchange(windowItems_, {})) {
        menu.removeItem(item);
    }
    std::vector<std::shared_ptr<NSWindow>> panels;
    std::vector<std::shared_ptr<NSWindow>> documents;
    for (const auto& window : NSWindow::windows()) {
        // Excluded windows, sheets and windows without a title bar are never listed. Floating
        // panels are kept whether or not they are visible; documents are kept only when visible.
        if (window->isExcludedFromWindowsMenu() || window->isSheet() ||
            !contains(window->styleMask(), NSWindowStyleMask::titled)) {
            continue;
        }
        const auto* panel = dynamic_cast<const NSPanel*>(window.get());
        const auto controller = window->windowController();
        if (panel != nullptr && panel->isFloatingPanel()) {
            panels.push_back(window);
        } else if (controller && controller->documentResponder() && window->isVisible()) {
            documents.push_back(window);
        }
    }
    // Panels come before documents, each non-empty group after its own separator; with both empty,
    // nothing follows the menu's own items.
    for (const auto* group : {&panels, &documents}) {
        if (group->empty()) {
            continue;
        }
        windowItems_.push_back(NSMenuItem::separatorItem());
        for (const auto& window : *group) {
            // The item targets the window itself, so sendAction performs makeKeyAndOrderFront: on
            // it directly instead of searching the chain.
            auto item = std::make_shared<NSMenuItem>(window->title(), "makeKeyAndOrderFront:");
            item->setTarget(window);
            // The document being worked on is marked.
            if (window->isMainWindow()) {
                item->setState(NSControlStateValueOn);
            }
            windowItems_.push_back(std::move(item));
        }
    }
    for (const auto& item : windowItems_) {
        menu.addItem(item);
    }
}

void NSApplication::installMainMenu(QMenuBar& bar) const {
    // Cleared first, so installing again replaces the bar's menus instead of appending. Top-level
    // items without a submenu are skipped.
    bar.clear();
    if (!mainMenu_) {
        return;
    }
    for (const auto& item : mainMenu_->items()) {
        if (const auto submenu = item->submenu()) {
            bar.addMenu(submenu->qMenu());
        }
    }
}

std::shared_ptr<NSMenu> NSApplication::makeStandardMainMenu(std::string_view applicationName) {
    auto main = std::make_shared<NSMenu>("Main Menu");
    // Each top-level item has an empty action; validate enables such an item only because it has a
    // submenu.
    const auto submenu = [&](std::string_view title) {
        auto menu = std::make_shared<NSMenu>(title);
        main->addItem(title, {})->setSubmenu(menu);
        return menu;
    };
    const auto application = submenu(applicationName);
    application->addItem("Quit " + std::string(applicationName), "terminate:", "Ctrl+Q");
    const auto file = submenu("File");
    file->addItem("New", "newDocument:", "Ctrl+N");
    file->addItem("Open…", "openDocument:", "Ctrl+O");
    file->addItem(NSMenuItem::separatorItem());
    file->addItem("Close", "performClose:", "Ctrl+W");
    file->addItem("Save", "saveDocument:", "Ctrl+S");
    file->addItem("Save As…", "saveDocumentAs:", "Ctrl+Shift+S");
    auto revert = std::make_shared<NSMenu>("Revert To");
    revert->addItem("Last Saved Version", "revertDocumentToSaved:");
    revert->addItem("Browse All Versions…", "browseDocumentVersions:");
    file->addItem("Revert To", {})->setSubmenu(revert);
    const auto edit = submenu("Edit");
    edit->addItem("Undo", "undo:", "Ctrl+Z");
    edit->addItem("Redo", "redo:", "Ctrl+Shift+Z");
    submenu("Window")->addItem("Minimize", "performMiniaturize:", "Ctrl+M");
    return main;
}

NSResponder* NSApplication::targetForAction(std::string_view action) {
    const auto key = NSWindow::keyWindow();
    if (key) {
        if (NSResponder* target = targetInWindow(*key, action)) {
            return target;
        }
    }
    // The main window is searched only when it differs from the key window, so the same chain is
    // not asked twice.
    if (const auto main = NSWindow::mainWindow(); main && main != key) {
        if (NSResponder* target = targetInWindow(*main, action)) {
            return target;
        }
    }
    if (respondsToAction(action)) {
        return this;
    }
    if (delegate_ && delegate_->respondsToAction(action)) {
        return delegate_.get();
    }
    auto& controller = NSDocumentController::shared();
    return controller.respondsToAction(action) ? &controller : nullptr;
}

bool NSApplication::validate(NSMenuItem& item) {
    // An item with no action is enabled only as the holder of a submenu.
    if (item.action().empty()) {
        return item.submenu() != nullptr;
    }
    // An explicit target must answer the action itself; there is no fallback to the chain.
    NSResponder* target = item.target().get();
    if (target == nullptr) {
        target = targetForAction(item.action());
    } else if (!target->respondsToAction(item.action())) {
        return false;
    }
    if (target == nullptr) {
        return false;
    }
    // Titled by the undo manager whichever responder answers them.
    if (item.action() == "undo:" || item.action() == "redo:") {
        const auto manager = currentUndoManager();
        const bool undo = item.action() == "undo:";
        if (!manager) {
            item.setTitle(undo ? "Undo" : "Redo");
        } else {
            item.setTitle(undo ? manager->undoMenuItemTitle() : manager->redoMenuItemTitle());
        }
    }
    return target->validateMenuItem(item);
}

bool NSApplication::validateMenuItem(const NSMenuItem& item) {
    // Uses the same currentUndoManager the undo: and redo: actions use, so an enabled item always
    // has a manager to act on.
    if (item.action() == "undo:" || item.action() == "redo:") {
        const auto manager = currentUndoManager();
        return manager && (item.action() == "undo:" ? manager->canUndo() : manager->canRedo());
    }
    if (item.action() == "performClose:") {
        return NSWindow::keyWindow() != nullptr;
    }
    return true;
}

bool NSApplication::sendAction(NSMenuItem& item) {
    const auto menu = item.menu();
    // Validated again at firing, so a shortcut cannot fire an item that became invalid after its
    // menu was last shown. Items in menus without autoenablesItems use their stored flag.
    const bool enabled = (!menu || menu->autoenablesItems()) ? validate(item) : item.isEnabled();
    if (!enabled) {
        NSBeep();
        return false;
    }
    if (const auto target = item.target()) {
        target->performAction(item.action(), &item);
        return true;
    }
    return sendAction(item.action(), &item);
}

bool NSApplication::sendAction(std::string_view action, NSObject* sender) {
    // No target means false, so the caller knows nothing performed the action.
    NSResponder* target = targetForAction(action);
    if (target == nullptr) {
        return false;
    }
    // The target may release the last other reference to itself while it runs.
    const auto keep = target->sharedAs<NSResponder>();
    target->performAction(action, sender);
    return true;
}

std::shared_ptr<UndoManager> NSApplication::currentUndoManager() const {
    // The loop returns at the first window that exists, so a key window decides alone even when it
    // gives no manager; the main window is asked only when there is no key window.
    for (const auto& window : {NSWindow::keyWindow(), NSWindow::mainWindow()}) {
        if (!window) {
            continue;
        }
        std::shared_ptr<NSResponder> first = window->firstResponder();
        return first ? first->undoManager() : window->undoManager();
    }
    return nullptr;
}

} // namespace velmora
