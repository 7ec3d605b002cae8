// Under a window manager, with the real keyboard: a question asked while the
// colour panel floats over the document stands above it with the keys;
// menus open from the keyboard and Return presses a panel's default button;
// panels come over a full-screen document window; the Window menu shows the
// colour panel and marks the document; Preferences stays over a new document
// and closes with Escape; a minimised document window comes back, maximised
// as it was, when the program is launched again, and unzoomed lies whole on
// its screen; a quit asks about a document behind another over that
// document's own window.
#include "Document/Document.hpp"
#include "acceptance/Phases.hpp"
#include "acceptance/Steps.hpp"
#include "desktop/application/NSApplication.hpp"
#include "desktop/dialogs/NSColorPanel.hpp"
#include "desktop/menus/NSMenu.hpp"
#include "desktop/menus/NSMenuItem.hpp"
#include "desktop/windows/NSWindow.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <cstdlib>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace velmora::acceptance {

namespace {

bool fillsItsScreen(const QWidget* window) {
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    return area.contains(frame) && frame.width() >= area.width() * 0.95 &&
           frame.height() >= area.height() * 0.95;
}

// The modal window's buttons each answer a click, and it has the keys.
void checkAnswerable(Driver& d, QWidget* modal, const std::string& what) {
    const QList<QAbstractButton*> buttons = d.onMain([&] {
        QList<QAbstractButton*> shown;
        for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && !button->text().isEmpty()) {
                shown.push_back(button);
            }
        }
        return shown;
    });
    for (QAbstractButton* button : buttons) {
        const QString title = d.onMain([&] { return button->text(); });
        d.check(reachable(d, button, d.onMain([&] { return button->rect().center(); })),
                what + "'s " + title.toStdString() + " can be clicked");
    }
    d.check(d.waitUntil([&] { return modal->isActiveWindow(); }, 5), what + " has the keys");
}

void checkQuestionsOverPanels(Driver& d, const std::shared_ptr<Document>& document) {
    d.step("question-over-colors");
    pressColorWell(d);
    d.waitUntil([&] { return colorPanel() != nullptr; });
    // Centred, where questions are asked.
    d.onMain([] {
        NSColorPanel& panel = NSColorPanel::sharedColorPanel();
        const CGRect area = NSScreen::mainScreen()->visibleFrame();
        CGRect frame = panel.frame();
        frame.origin = {area.midX() - frame.width() / 2, area.midY() - frame.height() / 2};
        panel.setFrame(frame);
    });
    stroke(d, document, {{60, 60}, {300, 200}}, {0.6, 0.9}, Driver::pen());
    d.onMain([&] { probe::window(*document)->activateWindow(); });
    d.waitUntil([&] { return probe::window(*document)->isActiveWindow(); });
    typeKeys(d, "ctrl+w");
    QWidget* question = waitForModal(d);
    if (d.check(qobject_cast<QMessageBox*>(question) != nullptr, "Ctrl+W asks to save")) {
        d.screenshot("question-over-colors");
        checkAnswerable(d, question, "the question");
        clickInModal(d, "Cancel");
        d.waitUntil([] { return Driver::activeModal() == nullptr; });
    }
}

// The popup menu that opens once the keys are typed: its title; empty when none.
std::string menuOpenedBy(Driver& d, const std::string& keys) {
    typeKeys(d, keys);
    QString title;
    d.waitUntil(
        [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            title = menu != nullptr ? menu->title().remove('&') : QString();
            return menu != nullptr;
        },
        5);
    typeKeys(d, "Escape");
    d.waitUntil([] { return QApplication::activePopupWidget() == nullptr; }, 5);
    return title.toStdString();
}

