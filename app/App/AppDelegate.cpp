// How the application delegate starts the program, brings back unsaved documents, builds its
// menus and keeps a window on screen.
#include "App/AppDelegate.hpp"

#include "App/CrashPrompt.hpp"
#include "Document/AutosavedDocuments.hpp"
#include "Document/DocumentController.hpp"
#include "Document/DocumentVersionsBrowser.hpp"
#include "Document/FrontDocumentController.hpp"
#include "Drawing/SnapshotStore.hpp"
#include "Input/PointingDeviceManager.hpp"
#include "Preferences/DrawWithMouseWindowController.hpp"
#include "Preferences/PreferencesWindowController.hpp"
#include "UtilityPanels/ToolSettings/ToolSettingsViewController.hpp"
#include "UtilityPanels/UtilityPanelStoryboards.hpp"
#include "UtilityPanels/UtilityWindowController.hpp"
#include "Utils/ValueTransformers.hpp"
#include "Welcome/WelcomeWindowController.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/application/NSWorkspace.hpp"
#include "desktop/base/NSPresentedError.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/documents/NSDocument.hpp"
#include "desktop/menus/NSMenu.hpp"
#include "desktop/menus/NSMenuItem.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/CrashReporter.hpp"
#include "foundation/DispatchQueue.hpp"
#include "foundation/FatalError.hpp"
#include "foundation/LogHandles.hpp"

#include <QAction>
#include <QCoreApplication>
#include <algorithm>

namespace velmora {

namespace {

// A controller whose builder is not registered is left out: a panel still
// being made must not keep the program from starting.
std::shared_ptr<NSWindowController> instantiate(const AppDelegate::StoryboardKey& key) {
    if (!NSStoryboard::hasController(key.storyboard, key.identifier)) {
        return nullptr;
    }
    return NSStoryboard::instantiateController<NSWindowController>(key.storyboard, key.identifier);
}

// The exception is rethrown so the catch clauses can sort it by type. The NSPresentedError clause
// comes before the std::exception clause, so it wins.
void showOpenError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const NSPresentedError&) {
        // Its thrower showed it already.
    } catch (const std::exception& failure) {
        NSAlert::alertWithError(failure)->runModal();
    }
}

} // namespace

// diagnosticsProgram and terminateApplication are public members that get defaults here, so a test
// can overwrite them after construction.
AppDelegate::AppDelegate(std::vector<URL> filesToOpen)
    : diagnosticsProgram(standardDiagnosticsProgram()),
      terminateApplication([] { NSApplication::shared().terminate(); }),
      filesToOpen_(std::move(filesToOpen)) {
    // Kept in a field so this controller lives as long as the delegate.
    customDocumentController_ = std::make_shared<DocumentController>();
    stylusManager_ = PointingDeviceManager::shared();
    registerValueTransformers();
    // May be nullptr when the Main/Welcome builder is not registered; every later use checks it
    // first.
    welcomeWindowController_ = instantiate(welcomeKey);
    // Panels keep the order of panelKeys. A key without a builder is left out rather than stored
    // as null, so loops over utilityPanelControllers_ need no null check.
    for (const auto& key : panelKeys) {
        if (auto controller = instantiate(key)) {
            utilityPanelControllers_.push_back(std::move(controller));
        }
    }
    // The provider looks up the front document on each call instead of capturing one, so undo in
    // the panels follows whichever document is in front. With no front document it returns
    // nullptr.
    UtilityWindowController::setFrontDocumentUndoManagerProvider(
        []() -> std::shared_ptr<UndoManager> {
            const auto document = FrontDocumentController::shared().frontDocument();
            return document ? document->undoManager() : nullptr;
        });
    // hide only orders out windows that are already loaded, so hiding never forces a panel's
    // window to be built. Both callbacks capture this, which is why the destructor replaces them.
    DocumentVersionsBrowser::setUtilityPanels({.hide =
                                                   [this] {
                                                       for (const auto& panel :
                                                            utilityPanelControllers_) {
                                                           if (panel->isWindowLoaded()) {
                                                               panel->window()->orderOut();
                                                           }
                                                       }
                                                   },
                                               .show = [this] { showUtilityPanels(); }});
    // Binds the selectors that makeMainMenu's items send to this delegate's handlers.
    setAction("showPreferences:", [this](NSObject*) { showPreferences(); });
    setAction("orderFrontColorPanel:",
              [](NSObject*) { ToolSettingsViewController::orderFrontColorPanel(); });
    setAction("reportBug:", [this](NSObject*) { reportBug(); });
    setAction("crash:", [](NSObject*) { fatalError("Crashing on purpose"); });
    setAction("insertDebugLogMarker:",
              [](NSObject*) { userActionsLogs().error("Debug Marker triggered by user"); });
}

