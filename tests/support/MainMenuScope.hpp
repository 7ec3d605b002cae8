#pragma once

#include "desktop/application/NSApplication.hpp"
#include "desktop/menus/NSMenu.hpp"

#include <memory>

namespace velmora::test {

// The application's main menu while it lives, and the one before it again
// however the test ends: a menu left behind answers every later test's keys.
class MainMenuScope {
public:
    explicit MainMenuScope(std::shared_ptr<NSMenu> menu)
        : previous_(NSApplication::shared().mainMenu()) {
        NSApplication::shared().setMainMenu(std::move(menu));
    }
    ~MainMenuScope() { NSApplication::shared().setMainMenu(previous_); }
    MainMenuScope(const MainMenuScope&) = delete;
    MainMenuScope& operator=(const MainMenuScope&) = delete;

private:
    std::shared_ptr<NSMenu> previous_;
};

} // namespace velmora::test
