/*
 * Checks a freshly opened document's canvas through the real event paths. Once the maximised
 * window's size settles, its display transform must already equal Zoom to Fit. The top-most raster
 * layer, searched through groups, must be active without marking the document edited, and the keys
 * must return to the viewer after the View menu and a lone Alt are closed with Escape. Keys are
 * posted as window-system events, so shortcuts see them as they would see real input. The check
 * ends by fitting the view again.
 */
#include "acceptance/CanvasChecks.hpp"

#include "Canvas/GroupLayer.hpp"
#include "Canvas/LayeredCanvas.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Document/Document.hpp"
#include "Document/Viewers/DrawingViewController.hpp"
#include "Document/Viewers/Viewer.hpp"
#include "acceptance/Steps.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/menus/NSMenu.hpp"
#include "desktop/menus/NSMenuItem.hpp"

#include <QMenu>
#include <QMenuBar>
#include <cmath>
#include <qpa/qwindowsysteminterface.h>
#include <string>
#include <tuple>

namespace velmora::acceptance {

namespace {

// Walks from the last immediate layer, which counts as the top, down to the first, and descends
// into groups; gives an empty name when no raster layer exists anywhere.
std::string topmostRasterName(const LayerContainer& container) {
    const auto& layers = container.immediateLayers();
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        if (std::dynamic_pointer_cast<RasterLayer>(*layer) != nullptr) {
            return (*layer)->name();
        }
        if (const auto group = std::dynamic_pointer_cast<GroupLayer>(*layer)) {
            // A group with no raster layer inside yields an empty name, so the search goes on with
            // the layers beneath the group.
            if (auto inside = topmostRasterName(*group); !inside.empty()) {
                return inside;
            }
        }
    }
    return {};
}

// A key as X gives it to the program: to the window with the focus, through
// the shortcuts first.
void key(QWidget* target, int code, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    // The press and release go to the target's top-level window, not the widget, so the
    // application's focus and shortcut routing decide who gets them.
    QWindow* window = target->window()->windowHandle();
    QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyPress, code, modifiers, text);
    QWindowSystemInterface::handleKeyEvent(window, QEvent::KeyRelease, code, modifiers, text);
}

CGAffineTransform transformOf(Driver& d, const std::shared_ptr<Document>& document) {
    return d.onMain([&] { return probe::drawing(*document)->displayViewModel()->transform(); });
}

// For a rotation with a uniform scale, the length of the first column is the zoom; a 0.5 zoom
// turned 90° has a = 0 and b = 0.5, which gives 0.5.
double scaleOf(const CGAffineTransform& t) {
    return std::hypot(t.a, t.b);
}

} // namespace