// A windowObserver_ of 0 means applicationWillFinishLaunching never registered an observer. The
// static hooks are reset so the versions browser keeps no callbacks into a destroyed delegate.
AppDelegate::~AppDelegate() {
    if (windowObserver_ != 0) {
        NSWindow::removeObserver(windowObserver_);
    }
    UtilityWindowController::setFrontDocumentUndoManagerProvider(nullptr);
    DocumentVersionsBrowser::setUtilityPanels({});
}

// Must run before the delegate is constructed, because the constructor's instantiate calls only
// find controllers whose builders are registered by then; main calls it first.
void AppDelegate::registerStoryboards() {
    registerUtilityPanelStoryboards();
    DrawWithMouseWindowController::registerStoryboard();
    WelcomeWindowController::registerStoryboard();
    PreferencesWindowController::registerStoryboard();
}

// Resolved from the running executable's folder, so the helper is found wherever the program is
// installed.
std::filesystem::path AppDelegate::standardDiagnosticsProgram() {
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
           "Velmora Helpers" / "Velmora Diagnostics";
}

std::shared_ptr<NSMenu> AppDelegate::makeMainMenu() {
    auto menu = NSApplication::makeStandardMainMenu("Velmora");
    const auto application = menu->items().front()->submenu();
    // Both inserts use index 0, so Preferences…, inserted second, lands above the separator:
    // Preferences…, separator, then the standard items.
    application->insertItem(NSMenuItem::separatorItem(), 0);
    application->insertItem(std::make_shared<NSMenuItem>("Preferences…", "showPreferences:",
                                                         QKeySequence(QStringLiteral("Ctrl+,"))),
                            0);
    auto view = std::make_shared<NSMenu>("View");
    // Ctrl++ needs Shift on most layouts: the key itself answers too.
    view->addItem("Zoom In", "zoomIn:", "Ctrl++")
        ->qAction()
        ->setShortcuts(
            {QKeySequence(QStringLiteral("Ctrl++")), QKeySequence(QStringLiteral("Ctrl+="))});
    view->addItem("Zoom Out", "zoomOut:", "Ctrl+-");
    view->addItem("Zoom to Fit", "resetCanvasTransformAndFit:", "Ctrl+0");
    view->addItem("Actual Size", "resetCanvasTransform:", "Ctrl+1");
    view->addItem(NSMenuItem::separatorItem());
    view->addItem("Rotate Left", "rotateCounterClockwise:", "Ctrl+[");
    view->addItem("Rotate Right", "rotateClockwise:", "Ctrl+]");
    // View and Tool before the standard Window menu, Help after it.
    const auto window = std::ranges::find_if(
        menu->items(), [](const auto& item) { return item->title() == "Window"; });
    // An index is kept instead of an iterator because inserting View shifts Window along. Tool
    // then goes at beforeWindow + 1, right after View and still before Window.
    const std::size_t beforeWindow = std::size_t(window - menu->items().begin());
    auto viewItem = std::make_shared<NSMenuItem>("View");
    viewItem->setSubmenu(view);
    menu->insertItem(viewItem, beforeWindow);
    auto tools = std::make_shared<NSMenu>("Tool");
    // Every tool item sends the same "selectTool:" action; only the identifier set on each item
    // tells the tools apart.
    for (const auto& [title, identifier] :
         {std::pair{"Brush", "brushTool"}, std::pair{"Eraser", "eraserTool"},
          std::pair{"Move", "moveTool"}}) {
        tools->addItem(title, "selectTool:")->setIdentifier(identifier);
    }
    auto toolItem = std::make_shared<NSMenuItem>("Tool");
    toolItem->setSubmenu(tools);
    menu->insertItem(toolItem, beforeWindow + 1);
    menu->itemWithTitle("Window")->submenu()->addItem("Colors",
                                                      "orderFrontColorPanel:", "Ctrl+Shift+C");
    auto help = std::make_shared<NSMenu>("Help");
    help->addItem("Report Bug…", "reportBug:");
    help->addItem(NSMenuItem::separatorItem());
    help->addItem("Insert Debug Log Marker", "insertDebugLogMarker:");
    help->addItem("Crash on Purpose", "crash:");
    // Appended, so Help ends up last, after Window.
    menu->addItem("Help", {})->setSubmenu(help);
    return menu;
}

