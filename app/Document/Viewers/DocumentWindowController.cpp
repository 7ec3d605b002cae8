// How a document window is placed on the preferred screen and reports main-window changes.
#include "Document/Viewers/DocumentWindowController.hpp"

#include "Document/DocumentVersionsBrowser.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/base/NotificationCenter.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "foundation/DispatchQueue.hpp"
#include "foundation/FatalError.hpp"

#include <QMainWindow>
#include <QScreen>
#include <string>

namespace velmora {

namespace {

void postMainWindowChanged() {
    // After the window's own change has been told to everyone.
    DispatchQueue::main().async([] {
        NotificationCenter::defaultCenter().post(std::string(mainWindowChangedNotification));
    });
}

} // namespace

void DocumentWindowController::windowDidLoad() {
    NSWindowController::windowDidLoad();
    const auto shown = window();
    if (shown == nullptr || shown->widget() == nullptr) {
        fatalError("A document window controller without its window");
    }
    shown->setDelegate(weakAs<DocumentWindowController>());
    QMainWindow& widget = *shown->widget();
    if (QScreen* screen = preferences_.preferredScreen()) {
        widget.setScreen(screen);
        widget.move(screen->availableGeometry().topLeft());
    }
    // Zoomed whether or not the preferred screen was found.
    widget.setWindowState(widget.windowState() | Qt::WindowMaximized);
}

void DocumentWindowController::windowDidBecomeMain(NSWindow&) {
    postMainWindowChanged();
}

void DocumentWindowController::windowDidResignMain(NSWindow&) {
    postMainWindowChanged();
}

void DocumentWindowController::windowDidExitVersionBrowser(NSWindow&) {
    DocumentVersionsBrowser::showUtilityPanels();
}

} // namespace velmora
