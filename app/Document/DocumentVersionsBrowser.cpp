// How a document's versions are browsed, thumbnailed, opened read-only and restored.
#include "Document/DocumentVersionsBrowser.hpp"

#include "Document/Document.hpp"
#include "Document/Thumbnails/ThumbnailGenerator.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/windows/NSPanel.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"

#include <QDateTime>
#include <QLocale>
#include <stdexcept>

namespace velmora {

namespace {

// A function-local static, so one set of handlers serves the whole program; until setUtilityPanels
// is called both are empty and hideUtilityPanels and showUtilityPanels do nothing.
DocumentVersionsBrowser::UtilityPanels& installedPanels() {
    static DocumentVersionsBrowser::UtilityPanels panels;
    return panels;
}

// The utility panels go, and any other floating panel (the colour panel,
// Preferences) that would float over the browser: those come back after it.
std::vector<std::weak_ptr<NSWindow>> hideFloatingPanels() {
    // The installed utility panels go first, through their own handler; the loop then orders out
    // each other floating NSPanel that is visible. Only the windows this loop hid are returned,
    // and weakly, so a panel freed while the browser is open is skipped when they come back.
    DocumentVersionsBrowser::hideUtilityPanels();
    std::vector<std::weak_ptr<NSWindow>> others;
    for (const auto& window : NSWindow::windows()) {
        const auto* panel = dynamic_cast<const NSPanel*>(window.get());
        if (panel != nullptr && panel->isFloatingPanel() && window->isVisible()) {
            window->orderOut();
            others.push_back(window);
        }
    }
    return others;
}

// savedAt is turned into milliseconds since the epoch for QDateTime and then written in the user's
// locale, short form, after the document's name in parentheses.
std::string versionName(const Document& document, const DocumentVersion& version) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(version.savedAt.time_since_epoch())
            .count();
    const QString date =
        QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
    return document.displayName() + " (" + date.toStdString() + ")";
}

} // namespace

void DocumentVersionsBrowser::setUtilityPanels(UtilityPanels panels) {
    installedPanels() = std::move(panels);
}

void DocumentVersionsBrowser::hideUtilityPanels() {
    if (installedPanels().hide) {
        installedPanels().hide();
    }
}

void DocumentVersionsBrowser::showUtilityPanels() {
    if (installedPanels().show) {
        installedPanels().show();
    }
}

// An empty optional from the generator gives a null QImage here, not an exception; a null image
// inside the optional means the version could not be read, and that throws.
QImage DocumentVersionsBrowser::thumbnail(const DocumentVersion& version) {
    std::optional<QImage> image = ThumbnailGenerator::shared().make(
        version.url.filePath(), {VersionsBrowser::thumbnailSide, VersionsBrowser::thumbnailSide});
    if (!image) {
        return {}; // the application is going away
    }
    if (image->isNull()) {
        throw std::runtime_error("The version cannot be read.");
    }
    return *image;
}

std::shared_ptr<Document> DocumentVersionsBrowser::openVersion(const Document& document,
                                                               const DocumentVersion& version) {
    // With no version store the shown document cannot itself be browsed, because browse returns
    // none for it; the type comes from the owning document and is set before read.
    auto shown = std::make_shared<Document>();
    shown->versionStore = nullptr;
    shown->modalErrorOpenHandler = false;
    shown->setInViewingMode(true);
    const std::string type = document.versionType(version.url);
    shown->setFileType(type);
    shown->setDisplayName(versionName(document, version));
    shown->read(version.url, type);
    // The window controllers are made so the open handler can take the first one's window; showing
    // it is left to the browser.
    shown->makeWindowControllers();
    return shown;
}

std::shared_ptr<VersionsBrowser> DocumentVersionsBrowser::browse(Document& document) {
    ThumbnailGenerator::shared(); // made here, on the main thread, before its queue wants it
    const auto url = document.fileURL();
    // Each of these gives none: no file URL, no version store, or no window controller to sit
    // beside.
    if (!url || document.versionStore == nullptr || document.windowControllers().empty()) {
        return nullptr;
    }
    const auto window = document.windowControllers().front()->window();
    if (window == nullptr) {
        return nullptr;
    }
    // The versions are listed once, as the browser opens; later saves do not reach this list.
    auto versions = document.versionStore->versions(*url);
    // Shared with the handlers: the version on screen lives as long as its window.
    const auto shown = std::make_shared<std::shared_ptr<Document>>();
    // Held weakly, so the handlers never keep the document alive: once it is gone, open gives no
    // window and restore reports false.
    const std::weak_ptr<Document> weak = document.sharedAs<Document>();
    VersionsBrowser::Handlers handlers;
    handlers.open = [weak, shown](const DocumentVersion& version) -> std::shared_ptr<NSWindow> {
        const auto owner = weak.lock();
        if (owner == nullptr) {
            return nullptr;
        }
        *shown = openVersion(*owner, version);
        // Assigning *shown releases any version document opened before, so at most one is held at
        // a time; openVersion has just made its window controllers, so front() has one to give.
        const auto window = (*shown)->windowControllers().front()->window();
        window->setTitle((*shown)->displayName());
        return window;
    };
    handlers.restore = [weak](const DocumentVersion& version) {
        const auto owner = weak.lock();
        return owner != nullptr && owner->restoreVersion(version.url);
    };
    // hideFloatingPanels runs here, as the handlers are built and before the browser opens;
    // closing drops the shown version and orders back only the panels still alive. The utility
    // panels are not shown again here.
    handlers.closed = [shown, hidden = hideFloatingPanels()] {
        *shown = nullptr;
        for (const auto& panel : hidden) {
            if (const auto back = panel.lock()) {
                back->orderFront();
            }
        }
    };
    auto browser =
        VersionsBrowser::open(window, std::move(versions), &thumbnail, std::move(handlers));
    // The title names the document as it is displayed now, between curly quotes.
    browser->window()->setTitle("Versions of “" + document.displayName() + "”");
    return browser;
}

} // namespace velmora
