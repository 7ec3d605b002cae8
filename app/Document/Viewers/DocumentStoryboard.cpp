// The builders of the document window and the controllers inside it.
#include "Document/Viewers/DocumentStoryboard.hpp"

#include "Document/Viewers/DocumentViewController.hpp"
#include "Document/Viewers/DocumentWindowController.hpp"
#include "Document/Viewers/DrawingViewController.hpp"
#include "Document/Viewers/NewDocumentSettingsViewController.hpp"
#include "Document/Viewers/PreviewViewController.hpp"
#include "Popover/AutoDismissViewController.hpp"
#include "desktop/display/NSScreen.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"

#include <QLabel>
#include <algorithm>

namespace velmora {

namespace {

// The window starts at 1024 × 768 with title, close, minimize and resize controls, and is then
// fitted to its screen.
std::shared_ptr<NSWindow> makeDocumentWindow() {
    auto window = std::make_shared<NSWindow>(
        CGRect{{0, 0}, {1024, 768}}, NSWindowStyleMask::titled | NSWindowStyleMask::closable |
                                         NSWindowStyleMask::miniaturizable |
                                         NSWindowStyleMask::resizable);
    // Unzoomed (or where no window manager zooms it) the window lies whole at
    // the top left of its screen, its title and menus clear of the utility panels.
    if (const auto screen = window->screen()) {
        const CGRect area = screen->visibleFrame();
        CGRect frame = window->frame();
        // Each side is cut to the screen's visible area: a 1280 × 700 area gives a 1024 × 700
        // frame.
        frame.size = {std::min(frame.width(), area.width()),
                      std::min(frame.height(), area.height())};
        // The top edge meets the area's maxY: an area from y 0 to 1000 with a 768-high frame puts
        // the origin at y 232.
        frame.origin = {area.minX(), area.maxY() - frame.height()};
        window->setFrame(frame);
    }
    // DocumentViewController::loadView puts the drawing tab first and the preview tab second.
    auto content = std::make_shared<DocumentViewController>(
        std::make_shared<DrawingViewController>(), std::make_shared<PreviewViewController>());
    // Each performance of the sheet segue builds a fresh settings controller.
    content->addSegue("DocumentSettingsSheet", NSViewController::SegueKind::sheet,
                      [] { return std::make_shared<NewDocumentSettingsViewController>(); });
    window->setContentViewController(std::move(content));
    return window;
}

} // namespace

void registerDocumentStoryboard() {
    // The window is not built here but handed to the controller as a loader.
    NSStoryboard::registerController("Document", "Document Window Controller", [] {
        // Loaded by the controller, so that its windowDidLoad runs.
        auto controller = std::make_shared<DocumentWindowController>();
        controller->setWindowLoader(makeDocumentWindow);
        return controller;
    });
    NSStoryboard::registerController("Document", "maximumLayerSizeReachedPopover", [] {
        auto controller = std::make_shared<AutoDismissViewController>();
        auto* label = new QLabel(QString::fromUtf8(
            "The layer cannot be moved further: the layer and the canvas together may span at "
            "most 8000 × 8000 pixels."));
        // Wrapping is set before the height is measured, so the minimum height is that of the text
        // wrapped at 260 wide.
        label->setWordWrap(true);
        constexpr int width = 260;
        label->setFixedWidth(width);
        label->setMinimumHeight(label->heightForWidth(width));
        controller->setView(label);
        return controller;
    });
}

} // namespace velmora
