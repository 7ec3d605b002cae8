// The application's windows, their order on screen, the key and main window,
// and the observers told of every window's changes.
#include "desktop/windows/WindowRegistry.hpp"

#include "desktop/base/NotificationCenter.hpp"

#include <algorithm>

namespace velmora {

// A function-local static, built on the first call; every window and every static NSWindow call
// below reads and writes this one registry.
WindowRegistry& WindowRegistry::shared() {
    static WindowRegistry instance;
    return instance;
}

// The predicate also matches entries whose window has expired, so each call prunes dead windows
// from the order as well as removing this one.
void WindowRegistry::removeFromOrder(const NSWindow* window) {
    ordered.erase(std::remove_if(ordered.begin(), ordered.end(),
                                 [window](const std::weak_ptr<NSWindow>& entry) {
                                     std::shared_ptr<NSWindow> held = entry.lock();
                                     return !held || held.get() == window;
                                 }),
                  ordered.end());
}

// Removing any earlier entry first keeps the window listed once, now at index 0, the front.
void WindowRegistry::moveToFront(const std::shared_ptr<NSWindow>& window) {
    WindowRegistry::shared().removeFromOrder(window.get());
    ordered.insert(ordered.begin(), window);
}

std::shared_ptr<NSWindow> NSWindow::keyWindow() {
    return WindowRegistry::shared().key.lock();
}

std::shared_ptr<NSWindow> NSWindow::mainWindow() {
    return WindowRegistry::shared().main.lock();
}

// Expired entries and hidden windows are skipped; the rest come front first, as kept in the order.
std::vector<std::shared_ptr<NSWindow>> NSWindow::orderedWindows() {
    std::vector<std::shared_ptr<NSWindow>> result;
    for (const std::weak_ptr<NSWindow>& entry : WindowRegistry::shared().ordered) {
        if (std::shared_ptr<NSWindow> window = entry.lock(); window && window->isVisible()) {
            result.push_back(window);
        }
    }
    return result;
}

// The registry holds raw pointers, so each is turned into an owning pointer, and one with no owner
// is left out.
std::vector<std::shared_ptr<NSWindow>> NSWindow::windows() {
    std::vector<std::shared_ptr<NSWindow>> result;
    for (NSWindow* window : WindowRegistry::shared().all) {
        // Not yet (or no longer) owned while it is made or goes.
        if (std::shared_ptr<NSWindow> shared = window->sharedAs<NSWindow>()) {
            result.push_back(std::move(shared));
        }
    }
    return result;
}

// Tokens start at 1 and only grow, so a removed token is never handed out again.
std::uint64_t NSWindow::addObserver(Observer observer) {
    const std::uint64_t token = WindowRegistry::shared().nextToken++;
    WindowRegistry::shared().observers.emplace(token, std::move(observer));
    return token;
}

void NSWindow::removeObserver(std::uint64_t token) {
    WindowRegistry::shared().observers.erase(token);
}

// Tokens are copied first so an observer may add or remove observers while being told. Each token
// is looked up again, so one removed by an earlier observer is skipped, and one added now is not
// called this time. The Observer is copied before the call, so erasing its own entry cannot
// destroy it mid-call.
void NSWindow::post(std::string_view name) {
    std::vector<std::uint64_t> tokens;
    for (const auto& [token, observer] : WindowRegistry::shared().observers) {
        tokens.push_back(token);
    }
    for (std::uint64_t token : tokens) {
        auto found = WindowRegistry::shared().observers.find(token);
        if (found != WindowRegistry::shared().observers.end()) {
            Observer observer = found->second;
            observer(*this, name);
        }
    }
    // After this window's observers, the same name goes out through the default center, with this
    // window as the object.
    NotificationCenter::defaultCenter().post(std::string(name), this);
}

} // namespace velmora