void AppDelegate::applicationWillFinishLaunching(NSApplication&) {
    // What a killed program left of its undo history.
    SnapshotStore::removeStaleFiles();
    // Crash reporting starts only when a standard folder exists. Without one no prompt handler is
    // set, and crashPromptShown_ stays false.
    if (const auto folder = CrashReporter::standardFolder()) {
        // The handler wraps the prompt. crashPromptShown_ is set while the prompt runs, so the
        // reopen queued by takeOverUnsavedDocuments stands down; the handler then reopens the
        // documents itself once the prompt returns. The weak pointer does not extend the
        // delegate's life, and the prompt still runs if the delegate is gone.
        CrashReporter::setUserConfirmationHandler(
            [weak = weakAs<AppDelegate>(), prompt = makeCrashConfirmationHandler()](
                const std::vector<std::filesystem::path>& reports) {
                const auto self = weak.lock();
                if (self) {
                    self->crashPromptShown_ = true;
                }
                const bool asked = prompt(reports);
                if (self) {
                    self->crashPromptShown_ = false;
                    self->reopenUnsavedDocuments();
                }
                return asked;
            });
        CrashReporter::start(*folder);
    }
    // Order: panels first, then the command-line files, then the autosave takeover, whose reopen
    // is queued for later.
    showUtilityPanels();
    openFilesToOpen();
    takeOverUnsavedDocuments();
    // The guard keeps a second call from registering a second observer.
    if (windowObserver_ == 0) {
        windowObserver_ = NSWindow::addObserver([this](NSWindow& window, std::string_view name) {
            if (name == NSWindow::willCloseNotification) {
                windowWillClose(window);
            }
        });
    }
}

void AppDelegate::windowWillClose(NSWindow& window) {
    // During termination windows close one after another; reacting to those closes would reopen
    // the program or quit it again.
    if (NSApplication::shared().isTerminating()) {
        return;
    }
    if (welcomeWindowController_ && welcomeWindowController_->isWindowLoaded() &&
        welcomeWindowController_->window().get() == &window) {
        // Without a document the welcome window is all there is to work with.
        if (DocumentController::shared().documents().empty()) {
            // The quit is queued so the close finishes first. The weak pointer skips it if the
            // delegate is already gone.
            DispatchQueue::main().async([weak = weakAs<AppDelegate>()] {
                if (const auto self = weak.lock()) {
                    self->terminateApplication();
                }
            });
        }
        // Closing the welcome window while documents are open does nothing more.
        return;
    }
    const auto controller = window.windowController();
    // Only windows whose controller has a document responder count as document windows, so closing
    // a panel or the preferences window is ignored.
    if (!controller || !controller->documentResponder()) {
        return;
    }
    // Once the window has left the screen, and after whatever replaces it.
    DispatchQueue::main().async([weak = weakAs<AppDelegate>()] {
        if (const auto self = weak.lock()) {
            self->reopenUnlessADocumentWindowIsShown();
        }
    });
}

// Example: the last document window closes and the welcome window is not visible. No window passes
// either test, so reopen(false) is called, with the same flag main passes from
// hasVisibleWindows().
void AppDelegate::reopenUnlessADocumentWindowIsShown() {
    auto& application = NSApplication::shared();
    const bool welcomeShown = welcomeWindowController_ &&
                              welcomeWindowController_->isWindowLoaded() &&
                              welcomeWindowController_->window()->isVisible();
    const auto windows = NSWindow::orderedWindows();
    const bool documentWindowShown = std::ranges::any_of(windows, [](const auto& window) {
        const auto controller = window->windowController();
        return controller && controller->documentResponder();
    });
    // isTerminating is checked again because termination may have begun after this call was
    // queued.
    if (application.isTerminating() || welcomeShown || documentWindowShown) {
        return;
    }
    application.reopen(false);
}

