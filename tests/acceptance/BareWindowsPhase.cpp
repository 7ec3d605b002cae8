// Without a window manager, with the real pointer and keyboard: the panels
// stay over the document windows, whose menus they leave free, and a click
// raises a panel; the versions browser's version reads the zoom it is shown
// at, and after the browser the canvas fills its window again; a 1 x 8000
// canvas shows at fit and at 100 %; a click on a layer's name selects its row
// and leaves Ctrl+Z to the document, a double click edits the name, and an
// empty name keeps the old one; after Escape in the open panel the keys are
// the front document's, so Ctrl+Q quits; a press reaches the canvas while
// the X server does not answer; Ctrl+Z typed as the pen lifts undoes that
// stroke once its entry comes.
#include "Canvas/Layer.hpp"
#include "Canvas/LayeredCanvas.hpp"
#include "Document/Document.hpp"
#include "Document/Viewers/Viewer.hpp"
#include "Rendering/MetalHelper.hpp"
#include "UtilityPanels/Layers/LayerItemView.hpp"
#include "acceptance/Phases.hpp"
#include "acceptance/Steps.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/dialogs/NSColorPanel.hpp"
#include "desktop/menus/NSMenu.hpp"
#include "desktop/menus/NSMenuItem.hpp"
#include "desktop/undo/UndoManager.hpp"
#include "desktop/versions/VersionsBrowser.hpp"
#include "desktop/windows/NSPanel.hpp"
#include "gpu/CAMetalDrawable.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QShortcutEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <qpa/qwindowsysteminterface.h>
#include <thread>
#include <tuple>
#include <vector>

