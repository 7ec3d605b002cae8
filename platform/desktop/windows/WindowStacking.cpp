#include "desktop/windows/WindowStacking.hpp"

#include "desktop/windows/NSWindow.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>
#include <xcb/xcb.h>

namespace velmora {

namespace {

// Set on a window this raised for its answer, to be taken off when it goes.
constexpr const char* raisedForAnswer = "velmoraRaisedForAnswer";

xcb_connection_t* connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// The window a WINDOW property of `window` names; none when unset.
xcb_window_t windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t result = XCB_WINDOW_NONE;
    if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        std::memcpy(&result, xcb_get_property_value(reply), sizeof result);
    }
    std::free(reply);
    return result;
}

QWidget* widgetOf(const QWindow* handle) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() == handle) {
            return top;
        }
    }
    return nullptr;
}

bool acceptsKeys(const QWidget* window) {
    return window != nullptr && window->isVisible() &&
           !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

} // namespace

WindowStacking& WindowStacking::shared() {
    static QPointer<WindowStacking> instance;
    if (instance.isNull()) {
        instance = new WindowStacking;
    }
    return *instance;
}

WindowStacking::WindowStacking() : QObject(qApp) {
    qApp->installEventFilter(this);
    if (xcb_connection_t* c = connection()) {
        // Told whenever a window manager restacks or starts; Qt may not ask for it.
        stackingAtom_ = atom(c, "_NET_CLIENT_LIST_STACKING");
        checkAtom_ = atom(c, "_NET_SUPPORTING_WM_CHECK");
        const xcb_window_t root = rootWindow(c);
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
        const std::uint32_t mask = (attributes != nullptr ? attributes->your_event_mask : 0) |
                                   XCB_EVENT_MASK_PROPERTY_CHANGE;
        std::free(attributes);
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        qApp->installNativeEventFilter(this);
    }
}

bool WindowStacking::windowManagerRuns() {
    return connection() != nullptr && shared().managerRuns();
}

// Asked of the server only when a manager may have come or gone: each press
// asks, and a round trip to a server the system keeps waiting (while a save's
// threads hold every core) held a stroke's first dots back by tens of ms.
bool WindowStacking::managerRuns() {
    if (managerRuns_) {
        return *managerRuns_;
    }
    xcb_connection_t* c = connection();
    // A manager names a window of its own that names itself again; a stale
    // name left by one that ended leads nowhere.
    const auto names = [&](xcb_window_t window) {
        return windowProperty(c, window, checkAtom_) == window;
    };
    const xcb_window_t named = windowProperty(c, rootWindow(c), checkAtom_);
    bool runs = named != XCB_WINDOW_NONE && names(named);
    if (runs) {
        // Its end shows as that window's destruction; asked again once told
        // of it, so a manager that ends before this asks is not missed.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, named, XCB_CW_EVENT_MASK, &mask);
        runs = names(named);
    }
    checkWindow_ = runs ? named : xcb_window_t(XCB_WINDOW_NONE);
    managerRuns_ = runs;
    return runs;
}

int WindowStacking::level(const QWidget& window) {
    const Qt::WindowType type = window.windowType();
    if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen ||
        window.windowFlags().testFlag(Qt::X11BypassWindowManagerHint)) {
        return 3;
    }
    if (window.isModal()) {
        return 2;
    }
    return window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? 1 : 0;
}

QWidget* WindowStacking::fullScreenWindow() {
    for (const std::shared_ptr<NSWindow>& window : NSWindow::orderedWindows()) {
        if (window->canBecomeMainWindow() && window->widget()->isFullScreen()) {
            return window->widget();
        }
    }
    return nullptr;
}

