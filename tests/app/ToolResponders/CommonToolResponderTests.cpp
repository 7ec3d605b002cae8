/*
 * Tests two input pieces: CommonToolResponder and EventObserver. The responder gets its undo
 * manager from a delegate, which it holds weakly. Swipes with negative deltaX undo, positive
 * deltaX redo, and zero does nothing. Scroll events go only to a handler that is currently
 * installed. EventObserver registers a local event monitor for as long as it lives. Its callback
 * sees matching Qt mouse presses without stopping them from reaching the widget, and destroying it
 * returns the monitor, as the shared monitor count shows.
 */
#include "Input/EventObserver.hpp"
#include "ToolResponders/CommonToolResponder.hpp"
#include "desktop/events/LocalEventMonitors.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

struct Delegate : CommonToolResponderDelegate {
    // Can be set to null mid-test to check what the responder does with no undo manager.
    std::shared_ptr<UndoManager> manager;
    std::shared_ptr<UndoManager> undoManager() override { return manager; }
};

struct Value : std::enable_shared_from_this<Value> {
    int value = 0;
    void set(UndoManager& manager, int v) {
        const int old = value;
        value = v;
        // shared_from_this needs the Value to be owned by a shared_ptr, as the tests' make_shared
        // gives; the undo closure calls set again, which registers the opposite step in turn.
        manager.registerUndo<Value>(shared_from_this(),
                                    [&manager, old](Value& self) { self.set(manager, old); });
    }
};

NSEvent swipe(CGFloat deltaX) {
    return NSEvent({.type = NSEventType::swipe, .deltaX = deltaX});
}

} // namespace

TEST(CommonToolResponderTest, SwipesUndoRightwardAndRedoLeftward) {
    auto delegate = std::make_shared<Delegate>();
    delegate->manager = std::make_shared<UndoManager>();
    // Grouping is done by hand below so that setting the value to 1 is exactly one undo step.
    delegate->manager->setGroupsByEvent(false);
    CommonToolResponder responder(delegate);
    const auto value = std::make_shared<Value>();
    auto& manager = *delegate->manager;
    manager.beginUndoGrouping();
    value->set(manager, 1);
    manager.endUndoGrouping();

    struct Step {
        CGFloat deltaX;
        int expected;
    };
    // Undoing with nothing left to undo is the undo manager's business.
    for (const Step s :
         {Step{0, 1}, Step{-1, 0}, Step{-1, 0}, Step{0, 0}, Step{1, 1}, Step{1, 1}}) {
        responder.swipe(swipe(s.deltaX));
        EXPECT_EQ(value->value, s.expected) << s.deltaX;
    }
    delegate->manager = nullptr;
    responder.swipe(swipe(-1)); // no undo manager: nothing
    EXPECT_EQ(value->value, 1);
}

TEST(CommonToolResponderTest, ScrollsGoToTheInstalledHandlerOnly) {
    auto delegate = std::make_shared<Delegate>();
    CommonToolResponder responder(delegate);
    const NSEvent scroll({.type = NSEventType::scrollWheel, .scrollingDeltaY = 3});
    // No handler is installed yet, so this event is dropped and never reaches the vector below.
    responder.scrollWheel(scroll, {1, 2}); // none installed: ignored
    std::vector<CGFloat> seen;
    responder.setScrollHandler([&](const NSEvent& e) { seen.push_back(e.scrollingDeltaY()); });
    responder.scrollWheel(scroll, {1, 2});
    // An empty function uninstalls the handler, so the third scroll is dropped too.
    responder.setScrollHandler({});
    responder.scrollWheel(scroll, {1, 2});
    EXPECT_EQ(seen, std::vector<CGFloat>{3});
    EXPECT_EQ(responder.cursor(), NSCursor::arrowCursor());
    EXPECT_EQ(responder.commonToolDelegate(), delegate);
    delegate = nullptr;
    // Dropping the test's only strong reference ends the delegate's life, so a weak hold leaves
    // the responder returning null.
    EXPECT_EQ(responder.commonToolDelegate(), nullptr) << "the delegate is held weakly";
}

TEST(EventObserverTest, ObservesWhileItLivesAndPassesEventsOn) {
    QWidget widget;
    // Counted before any observer exists so the later checks measure only this test's monitors.
    const size_t before = LocalEventMonitors::shared()->count();
    int calls = 0;
    auto observer = std::make_unique<EventObserver>(NSEventMask::leftMouseDown,
                                                    [&](const NSEvent&) { ++calls; });
    ASSERT_TRUE(observer->monitor());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    EXPECT_EQ(calls, 1);
    // A plain QWidget ignores the press, so it staying unaccepted shows the observer did not
    // consume it.
    EXPECT_FALSE(press.isAccepted()) << "the widget still got the press and ignored it";
    observer = nullptr;
    press.setTimestamp(1);
    QApplication::sendEvent(&widget, &press);
    // The observer is gone, so the same press is no longer counted.
    EXPECT_EQ(calls, 1);

    // One that matches nothing still holds its monitor and gives it back.
    observer = std::make_unique<EventObserver>(NSEventMask::none, [](const NSEvent&) {});
    EXPECT_TRUE(observer->monitor());
    EXPECT_EQ(LocalEventMonitors::shared()->count(), before + 1);
    observer = nullptr;
    // Destroying the observer returns the shared count to what it was before, so no monitor is
    // left behind.
    EXPECT_EQ(LocalEventMonitors::shared()->count(), before);
}