namespace velmora::acceptance {

namespace {

// A click (or two) of the real pointer at a point of a widget.
void clickAt(Driver& d, QWidget* widget, QPoint local, int clicks = 1) {
    const QPoint at = d.onMain([&] { return widget->mapToGlobal(local); });
    int code = -1;
    Driver::run("xdotool",
                {"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "--repeat",
                 std::to_string(clicks), "--delay", "60", "1"},
                &code);
    d.check(code == 0, "the pointer clicks");
    d.pause(0.3);
}

LayerItemView* row(const std::string& name) {
    QWidget* layers = probe::panel("Layers");
    for (QWidget* widget : layers ? layers->findChildren<QWidget*>() : QList<QWidget*>()) {
        auto* view = dynamic_cast<LayerItemView*>(widget);
        if (view && view->isVisible() && view->representedLayer() &&
            view->representedLayer()->name() == name) {
            return view;
        }
    }
    return nullptr;
}

// Of the screen points down a canvas one pixel wide, where no other window
// covers it, how many show the canvas's white; -1 with fewer than 20.
double thinCanvasShown(Driver& d, const std::shared_ptr<Document>& document, const QImage& shot) {
    const QTransform toWidget = canvasToWidget(d, document);
    return d.onMain([&] {
        Viewer* view = probe::viewer(*document);
        const double height = document->layeredCanvas()->size().height;
        const double x = toWidget.map(QPointF(0.5, 0)).x();
        int samples = 0;
        int white = 0;
        for (int row = view->height() / 20; row < view->height() * 19 / 20; row += 8) {
            const double y = probe::canvasPoint(*document, QPointF(x, row + 0.5)).y();
            const QPointF global = view->mapToGlobal(QPointF(x, row + 0.5));
            const QPoint pixel(int(std::floor(global.x())), int(std::floor(global.y())));
            QWidget* shown = QApplication::widgetAt(pixel);
            if (y < 2 || y > height - 2 || !shot.rect().contains(pixel) ||
                (shown != view && !view->isAncestorOf(shown))) {
                continue;
            }
            const QRgb seen = shot.pixel(pixel);
            ++samples;
            white += qRed(seen) > 245 && qGreen(seen) > 245 && qBlue(seen) > 245 ? 1 : 0;
        }
        return samples < 20 ? -1.0 : double(white) / samples;
    });
}

void checkPanelsAndThinCanvas(Driver& d) {
    d.step("panels-over-documents");
    auto tall = newDocument(d, 1, 8000);
    if (!d.check(tall != nullptr, "a 1 x 8000 canvas")) {
        return;
    }
    for (const char* title : {"Brush Presets", "Tool Settings", "Tools", "Layers"}) {
        QWidget* panel = d.onMain([&] { return probe::panel(title); });
        d.check(panel != nullptr &&
                    reachable(d, panel, d.onMain([&] { return panel->rect().center(); })),
                std::string("the new document window leaves the ") + title + " panel in front");
    }
    // And lies where the panels leave its menus free.
    auto* bar = d.onMain([&] { return probe::window(*tall)->findChild<QMenuBar*>(); });
    const QList<QAction*> menus = d.onMain([&] { return bar->actions(); });
    for (QAction* menu : menus) {
        const QPoint centre = d.onMain([&] { return bar->actionGeometry(menu).center(); });
        d.check(
            reachable(d, bar, centre,
                      [&] { return bar->actionAt(bar->mapFromGlobal(QCursor::pos())) == menu; }),
            "its " + d.onMain([&] { return menu->text().remove('&'); }).toStdString() +
                " menu can be clicked");
    }
    d.step("thin-canvas");
    const double fitted = thinCanvasShown(d, tall, d.screenshot("thin-canvas-fit"));
    d.check(fitted > 0.9, "the fitted canvas shows: " + std::to_string(fitted));
    chooseMenu(d, "View", "Actual Size");
    d.pause(0.5);
    const double actual = thinCanvasShown(d, tall, d.screenshot("thin-canvas-100"));
    d.check(actual > 0.9, "at 100 % it shows: " + std::to_string(actual));

    d.step("click-raises-panel");
    pressColorWell(d);
    QWidget* colors = nullptr;
    QWidget* layers = d.onMain([] { return probe::panel("Layers"); });
    d.check(d.waitUntil([&] { return (colors = colorPanel()) != nullptr; }),
            "the colour panel opens");
    // Over the Layers panel's centre, and brought forward again.
    d.onMain([&] {
        const QPoint centre = layers->mapToGlobal(layers->rect().center());
        NSColorPanel::sharedColorPanel().panel()->setFrameTopLeftPoint(
            NSScreen::pointFromQt(centre - QPoint(40, 40)));
        NSColorPanel::sharedColorPanel().orderFront();
    });
    d.pause(0.5);
    clickAt(d, layers, QPoint(12, layers->height() - 12));
    d.check(reachable(d, layers, d.onMain([&] { return layers->rect().center(); })),
            "a click on the Layers panel brings it over the colour panel");
    d.onMain([] { NSColorPanel::sharedColorPanel().close(); });
    d.closeOnMain(tall);
}

std::shared_ptr<Document> checkLayerNames(Driver& d) {
    d.step("layer-click");
    const auto work = newDocument(d, 300, 200);
    if (!d.check(work != nullptr, "a document to paint")) {
        return nullptr;
    }
    d.onMain([] {
        QWidget* layers = probe::panel("Layers");
        if (auto* add = layers ? Driver::find<QAbstractButton>("+", layers) : nullptr) {
            Driver::click(add);
        }
    });
    d.check(d.waitUntil([&] { return work->layeredCanvas()->immediateLayers().size() == 2; }),
            "a layer is added");
    stroke(d, work, {{40, 100}, {260, 100}}, {1.0, 1.0}, Driver::pen());
    const auto painted = [&] {
        return d.onMain([&] {
            const auto canvas = work->layeredCanvas();
            const Picture pixels = probe::layerPixels(*canvas->immediateLayers()[1], *canvas);
            return countPixels(pixels, [](const std::uint8_t* p) { return p[3] > 0; });
        });
    };
    d.check(painted() > 100, "the stroke is on the new layer");
    LayerItemView* background = d.onMain([] { return row("Background"); });
    if (!d.check(background != nullptr, "the Background row")) {
        return work;
    }
    QWidget* name = d.onMain([&] { return static_cast<QWidget*>(background->layerName); });
    clickAt(d, name, QPoint(6, 6));
    d.check(
        d.waitUntil([&] { return work->layeredCanvas()->activeLayer()->name() == "Background"; }),
        "a click on the name selects the row");
    d.check(d.onMain([&] { return !name->hasFocus(); }), "and does not edit the name");
    typeKeys(d, "ctrl+z");
    d.check(d.waitUntil([&] { return painted() == 0; }), "Ctrl+Z undoes the stroke");

    clickAt(d, name, QPoint(6, 6), 2);
    d.check(d.waitUntil([&] { return name->hasFocus(); }), "a double click edits the name");
    typeKeys(d, "ctrl+a");
    typeKeys(d, "BackSpace");
    typeKeys(d, "Return");
    d.check(d.waitUntil([&] { return !name->hasFocus(); }), "Return ends the edit");
    d.check(d.onMain([&] {
        return work->layeredCanvas()->immediateLayers()[0]->name() == "Background" &&
               background->layerName->text() == "Background";
    }),
            "an empty name keeps the old one");
    return work;
}

// A saved canvas larger than the panes of the versions browser: the version
// shown reads the zoom it is shown at, and after the browser the canvas fills
// its window again.
void checkVersionsBrowser(Driver& d) {
    d.step("versions-browser");
    constexpr int width = 2400;
    auto document = newDocument(d, width, 1800);
    if (!d.check(document && saveAs(d, "Velmora (experimental)", d.work() / "Versions.velmora"),
                 "a large canvas saved")) {
        return;
    }
    stroke(d, document, {{200, 200}, {2200, 1600}}, {1.0, 1.0}, Driver::pen());
    chooseMenu(d, "File", "Save");
    d.waitUntil([&] { return !document->isDocumentEdited(); }, 60);
    d.post([] {
        const auto file = NSApplication::shared().mainMenu()->itemWithTitle("File")->submenu();
        NSApplication::shared().sendAction(
            *file->itemWithTitle("Revert To")->submenu()->itemWithTitle("Browse All Versions…"));
    });
    std::shared_ptr<VersionsBrowser> browser;
    QWidget* version = nullptr;
    QLabel* zoom = nullptr;
    if (!d.check(d.waitUntil([&] { return (browser = document->versionsBrowser()) != nullptr; }),
                 "File > Revert To > Browse All Versions… opens the browser")) {
        return;
    }
    d.onMain([&] {
        QListWidget* list = browser->list();
        Driver::click(list->viewport(), list->visualItemRect(list->item(0)).center());
    });
    if (!d.check(d.waitUntil([&] {
            version = browser->versionWindow() ? browser->versionWindow()->widget() : nullptr;
            zoom = version && version->isVisible() ? Driver::find<QLabel>("%", version) : nullptr;
            return zoom != nullptr;
        }),
                 "the browser shows the version saved first beside the document")) {
        d.onMain([&] { browser->close(); });
        return;
    }
    d.pause(1.0); // fitted a turn later
    const QImage shot = d.screenshot("version-shown");
    // The white canvas's width across the middle of the version's pane.
    const auto [shown, read] = d.onMain([&] {
        QWidget* pane = Driver::find<Viewer>({}, version);
        int first = -1, last = -1;
        for (int x = 0; x < pane->width(); ++x) {
            const QPoint at = pane->mapToGlobal(QPoint(x, pane->height() / 2));
            if (pane->isAncestorOf(QApplication::widgetAt(at)) ||
                QApplication::widgetAt(at) == pane) {
                first = qGray(shot.pixel(at)) > 250 && first < 0 ? x : first;
                last = qGray(shot.pixel(at)) > 250 ? x : last;
            }
        }
        return std::pair(last - first + 1, zoom->text().remove('%').toInt());
    });
    d.check(shown > 100 && std::abs(read - 100.0 * shown / width) <= 2,
            "the version's pane reads the zoom it shows: " + std::to_string(read) + "% for " +
                std::to_string(shown) + " of " + std::to_string(width) + " pixels");
    d.onMain([&] { Driver::click(browser->doneButton()); });
    d.waitUntil([&] { return !browser->isOpen(); });
    browser = nullptr;
    // Once a frame of the window's size is given to the view.
    d.waitUntil([&] {
        Viewer* view = probe::viewer(*document);
        const auto frame = view->shownDrawable();
        return frame &&
               frame->texture()->width() == std::lround(view->width() * view->devicePixelRatioF());
    });
    const Picture flat = d.onMain([&] { return probe::flattened(*document); });
    const double agreement = screenAgreement(d, document, d.screenshot("after-versions"), flat);
    d.check(agreement > 0.9, "the canvas fills its window again: " + std::to_string(agreement));
    d.closeOnMain(document);
}

// The process of the X server this display is, found by its command line.
pid_t displayServer() {
    const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream in(entry.path() / "cmdline");
        std::vector<std::string> words;
        for (std::string word; std::getline(in, word, '\0');) {
            words.push_back(word);
        }
        if (!words.empty() && words[0].ends_with("Xvfb") &&
            std::find(words.begin(), words.end(), display) != words.end()) {
            return pid_t(std::atoi(entry.path().filename().c_str()));
        }
    }
    return 0;
}

struct PressSeen : QObject {
    std::atomic<bool> seen = false;
    bool eventFilter(QObject*, QEvent* event) override {
        seen = seen || event->type() == QEvent::TabletPress;
        return false;
    }
};

// A press reaches the canvas while the X server is slow to answer (as when a
// save's threads hold every core): the windows' stacking asks it nothing then.
void checkPressWhileTheServerWaits(Driver& d) {
    d.step("press-while-the-server-waits");
    auto document = newDocument(d, 200, 150);
    const pid_t server = displayServer();
    if (!d.check(document != nullptr && server > 0, "a new document, and the X server's process")) {
        return;
    }
    PressSeen* filter = d.onMain([] { return new PressSeen; });
    const auto [handle, local, global] = d.onMain([&] {
        Viewer* viewer = probe::viewer(*document);
        viewer->installEventFilter(filter);
        QWidget* top = viewer->window();
        const QPoint centre = viewer->rect().center();
        return std::tuple(top->windowHandle(), QPointF(viewer->mapTo(top, centre)),
                          QPointF(viewer->mapToGlobal(centre)));
    });
    d.pause(0.5); // the new window drawn
    const QPointingDevice* pen = Driver::pen();
    QWindowSystemInterface::handleTabletEnterLeaveProximityEvent(handle, pen, true);
    d.pause(0.2);
    ::kill(server, SIGSTOP);
    QWindowSystemInterface::handleTabletEvent(handle, pen, local, global, Qt::LeftButton, 0.5, 0, 0,
                                              0, 0, 0, {});
    // Not through the main thread, which may be the one waiting.
    for (int i = 0; i < 200 && !filter->seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool seen = filter->seen;
    ::kill(server, SIGCONT);
    QWindowSystemInterface::handleTabletEvent(handle, pen, local, global, Qt::NoButton, 0, 0, 0, 0,
                                              0, 0, {});
    QWindowSystemInterface::handleTabletEnterLeaveProximityEvent(handle, pen, false);
    d.pause(0.3);
    d.check(seen, "a press reaches the canvas while the X server does not answer");
    d.onMain([&] { delete filter; });
    d.closeOnMain(document);
}

// The pen's release and Ctrl+Z's shortcut as the program gets them.
struct LiftAndUndoSeen : QObject {
    bool lifted = false;
    int undos = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        lifted = lifted || event->type() == QEvent::TabletRelease;
        undos += event->type() == QEvent::Shortcut &&
                 static_cast<QShortcutEvent*>(event)->key() == QKeySequence("Ctrl+Z");
        return false;
    }
};

// Ctrl+Z typed twice as the pen lifts: the stroke's finish is held on the
// GPU's timeline until the keys are handled.
void checkUndoAsThePenLifts(Driver& d) {
    d.step("undo-as-the-pen-lifts");
    auto document = newDocument(d, 200, 150);
    if (!d.check(document != nullptr, "a new document")) {
        return;
    }
    stroke(d, document, {{20, 40}, {180, 40}}, {1.0, 1.0}, Driver::pen());
    const Picture first = d.onMain([&] { return probe::flattened(*document); });
    std::promise<void> gate;
    auto* seen = d.onMain([&] {
        const auto held = MetalHelper::shared()->commandQueue()->commandBuffer();
        held->encodeHostCommand("Held", [wait = gate.get_future().share()] { wait.wait(); }, {});
        held->commit();
        auto* filter = new LiftAndUndoSeen;
        qApp->installEventFilter(filter);
        return filter;
    });
    const QTransform toWidget = canvasToWidget(d, document);
    Viewer* view = d.onMain([&] { return probe::viewer(*document); });
    for (int x = 20; x <= 184; x += 4) {
        const auto buttons = x <= 180 ? Qt::LeftButton : Qt::NoButton;
        d.onMain([&] {
            Driver::tablet(view, toWidget.map(QPointF(x, 110)), buttons, 1, Driver::pen());
        });
    }
    const bool lifted = d.waitUntil([&] { return seen->lifted && !document->undoManager(); });
    typeKeys(d, "ctrl+z");
    typeKeys(d, "ctrl+z");
    const bool typed = d.waitUntil([&] { return seen->undos == 2 && !document->undoManager(); });
    gate.set_value();
    d.check(lifted && typed, "Ctrl+Z is typed after the release, while the stroke finishes");
    d.check(d.waitUntil([&] {
        const auto manager = document->undoManager();
        return manager && manager->canUndo() && manager->redoMenuItemTitle() == "Redo Stroke" &&
               probe::flattened(*document) == first;
    }),
            "that stroke is undone once it is done, the one before stays");
    d.onMain([&] { delete seen; });
    d.closeOnMain(document);
}

} // namespace

