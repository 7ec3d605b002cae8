#pragma once

#include <QObject>

namespace velmora {

// The main menu from the keyboard, as Linux desktops reach menus: F10, or Alt
// pressed and let go alone, opens the first menu of the menu bar the key
// window shows (the main window's, when a panel has the keys). A menu title's
// own Alt+letter is the menu bar's. Main thread only.
class KeyboardMenus : public QObject {
public:
    // Watches every key of the application from now on; once.
    static void install();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyboardMenus();
    static bool openFirstMenu();

    // Alt is down and nothing else happened since it went down.
    bool altAlone_ = false;
};

} // namespace velmora