void WindowStacking::floatOver(QWidget& window, QWidget* fullScreenWindow) {
    xcb_connection_t* c = connection();
    if (c == nullptr || window.windowHandle() == nullptr || !windowManagerRuns()) {
        return;
    }
    // A transient of the full-screen window shares its layer, above it. A
    // transient of the whole application (its leader) floats over all of
    // it, and comes to the front of its layer when raised: a window manager
    // raises the parent of a transient of one window instead, in the
    // parent's layer.
    const auto id = xcb_window_t(window.windowHandle()->winId());
    const xcb_window_t current = windowProperty(c, id, XCB_ATOM_WM_TRANSIENT_FOR);
    const QWindow* fullScreen = fullScreenWindow ? fullScreenWindow->windowHandle() : nullptr;
    xcb_window_t over = XCB_WINDOW_NONE;
    if (fullScreen != nullptr) {
        over = xcb_window_t(fullScreen->winId());
    } else if (current != XCB_WINDOW_NONE) {
        over = windowProperty(c, id, atom(c, "WM_CLIENT_LEADER"));
    }
    if (over == XCB_WINDOW_NONE || over == current) {
        return;
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                        32, 1, &over);
    xcb_flush(c);
}

bool WindowStacking::setMinimized(QWidget& window, bool minimized) {
    xcb_connection_t* c = connection();
    if (c == nullptr || window.windowHandle() == nullptr || !windowManagerRuns()) {
        return false;
    }
    const auto id = xcb_window_t(window.windowHandle()->winId());
    if (minimized) {
        // As the window system's conventions ask a client to iconify itself.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = atom(c, "WM_CHANGE_STATE");
        event.data.data32[0] = 3; // IconicState
        xcb_send_event(c, 0, rootWindow(c),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        xcb_map_window(c, id);
    }
    xcb_flush(c);
    return true;
}

bool WindowStacking::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide: {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->isWindow()) {
            event->type() == QEvent::Show ? shown(*widget) : hidden(*widget);
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::TabletPress:
        // Seen once, on its way to the window's widgets.
        if (auto* handle = qobject_cast<QWindow*>(watched)) {
            if (QWidget* window = widgetOf(handle)) {
                pressed(*window);
            }
        }
        break;
    default:
        break;
    }
    return false;
}

void WindowStacking::shown(QWidget& window) {
    QWindow* handle = window.windowHandle();
    if (handle != nullptr && level(window) == 2) {
        // Before the window is mapped, so the window manager takes it as it comes.
        if (!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            window.setProperty(raisedForAnswer, true);
            const Qt::WindowFlags flags = window.windowFlags() | Qt::WindowStaysOnTopHint;
            handle->setFlags(flags);
            window.overrideWindowFlags(flags);
        }
        // Qt names its transient parent as it maps it: named anew after that.
        QTimer::singleShot(0, &window, [&window] {
            if (window.isVisible()) {
                floatOver(window, fullScreenWindow());
            }
        });
    }
    orderChanged();
}

void WindowStacking::hidden(QWidget& window) {
    if (window.property(raisedForAnswer).toBool()) {
        window.setProperty(raisedForAnswer, QVariant());
        const Qt::WindowFlags flags = window.windowFlags() & ~Qt::WindowStaysOnTopHint;
        window.overrideWindowFlags(flags);
        if (QWindow* handle = window.windowHandle()) {
            handle->setFlags(flags);
        }
    }
    const QWindow* focus = QGuiApplication::focusWindow();
    const bool hadKeys = (focus != nullptr && focus == window.windowHandle()) ||
                         QApplication::activeWindow() == &window;
    if (hadKeys && level(window) < 3 && connection() != nullptr && !windowManagerRuns()) {
        giveKeysBackLater();
    }
}

void WindowStacking::pressed(QWidget& window) {
    if (level(window) == 3 || connection() == nullptr || windowManagerRuns()) {
        return;
    }
    // What a click-to-focus window manager does with a press.
    window.raise();
    if (acceptsKeys(&window) && !window.isActiveWindow()) {
        window.activateWindow();
    }
    orderChanged();
}

