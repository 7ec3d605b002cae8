// The application's windows as the platform keeps them: every window alive,
// their order on screen, the key and main window, and the observers of all.
#pragma once

#include "desktop/windows/NSWindow.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

struct WindowRegistry {
    // On screen, front first.
    std::vector<std::weak_ptr<NSWindow>> ordered;
    std::weak_ptr<NSWindow> key;
    std::weak_ptr<NSWindow> main;
    std::map<std::uint64_t, NSWindow::Observer> observers;
    std::uint64_t nextToken = 1;
    std::map<std::string, std::weak_ptr<NSWindow>, std::less<>> autosaveNames;
    // Every window alive, in the order made.
    std::vector<NSWindow*> all;

    static WindowRegistry& shared();
    void removeFromOrder(const NSWindow* window);
    void moveToFront(const std::shared_ptr<NSWindow>& window);
};

} // namespace velmora