void bareWindowsPhase(Driver& d) {
    // The phases before may have left another tool chosen.
    chooseTool(d, "Brush");
    checkPanelsAndThinCanvas(d);
    checkVersionsBrowser(d);
    checkPressWhileTheServerWaits(d);
    checkUndoAsThePenLifts(d);
    const auto behind = checkLayerNames(d);
    const auto front = behind ? newDocument(d, 200, 150) : nullptr;
    d.step("keys-after-open-panel");
    if (!d.check(front && d.onMain([&] { return behind->isDocumentEdited(); }),
                 "an edited document behind a new one")) {
        quit(d);
        return;
    }
    QWidget* window = d.onMain([&] { return probe::window(*front); });
    typeKeys(d, "ctrl+o");
    d.check(waitForModal(d) != nullptr, "Ctrl+O shows the open panel");
    typeKeys(d, "Escape");
    d.check(
        d.waitUntil([&] { return Driver::activeModal() == nullptr && window->isActiveWindow(); }),
        "Escape closes it and gives the keys back to the document window");
    typeKeys(d, "ctrl+q");
    if (!d.check(waitForModal(d) != nullptr, "Ctrl+Q asks about the edited document")) {
        quit(d);
        return;
    }
    // The program then ends: nothing is asked of it after this.
    clickInModal(d, "Don't Save");
}

} // namespace velmora::acceptance
