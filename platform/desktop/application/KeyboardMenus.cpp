#include "desktop/application/KeyboardMenus.hpp"

#include "desktop/application/NSApplication.hpp"
#include "desktop/windows/NSWindow.hpp"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QWindow>

namespace velmora {

void KeyboardMenus::install() {
    static QPointer<KeyboardMenus> installed;
    if (installed.isNull()) {
        installed = new KeyboardMenus;
    }
}

KeyboardMenus::KeyboardMenus() : QObject(qApp) {
    qApp->installEventFilter(this);
}

bool KeyboardMenus::openFirstMenu() {
    // A question being asked keeps the menus shut, as it keeps their commands.
    if (QApplication::activeModalWidget() != nullptr) {
        return false;
    }
    std::shared_ptr<NSWindow> window = NSWindow::keyWindow();
    if (!window || !NSApplication::shared().showsMainMenu(*window)) {
        window = NSWindow::mainWindow();
    }
    auto* bar = window && window->widget() ? qobject_cast<QMenuBar*>(window->widget()->menuWidget())
                                           : nullptr;
    if (bar == nullptr || !bar->isVisible()) {
        return false;
    }
    for (QAction* menu : bar->actions()) {
        if (menu->isVisible() && menu->isEnabled()) {
            bar->setActiveAction(menu);
            return true;
        }
    }
    return false;
}

bool KeyboardMenus::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool isPointer = type == QEvent::MouseButtonPress || type == QEvent::Wheel ||
                           type == QEvent::TabletPress || type == QEvent::NativeGesture;
    const bool isKey =
        type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
    const auto* key = isKey ? static_cast<const QKeyEvent*>(event) : nullptr;
    const bool alt = key != nullptr && key->key() == Qt::Key_Alt &&
                     (key->modifiers() & ~Qt::AltModifier) == Qt::NoModifier;
    // A key with Alt held may be a shortcut, which takes its press unseen.
    if (type == QEvent::ShortcutOverride && !alt) {
        altAlone_ = false;
    }
    // Each input event reaches its window before the widgets in it: seen there.
    if ((!isKey && !isPointer) || qobject_cast<QWindow*>(watched) == nullptr) {
        return false;
    }
    switch (type) {
    case QEvent::KeyPress:
        if (key->isAutoRepeat()) {
            return false;
        }
        altAlone_ = alt;
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier &&
            QApplication::activePopupWidget() == nullptr) {
            return openFirstMenu();
        }
        return false;
    case QEvent::KeyRelease:
        if (alt && altAlone_ && !key->isAutoRepeat() &&
            QApplication::activePopupWidget() == nullptr) {
            openFirstMenu();
        }
        if (!key->isAutoRepeat()) {
            altAlone_ = false;
        }
        return false;
    case QEvent::ShortcutOverride:
        return false;
    default:
        // Alt held for a click, a scroll (Alt+scroll zooms) or a stroke is no tap.
        altAlone_ = false;
        return false;
    }
}

} // namespace velmora