void checkKeyboard(Driver& d, const std::shared_ptr<Document>& document) {
    d.step("keyboard");
    d.check(menuOpenedBy(d, "F10") == "Velmora", "F10 opens the first menu");
    d.check(menuOpenedBy(d, "alt") == "Velmora", "Alt alone opens the first menu");
    d.check(menuOpenedBy(d, "alt+f") == "File", "Alt+F opens File");
    d.check(menuOpenedBy(d, "alt+e") == "Edit", "Alt+E opens Edit");
    d.check(d.onMain([&] { return probe::window(*document)->isActiveWindow(); }),
            "the document window has the keys again");

    // Return presses "Convert" in the panel an opened image asks with.
    const auto image = d.work() / "Keys.png";
    QImage(48, 32, QImage::Format_RGB32).save(QString::fromStdString(image.string()));
    chooseMenu(d, "File", "Open…");
    auto* dialog = qobject_cast<QFileDialog*>(waitForModal(d));
    if (!d.check(dialog != nullptr, "the open panel opens")) {
        return;
    }
    typeInto(d, d.onMain([&] { return dialog->findChild<QLineEdit*>("fileNameEdit"); }),
             QString::fromStdString(image.string()));
    QWidget* conversion = nullptr;
    d.waitUntil([&] {
        conversion = probe::panel("Document Format Conversion");
        return conversion != nullptr && conversion->isActiveWindow();
    });
    if (!d.check(conversion != nullptr, "the conversion panel asks, with the keys")) {
        return;
    }
    typeKeys(d, "Return");
    // Converted, it is a document of its own, named after the image.
    std::shared_ptr<Document> opened;
    d.waitUntil([&] {
        for (const auto& shown : probe::documents()) {
            if (shown->displayName() == "Keys" && probe::window(*shown) != nullptr) {
                opened = shown;
            }
        }
        return opened != nullptr;
    });
    d.check(opened && d.onMain([&] {
        return opened->fileType() == "com.tovik.velmora-image" && !opened->fileURL();
    }),
            "Return pressed Convert");
    // A panel left asking would hold the rest of the phase in its modal run.
    d.onMain([] {
        QWidget* asking = probe::panel("Document Format Conversion");
        if (auto* convert = asking ? Driver::find<QAbstractButton>("Convert", asking) : nullptr) {
            Driver::click(convert);
        }
    });
    if (opened) {
        d.closeOnMain(opened);
    }
}

void checkFullScreen(Driver& d, const std::shared_ptr<Document>& document) {
    d.step("full-screen");
    QWidget* window = d.onMain([&] { return probe::window(*document); });
    // The window manager's full screen, as its own command asks for it.
    d.onMain([&] { window->setWindowState(window->windowState() | Qt::WindowFullScreen); });
    d.check(d.waitUntil([&] {
        return window->isFullScreen() && window->frameGeometry() == window->screen()->geometry();
    }),
            "the document window fills the screen");
    QWidget* layers = d.onMain([] { return probe::panel("Layers"); });
    clickMenu(d, window, "Window", "Layers");
    d.check(layers != nullptr &&
                reachable(d, layers, d.onMain([&] { return layers->rect().center(); })),
            "Window > Layers brings the panel over the full-screen window");
    const std::string mark = d.onMain([&] {
        const auto windows = NSApplication::shared().windowsMenu();
        windows->menuNeedsUpdate(*windows);
        std::string marked;
        for (const auto& item : windows->items()) {
            marked += item->state() == NSControlStateValueOn ? item->title() : "";
        }
        return marked;
    });
    d.check(mark == d.onMain([&] { return NSWindow::windowOf(window)->title(); }),
            "the Window menu marks the document: " + mark);
    d.onMain([] { NSColorPanel::sharedColorPanel().close(); });
    clickMenu(d, window, "Window", "Colors", "window-menu-full-screen");
    QWidget* colors = nullptr;
    d.check(d.waitUntil([&] { return (colors = colorPanel()) != nullptr; }) &&
                reachable(d, colors, d.onMain([&] { return colors->rect().center(); })),
            "Window > Colors brings the colour panel over it");
    d.screenshot("panels-over-full-screen");
    d.onMain([&] { window->setWindowState(window->windowState() & ~Qt::WindowFullScreen); });
    d.waitUntil([&] { return !window->isFullScreen(); });
}

void checkPreferences(Driver& d) {
    d.step("preferences");
    chooseMenu(d, "Velmora", "Preferences…");
    QWidget* preferences = nullptr;
    d.check(d.waitUntil([&] { return (preferences = probe::panel("Preferences")) != nullptr; }),
            "Preferences shows");
    auto document = newDocument(d, 320, 240);
    d.check(document &&
                reachable(d, preferences, d.onMain([&] { return preferences->rect().center(); })),
            "a new document leaves Preferences in front");
    d.onMain([&] { preferences->activateWindow(); });
    d.waitUntil([&] { return preferences->isActiveWindow(); });
    typeKeys(d, "Escape");
    d.check(d.waitUntil([&] { return !preferences->isVisible(); }), "Escape closes Preferences");
    if (document) {
        d.closeOnMain(document);
    }
}