void openedCanvasChecks(Driver& d, const std::shared_ptr<Document>& document) {
    d.step("opened-canvas");
    // The window is maximised after it is shown: wait until its size holds.
    QSize size;
    // Starts from an empty QSize, so the first read never counts as settled; it stops once two
    // successive reads agree or the bound of 5 runs out.
    d.waitUntil(
        [&] {
            const QSize now = probe::viewer(*document)->size();
            const bool settled = now == size;
            size = now;
            return settled;
        },
        5);
    d.pause(0.5);
    const CGAffineTransform shown = transformOf(d, document);
    chooseMenu(d, "View", "Zoom to Fit");
    d.pause(0.3);
    const CGAffineTransform fitted = transformOf(d, document);
    // If the opening had already fitted the painting, Zoom to Fit changes neither the scale nor
    // the translation.
    d.check(std::abs(scaleOf(shown) - scaleOf(fitted)) < 1e-9 &&
                std::abs(shown.tx - fitted.tx) < 1e-6 && std::abs(shown.ty - fitted.ty) < 1e-6,
            "the painting is fitted to its window's real size (" + std::to_string(size.width()) +
                " × " + std::to_string(size.height()) + "): scale " +
                std::to_string(scaleOf(shown)) + ", fitted " + std::to_string(scaleOf(fitted)));
    d.screenshot("opened-fitted");

    const auto [active, topmost, edited] = d.onMain([&] {
        const auto canvas = document->layeredCanvas();
        const auto layer = canvas->activeLayer();
        // With no active layer the name is "none", so the check below fails against the real
        // top-most raster name.
        return std::make_tuple(layer ? layer->name() : std::string("none"),
                               topmostRasterName(*canvas), document->isDocumentEdited());
    });
    d.check(active == topmost, "the top-most raster layer " + topmost + " is active: " + active);
    d.check(!edited, "choosing it is no edit of the painting");

    Viewer* viewer = d.onMain([&] { return probe::viewer(*document); });
    QWidget* window = d.onMain([&] { return probe::window(*document); });
    d.check(d.onMain([&] { return QApplication::focusWidget() == viewer; }),
            "the canvas has the keys");
    // The View menu from the bar, closed with Escape; then a lone Alt.
    const bool opened = d.onMain([&] {
        auto* bar = window->findChild<QMenuBar*>();
        for (QAction* action : bar != nullptr ? bar->actions() : QList<QAction*>()) {
            if (action->text().remove('&') == "View") {
                Driver::click(bar, bar->actionGeometry(action).center());
                return true;
            }
        }
        return false;
    });
    QMenu* popup = nullptr;
    d.check(opened && d.waitUntil([&] {
        return (popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr &&
               popup->isVisible();
    }),
            "the View menu opens");
    // Only a popup that actually opened is photographed and closed; otherwise the check above has
    // already failed.
    if (popup != nullptr) {
        d.screenshot("view-menu");
        d.onMain([&] { key(popup, Qt::Key_Escape, Qt::NoModifier); });
        d.check(d.waitUntil([] { return QApplication::activePopupWidget() == nullptr; }),
                "Escape closes the menu");
    }
    d.pause(0.2);
    d.check(d.onMain([&] { return QApplication::focusWidget() == viewer; }),
            "after Escape the canvas has the keys again");
    // A lone Alt opens the first menu, as on Linux desktops; Escape shuts it.
    d.onMain([&] { key(viewer, Qt::Key_Alt, Qt::AltModifier); });
    d.check(d.waitUntil([&] {
        popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // The first menu is known by its title once the mnemonic ampersands are removed.
        return popup != nullptr && popup->title().remove('&') == "Velmora";
    }),
            "a lone Alt opens the first menu");
    if (popup != nullptr) {
        d.onMain([&] { key(popup, Qt::Key_Escape, Qt::NoModifier); });
    }
    d.check(d.waitUntil([&] {
        return QApplication::activePopupWidget() == nullptr &&
               QApplication::focusWidget() == viewer;
    }),
            "after Escape the canvas has the keys again");
    const bool enabled = d.onMain([] {
        const auto view = NSApplication::shared().mainMenu()->itemWithTitle("View")->submenu();
        view->update();
        bool all = true;
        for (const auto& item : view->items()) {
            // Separators are never enabled, so they are left out of the test.
            all = all && (item->isSeparatorItem() || item->isEnabled());
        }
        return all;
    });
    d.check(enabled, "the View menu's items are enabled");
    // Ctrl and the = key, unshifted, zooms in.
    const double before = scaleOf(transformOf(d, document));
    d.onMain([&] { key(viewer, Qt::Key_Equal, Qt::ControlModifier, "="); });
    d.pause(0.3);
    const double after = scaleOf(transformOf(d, document));
    // One Ctrl+= multiplies the scale by √2, so from 0.5 about 0.7071 is expected, within a
    // millionth of the starting scale.
    d.check(std::abs(after - before * std::sqrt(2.0)) < 1e-6 * before,
            "Ctrl+= zooms in: " + std::to_string(before) + " to " + std::to_string(after));
    // Leaves the view fitted for whatever runs next.
    chooseMenu(d, "View", "Zoom to Fit");
    d.pause(0.3);
}

} // namespace velmora::acceptance