void WindowStacking::orderChanged() {
    if (restackQueued_ || connection() == nullptr) {
        return;
    }
    restackQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        restackQueued_ = false;
        restack();
    });
}

bool WindowStacking::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto type = static_cast<const xcb_generic_event_t*>(message)->response_type & ~0x80;
    if (type == XCB_PROPERTY_NOTIFY) {
        const auto* event = static_cast<const xcb_property_notify_event_t*>(message);
        if (event->atom == checkAtom_ && checkAtom_ != XCB_ATOM_NONE) {
            managerRuns_.reset();
        }
        if (event->atom == stackingAtom_ && stackingAtom_ != XCB_ATOM_NONE) {
            orderChanged();
        }
    } else if (type == XCB_DESTROY_NOTIFY && checkWindow_ != XCB_WINDOW_NONE &&
               static_cast<const xcb_destroy_notify_event_t*>(message)->window == checkWindow_) {
        managerRuns_.reset();
    }
    return false;
}

void WindowStacking::restack() {
    xcb_connection_t* c = connection();
    if (c == nullptr) {
        return;
    }
    std::map<xcb_window_t, QWidget*> ours;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowHandle() != nullptr) {
            // The platform window's own id: one that changed its stacking hint was made anew.
            ours.emplace(xcb_window_t(top->windowHandle()->winId()), top);
        }
    }
    // Bottom to top: as the window manager lists the windows whose frames it
    // stacks, or as the server stacks them.
    const bool managed = windowManagerRuns();
    std::vector<xcb_window_t> order;
    if (managed) {
        xcb_get_property_reply_t* list = xcb_get_property_reply(
            c, xcb_get_property(c, 0, rootWindow(c), stackingAtom_, XCB_ATOM_WINDOW, 0, 4096),
            nullptr);
        if (list != nullptr && list->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
            order.assign(ids, ids + xcb_get_property_value_length(list) / 4);
        }
        std::free(list);
    } else if (xcb_query_tree_reply_t* tree =
                   xcb_query_tree_reply(c, xcb_query_tree(c, rootWindow(c)), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        order.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    // A window manager keeps the panels over the documents (and a full-screen
    // window over both) itself; it may still raise a clicked panel over a
    // question.
    const int lowest = managed ? 1 : 0;
    std::vector<QWidget*> stack;
    for (const xcb_window_t id : order) {
        if (const auto found = ours.find(id);
            found != ours.end() && level(*found->second) >= lowest) {
            stack.push_back(found->second);
        }
    }
    const auto byLevel = [](const QWidget* a, const QWidget* b) { return level(*a) < level(*b); };
    if (std::ranges::is_sorted(stack, byLevel) || stack == lastRestacked_) {
        return;
    }
    // Once for an order: a manager that refuses the raise must not be asked forever.
    lastRestacked_ = stack;
    for (int raised = lowest + 1; raised <= 3; ++raised) {
        for (QWidget* window : stack) {
            if (level(*window) == raised) {
                window->raise();
            }
        }
    }
}

void WindowStacking::giveKeysBackLater() {
    if (keysQueued_) {
        return;
    }
    keysQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        keysQueued_ = false;
        giveKeysBack();
    });
}

void WindowStacking::giveKeysBack() {
    const QWindow* focus = QGuiApplication::focusWindow();
    if (focus != nullptr && focus->isVisible()) {
        return;
    }
    QWidget* target = QApplication::activeModalWidget();
    for (const auto& candidate : {NSWindow::keyWindow(), NSWindow::mainWindow()}) {
        if (target == nullptr && candidate && acceptsKeys(candidate->widget())) {
            target = candidate->widget();
        }
    }
    for (const auto& window : NSWindow::orderedWindows()) {
        if (target == nullptr && window->canBecomeMainWindow() && acceptsKeys(window->widget())) {
            target = window->widget();
        }
    }
    if (target != nullptr) {
        target->activateWindow();
    }
}

} // namespace velmora