void AppDelegate::applicationOpenURLs(NSApplication&, const std::vector<URL>& urls) {
    // URLs are appended rather than replacing the list, so files that arrive before an earlier
    // batch is drained are kept.
    filesToOpen_.insert(filesToOpen_.end(), urls.begin(), urls.end());
    openFilesToOpen();
}

// Always answers false, so no untitled document is made. While taken-over autosaves are waiting,
// the welcome window is held back, and reopenUnsavedDocuments shows it later.
bool AppDelegate::applicationShouldOpenUntitledFile(NSApplication&) {
    if (!leftUnsaved_.empty()) {
        welcomeHeldBack_ = true;
        return false;
    }
    if (welcomeWindowController_) {
        welcomeWindowController_->showWindow();
    }
    return false;
}

void AppDelegate::showPreferences() {
    // Built on first use and kept, so later calls bring back the same window.
    if (!preferencesWindowController_) {
        preferencesWindowController_ = NSStoryboard::instantiateController<NSWindowController>(
            PreferencesWindowController::storyboard, PreferencesWindowController::identifier);
    }
    preferencesWindowController_->showWindow();
}

void AppDelegate::showUtilityPanels() {
    for (const auto& controller : utilityPanelControllers_) {
        controller->showWindow();
    }
}

bool AppDelegate::validateMenuItem(const NSMenuItem& item) {
    if (item.action() == "reportBug:") {
        std::error_code error;
        // The error_code overload reports a failed lookup as false instead of throwing, so "Report
        // Bug…" is simply disabled when the helper is missing.
        return std::filesystem::is_regular_file(diagnosticsProgram, error);
    }
    return NSApplicationDelegate::validateMenuItem(item);
}

void AppDelegate::reportBug() {
    std::string error;
    // A failed launch is only logged with the error text; the user is shown nothing.
    if (!NSWorkspace::shared().launchApplication(URL::fileURL(diagnosticsProgram, false), {},
                                                 &error)) {
        userActionsLogs().error("Failed launching diagnostic app: %{public}s", error);
    }
}

void AppDelegate::takeOverUnsavedDocuments() {
    const auto& folder = AutosaveFolder::shared();
    if (!folder) {
        return;
    }
    // The taken-over autosaves wait in leftUnsaved_ until reopenUnsavedDocuments consumes them.
    leftUnsaved_ = folder->takeOverLeftAutosaves();
    if (leftUnsaved_.empty()) {
        return;
    }
    // After the crash prompt's offer, which the crash reporter has queued
    // already; the prompt's nested loop runs this too, and the prompt's end
    // reopens them then.
    DispatchQueue::main().async([weak = weakAs<AppDelegate>()] {
        const auto self = weak.lock();
        // Skipped while the crash prompt is up, because its handler reopens the documents when it
        // returns. If that has already happened, leftUnsaved_ is empty and the reopen returns at
        // once.
        if (self && !self->crashPromptShown_) {
            self->reopenUnsavedDocuments();
        }
    });
}

void AppDelegate::reopenUnsavedDocuments() {
    const auto& folder = AutosaveFolder::shared();
    // The exchange empties leftUnsaved_ before reopening. This way the queued task and the end of
    // the crash prompt reopen the list at most once between them.
    const auto left = std::exchange(leftUnsaved_, {});
    if (left.empty() || !folder) {
        return;
    }
    // Shown first, so that the work brought back comes in front of it with the keys.
    if (std::exchange(welcomeHeldBack_, false) && welcomeWindowController_) {
        welcomeWindowController_->showWindow();
    }
    AutosavedDocuments::reopen(*folder, left);
}

void AppDelegate::openFilesToOpen() {
    // The list is moved out before iterating, so URLs added while opening go to a fresh list
    // instead of the one being walked.
    for (const auto& url : std::exchange(filesToOpen_, {})) {
        DocumentController::shared().openDocument(
            url, true, [](const std::shared_ptr<NSDocument>&, bool, std::exception_ptr error) {
                if (error) {
                    showOpenError(error);
                }
            });
    }
}

} // namespace velmora