void checkReactivation(Driver& d, const std::shared_ptr<Document>& document) {
    d.step("reactivation");
    QWidget* window = d.onMain([&] { return probe::window(*document); });
    const auto zoomed = [&] { return window->isMaximized() && fillsItsScreen(window); };
    d.check(d.waitUntil(zoomed), "the document window is maximised");
    // Its sizes as the X server gives them to a connection of the test's own:
    // Qt merges a burst of them into the last.
    const auto [id, least] =
        d.onMain([&] { return std::pair(xcb_window_t(window->winId()), window->size() * 0.95); });
    xcb_connection_t* sizes = xcb_connect(nullptr, nullptr);
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(sizes, id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(sizes);
    clickMenu(d, window, "Window", "Minimize");
    d.check(d.waitUntil([&] { return window->isMinimized(); }), "the document window minimises");
    const std::string program =
        d.onMain([] { return QCoreApplication::applicationFilePath().toStdString(); });
    int code = -1;
    Driver::run("env", {"-u", "ACCEPTANCE_PHASE", program}, &code);
    d.check(code == 0, "a launch without a file hands over to this one and ends");
    d.check(d.waitUntil([&] { return window->isVisible() && !window->isMinimized(); }),
            "the document window is no longer minimised");
    d.check(d.waitUntil(zoomed), "and is maximised, as it was");
    bool smaller = false;
    std::free(xcb_get_input_focus_reply(sizes, xcb_get_input_focus(sizes), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(sizes)) {
        const auto* size = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        smaller = smaller || ((event->response_type & ~0x80) == XCB_CONFIGURE_NOTIFY &&
                              (size->width < least.width() || size->height < least.height()));
        std::free(event);
    }
    xcb_disconnect(sizes);
    d.check(!smaller, "never unzoomed on the way");
    // Low in the window, where no panel floats.
    d.check(reachable(d, window,
                      d.onMain([&] { return QPoint(window->width() / 2, window->height() - 30); })),
            "and is in front");
    // Double clicks on the title bar: the window manager's own unzoom, then zoom.
    const std::vector<std::string> doubleClick = d.onMain([&] {
        const QRect frame = window->frameGeometry();
        return std::vector<std::string>{
            "mousemove",
            std::to_string(frame.center().x()),
            std::to_string((frame.top() + window->geometry().top()) / 2),
            "click",
            "--repeat",
            "2",
            "--delay",
            "80",
            "1"};
    });
    Driver::run("xdotool", doubleClick);
    d.check(d.waitUntil([&] {
        return !window->isMaximized() &&
               window->screen()->availableGeometry().contains(window->frameGeometry());
    }),
            "unzoomed, it lies whole on its screen");
    Driver::run("xdotool", doubleClick);
    d.waitUntil(zoomed);
}

} // namespace

void windowsTrapsPhase(Driver& d) {
    d.step("traps");
    const auto behind = newDocument(d, 400, 300);
    if (!d.check(behind != nullptr, "a document to work on")) {
        quit(d);
        return;
    }
    checkQuestionsOverPanels(d, behind);
    checkKeyboard(d, behind);
    checkFullScreen(d, behind);
    checkPreferences(d);
    checkReactivation(d, behind);

    d.step("quit-question");
    const auto front = newDocument(d, 200, 150);
    d.check(d.onMain([&] { return behind->isDocumentEdited() && !front->isDocumentEdited(); }),
            "the edited document is behind an unedited one");
    typeKeys(d, "ctrl+q");
    QWidget* question = waitForModal(d);
    if (!d.check(question != nullptr, "Ctrl+Q asks about the edited document")) {
        quit(d);
        return;
    }
    QWidget* window = d.onMain([&] { return probe::window(*behind); });
    d.check(d.waitUntil([&] {
        const auto main = NSWindow::mainWindow();
        return main && main->widget() == window;
    }),
            "its window comes forward");
    d.check(shownAt(d, window, d.onMain([&] { return QPoint(8, window->height() - 8); })),
            "in front of the other document");
    d.screenshot("quit-question");
    // The program then ends: nothing is asked of it after this.
    clickInModal(d, "Don't Save");
}

} // namespace velmora::acceptance
