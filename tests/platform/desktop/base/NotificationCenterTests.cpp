/*
 * Checks the notification center and observable properties. Observers are matched by name and
 * sender, and an empty name or a null sender matches any. Delivery stops once the token is removed
 * or released. Observers bound to the main queue run inline for posts from main and are queued for
 * posts from another thread. Property observers run after the setter has stored the value, until
 * they are invalidated.
 */
#include "desktop/base/NotificationCenter.hpp"
#include "desktop/base/ObservableProperty.hpp"
#include "foundation/MainQueue.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;

TEST(NotificationCenter, ObserversMatchByNameAndSenderUntilRemovedOrReleased) {
    NotificationCenter center;
    int window = 0;
    int other = 0;
    std::vector<std::string> log;
    auto byName =
        center.addObserver("NSWindowDidBecomeKeyNotification", &window, std::nullopt,
                           [&](const Notification& n) { log.push_back("key " + n.name); });
    auto any = center.addObserver("", nullptr, std::nullopt,
                                  [&](const Notification& n) { log.push_back("any " + n.name); });
    center.post("NSWindowDidBecomeKeyNotification", &window);
    center.post("NSWindowDidBecomeKeyNotification", &other);
    center.removeObserver(byName);
    center.post("NSWindowDidBecomeKeyNotification", &window);
    // Releasing the token also unregisters the observer, so the final post reaches nobody.
    any.reset();
    center.post("mainWindowChangedNotification");
    // Trace of the posts. The first post for &window reaches both observers, in the order they
    // were added. The post for &other reaches only the catch-all. After removeObserver only the
    // catch-all remains. After the reset nothing is logged.
    EXPECT_EQ(log, (std::vector<std::string>{"key NSWindowDidBecomeKeyNotification",
                                             "any NSWindowDidBecomeKeyNotification",
                                             "any NSWindowDidBecomeKeyNotification",
                                             "any NSWindowDidBecomeKeyNotification"}));
}

TEST(NotificationCenter, MainQueueObserversRunAtOnceOnMainAndLaterFromAWorker) {
    NotificationCenter center;
    std::vector<std::string> log;
    auto token =
        center.addObserver("changed", nullptr, DispatchQueue::main(), [&](const Notification& n) {
            log.push_back(std::any_cast<std::string>(n.userInfo.at("from")));
        });
    center.post("changed", nullptr, {{"from", std::string("main")}});
    EXPECT_EQ(log, std::vector<std::string>{"main"});
    // Posted from a worker, the observer is queued on the main queue rather than run on the
    // worker, so the log still has one entry.
    std::thread([&] { center.post("changed", nullptr, {{"from", std::string("worker")}}); }).join();
    EXPECT_EQ(log.size(), 1u);
    MainQueue::runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"main", "worker"}));

    // Removed before the main queue got to it: not delivered.
    std::thread([&] { center.post("changed", nullptr, {{"from", std::string("late")}}); }).join();
    // A delivery already queued is dropped once its observer is removed before the main queue
    // drains.
    center.removeObserver(token);
    MainQueue::runUntilIdle();
    EXPECT_EQ(log.size(), 2u);
}

TEST(ObservableProperty, InitialAndNewValuesAfterTheSetterUntilInvalidated) {
    ObservableProperty<int> frontDocument(1);
    std::vector<std::string> log;
    // With the initial option the observer runs once inside observe(), with newValue 1. get()
    // already equals newValue each time, which shows notification follows the store.
    auto initial = frontDocument.observe(
        NSKeyValueObservingOptions::initial | NSKeyValueObservingOptions::newValue,
        [&](const auto& change) {
            log.push_back("new " + std::to_string(change.newValue.value()) + " stored " +
                          std::to_string(frontDocument.get()));
        });
    auto old = frontDocument.observe(NSKeyValueObservingOptions::oldValue, [&](const auto& change) {
        // An observer that asked only for the old value gets no new value.
        EXPECT_FALSE(change.newValue);
        log.push_back("old " + std::to_string(*change.oldValue));
    });
    frontDocument.set(2);
    frontDocument.set(2); // equal values notify too
    initial.invalidate();
    frontDocument.set(3);
    // Trace of the log. The first set(2) logs "new 2" and "old 1". The repeated set(2) logs "new
    // 2" and "old 2". After invalidate, set(3) reaches only the old-value observer, which logs
    // "old 2".
    EXPECT_EQ(log, (std::vector<std::string>{"new 1 stored 1", "new 2 stored 2", "old 1",
                                             "new 2 stored 2", "old 2", "old 2"}));
}
