// How a utility panel's window is set up and lends the front document's undo manager.
#include "UtilityPanels/UtilityWindowController.hpp"

#include "desktop/windows/NSPanel.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "foundation/FatalError.hpp"
#include "foundation/UserDefaults.hpp"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace velmora {

namespace {

// A single provider shared by every utility panel, made on first use and empty until the
// application sets one.
UtilityWindowController::UndoManagerProvider& frontDocumentUndoManager() {
    static UtilityWindowController::UndoManagerProvider provider;
    return provider;
}

} // namespace

void UtilityWindowController::setFrontDocumentUndoManagerProvider(UndoManagerProvider provider) {
    frontDocumentUndoManager() = std::move(provider);
}

UtilityWindowController::UtilityWindowController(std::shared_ptr<NSWindow> window)
    : NSWindowController(std::move(window)) {}

std::string UtilityWindowController::className() const {
    // The dynamic type is read, so each subclass gets its own name; if demangling fails the
    // mangled name is kept, and the buffer it returns is freed either way.
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    // Only the text after the last "::" stays, so "velmora::LayersWindowController" becomes
    // "LayersWindowController".
    if (const auto colons = name.rfind("::"); colons != std::string::npos) {
        name.erase(0, colons + 2);
    }
    return name;
}

void UtilityWindowController::windowDidLoad() {
    std::shared_ptr<NSPanel> panel = std::dynamic_pointer_cast<NSPanel>(window());
    if (!panel) {
        fatalError("A utility panel's window must be an NSPanel");
    }
    panel->setFloatingPanel(true);
    panel->setBecomesKeyOnlyIfNeeded(true);
    // Being the delegate is what lets windowWillReturnUndoManager below be asked.
    panel->setDelegate(sharedAs<UtilityWindowController>());

    setShouldCascadeWindows(false);
    const std::string name = className();
    setWindowFrameAutosaveName(name);
    // The default place is applied only when no frame is saved under this name yet; for example,
    // an area origin of (0, 25) plus an offset of (10, 500) puts the panel at (10, 525).
    if (!UserDefaults::standard().stringForKey(NSWindow::frameDefaultsKey(name))) {
        std::shared_ptr<NSScreen> screen = panel->screen();
        if (!screen) {
            fatalError("A utility panel must be on a screen");
        }
        const CGRect area = screen->visibleFrame();
        panel->setFrameOrigin(
            {area.origin.x + defaultFrameOrigin.x, area.origin.y + defaultFrameOrigin.y});
    }
    NSWindowController::windowDidLoad();
}

std::optional<std::shared_ptr<UndoManager>>
UtilityWindowController::windowWillReturnUndoManager(NSWindow&) {
    // With no provider, or with no document undo manager, the panel's own undo manager is used.
    if (const UndoManagerProvider& provider = frontDocumentUndoManager()) {
        if (std::shared_ptr<UndoManager> documentUndoManager = provider()) {
            return documentUndoManager;
        }
    }
    return undoManager();
}

} // namespace velmora
