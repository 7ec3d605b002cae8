/*
 * Tests for an undo manager whose registrations made during one turn of the Qt event loop fall
 * into one entry that closes when the turn ends, with explicit begin/end grouping nesting inside
 * that turn's implicit group. A shared Counter is the target: each change registers its inverse,
 * so undo and redo replay through the same add method, and each replay registers the opposite
 * entry. endTurn drives the loop so the implicit group closes. The cases cover naming, the redo
 * stack, empty groups, expired or removed targets, the level limit and the notifications posted.
 */
#include "desktop/base/NotificationCenter.hpp"
#include "desktop/undo/UndoManager.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Handling the pending events ends the current turn, which closes the group the first registration
// opened: groupingLevel goes from 1 to 0 across this call.
void endTurn() {
    QCoreApplication::processEvents();
}

// A value whose every change registers its inverse, as model controllers do;
// it names the entry only outside undo and redo.
struct Counter : std::enable_shared_from_this<Counter> {
    int value = 0;
    // Undoing an add of 10 calls add with -10, which registers +10 again; made while undoing, that
    // registration becomes the redo entry.
    void add(UndoManager& manager, int delta, const std::string& name = "Add") {
        value += delta;
        // The manager is captured by reference, so it must outlive every pending entry;
        // shared_from_this requires the Counter to be owned by a shared_ptr, as each test's
        // make_shared ensures.
        manager.registerUndo<Counter>(shared_from_this(), [&manager, delta, name](Counter& c) {
            c.add(manager, -delta, name);
        });
        // Naming only outside undo and redo leaves a redo entry with the name of the entry that
        // was undone.
        if (!manager.isUndoing() && !manager.isRedoing()) {
            manager.setActionName(name);
        }
    }
};

} // namespace

// Adds of 1 and 10 in one turn form one entry and 100 in the next turn another: undo takes 111 to
// 11, then to 0, and redo restores the whole first entry to 11.
TEST(UndoManager, RegistrationsOfOneTurnAreOneEntry) {
    UndoManager manager;
    const auto counter = std::make_shared<Counter>();
    counter->add(manager, 1);
    counter->add(manager, 10);
    EXPECT_EQ(manager.groupingLevel(), 1);
    endTurn();
    EXPECT_EQ(manager.groupingLevel(), 0);
    counter->add(manager, 100);
    endTurn();

    manager.undo();
    EXPECT_EQ(counter->value, 11);
    manager.undo();
    EXPECT_EQ(counter->value, 0);
    EXPECT_FALSE(manager.canUndo());
    manager.redo();
    EXPECT_EQ(counter->value, 11);
}

// An explicit group opened before any registration sits inside the turn's implicit group, so the
// level reads 2 and survives each endTurn; the steps 1 + 2 + 3 then undo together back to 0.
TEST(UndoManager, AGroupSpanningADragIsOneEntryAcrossTurns) {
    UndoManager manager;
    const auto counter = std::make_shared<Counter>();
    manager.beginUndoGrouping();
    EXPECT_EQ(manager.groupingLevel(), 2);
    for (int step = 1; step <= 3; ++step) {
        counter->add(manager, step, "Layer Opacity Change");
        endTurn();
        EXPECT_EQ(manager.groupingLevel(), 2);
        EXPECT_FALSE(manager.canUndo()) << "undo would tear the drag's group apart";
    }
    manager.endUndoGrouping();
    EXPECT_EQ(manager.groupingLevel(), 1);
    // Closing the explicit group leaves level 1; only the end of the turn closes the outer group.
    endTurn();
    EXPECT_EQ(manager.groupingLevel(), 0);
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo Layer Opacity Change");
    manager.undo();
    EXPECT_EQ(counter->value, 0);
    EXPECT_FALSE(manager.canUndo());
}

// Undo in the same turn as the registration first closes the still-open implicit group, then
// undoes it, so the value returns to 0 and the entry moves to the redo stack.
TEST(UndoManager, UndoClosesTheOpenGroupFirst) {
    UndoManager manager;
    const auto counter = std::make_shared<Counter>();
    counter->add(manager, 5);
    EXPECT_TRUE(manager.canUndo());
    manager.undo();
    EXPECT_EQ(counter->value, 0);
    EXPECT_EQ(manager.groupingLevel(), 0);
    EXPECT_TRUE(manager.canRedo());
}

// A nested QEventLoop run from an event handler does not end that handler's turn: the level stays
// 1 inside the modal loop and after it, so the adds of 1 and 2 undo as one entry.
TEST(UndoManager, TheGroupOfAnEventStaysOpenWhileANestedLoopRuns) {
    UndoManager manager;
    const auto counter = std::make_shared<Counter>();
    int levelInside = -1;
    int levelAfter = -1;
    QEventLoop outer;
    QTimer::singleShot(0, &outer, [&] {
        counter->add(manager, 1);
        QEventLoop modal;
        QTimer::singleShot(5, &modal, [&] {
            levelInside = manager.groupingLevel();
            modal.quit();
        });
        modal.exec();
        counter->add(manager, 2);
        levelAfter = manager.groupingLevel();
        // Quitting the outer loop from a later timer gives the handler's turn an end, so the level
        // is 0 once exec returns.
        QTimer::singleShot(20, &outer, &QEventLoop::quit);
    });
    outer.exec();
    EXPECT_EQ(levelInside, 1);
    EXPECT_EQ(levelAfter, 1);
    EXPECT_EQ(manager.groupingLevel(), 0);
    manager.undo();
    EXPECT_EQ(counter->value, 0) << "both registrations belong to the one event";
}

// Without a rename the redo title follows the undone entry's name, "Stroke"; with one, an entry
// run during undo registers again and sets "Add Layer", which becomes the redo title.
TEST(UndoManager, RedoEntriesAreNamedLikeTheUndoneOneUnlessRenamed) {
    struct Case {
        const char* renameWhileUndoing;
        const char* redoTitle;
    };
    for (const Case& c : {Case{nullptr, "Redo Stroke"}, Case{"Add Layer", "Redo Add Layer"}}) {
        UndoManager manager;
        const auto counter = std::make_shared<Counter>();
        counter->add(manager, 1, "Stroke");
        if (c.renameWhileUndoing != nullptr) {
            // This entry runs while undoing; its inner registration adds to the redo group, and
            // its setActionName, made while undoing, renames that redo entry.
            manager.registerUndo<Counter>(counter, [&manager, &c](Counter&) {
                manager.registerUndo<Counter>(std::make_shared<Counter>(), [](Counter&) {});
                manager.setActionName(c.renameWhileUndoing);
            });
        }
        endTurn();
        manager.undo();
        EXPECT_EQ(counter->value, 0);
        EXPECT_EQ(manager.redoMenuItemTitle(), c.redoTitle);
        EXPECT_FALSE(manager.canUndo());
        manager.redo();
        EXPECT_EQ(counter->value, 1);
        // While redoing, registrations make the undo entry, under the redo's name.
        EXPECT_EQ(manager.undoMenuItemTitle(), std::string("Undo") + (c.redoTitle + 4));
    }
}

// Entries 1, 2 and 4 sum to 7; two undos leave 1, redo brings 3 and leaves the 4-entry redoable,
// the add of 8 clears the redo stack at once without waiting for the turn's end, and undo then
// takes 11 back to 3.
TEST(UndoManager, RedoKeepsLaterRedoEntriesAndANewEditClearsThem) {
    UndoManager manager;
    const auto counter = std::make_shared<Counter>();
    for (int delta : {1, 2, 4}) {
        counter->add(manager, delta);
        endTurn();
    }
    manager.undo();
    manager.undo();
    EXPECT_EQ(counter->value, 1);
    manager.redo();
    EXPECT_EQ(counter->value, 3);
    EXPECT_TRUE(manager.canRedo()) << "redoing must not clear the rest of the redo stack";
    counter->add(manager, 8);
    EXPECT_FALSE(manager.canRedo());
    endTurn();
    manager.undo();
    EXPECT_EQ(counter->value, 3);
}

// Nested begin/end pairs with no registration in them leave no entry, so "Stroke" stays on top and
// one undo empties the stack.
TEST(UndoManager, EmptyGroupsLeaveNothing) {
    UndoManager manager;
    const auto counter = std::make_shared<Counter>();
    counter->add(manager, 1, "Stroke");
    endTurn();
    manager.beginUndoGrouping();
    manager.beginUndoGrouping();
    manager.endUndoGrouping();
    manager.endUndoGrouping();
    endTurn();
    EXPECT_EQ(manager.undoActionName(), "Stroke");
    manager.undo();
    EXPECT_EQ(counter->value, 0);
    EXPECT_FALSE(manager.canUndo());
}

// kept and gone register together in the first turn, and gone alone in the second; with gone
// released, the second entry does nothing and the first restores only kept.
TEST(UndoManager, EntriesOfAGoneTargetDoNothing) {
    UndoManager manager;
    auto kept = std::make_shared<Counter>();
    auto gone = std::make_shared<Counter>();
    kept->add(manager, 1);
    gone->add(manager, 1);
    endTurn();
    gone->add(manager, 5);
    endTurn();
    gone.reset();
    manager.undo(); // only the gone target's entry: nothing happens, nothing crashes
    EXPECT_EQ(kept->value, 1);
    manager.undo();
    EXPECT_EQ(kept->value, 0);
}

// Entries are A (a+1), Both (a+2, b+2) and B (b+3); removing b's actions drops B, now empty, and
// strips b's part from Both, so undoing Both takes a from 3 to 1 while b stays at 5.
TEST(UndoManager, RemovingATargetsActionsDropsEntriesLeftEmpty) {
    UndoManager manager;
    const auto a = std::make_shared<Counter>();
    const auto b = std::make_shared<Counter>();
    a->add(manager, 1, "A");
    endTurn();
    a->add(manager, 2, "Both");
    b->add(manager, 2, "Both");
    endTurn();
    b->add(manager, 3, "B");
    endTurn();
    manager.removeAllActions(b);
    EXPECT_EQ(manager.undoActionName(), "Both");
    manager.undo();
    EXPECT_EQ(a->value, 1);
    EXPECT_EQ(b->value, 5);
    manager.undo();
    EXPECT_EQ(a->value, 0);
    EXPECT_FALSE(manager.canUndo());
}

// With two levels the first entry (+1) is dropped when the third arrives; undoing 4 and 2 from 7
// leaves 1 with nothing left to undo.
TEST(UndoManager, LevelsOfUndoDropTheOldestEntries) {
    UndoManager manager;
    manager.setLevelsOfUndo(2);
    const auto counter = std::make_shared<Counter>();
    for (int delta : {1, 2, 4}) {
        counter->add(manager, delta);
        endTurn();
    }
    manager.undo();
    manager.undo();
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(counter->value, 1);
}

// The observer is bound to this manager as object and keeps only the three names itself; the empty
// group posts no close, so the order seen is the close at the add's turn end, then undo, then
// redo.
TEST(UndoManager, PostsCloseUndoAndRedoChangesWithItselfAsObject) {
    UndoManager manager;
    const auto counter = std::make_shared<Counter>();
    std::vector<std::string> seen;
    auto token = NotificationCenter::defaultCenter().addObserver(
        "", &manager, std::nullopt, [&](const Notification& n) {
            if (n.name == UndoManager::didCloseUndoGroupNotification ||
                n.name == UndoManager::didUndoChangeNotification ||
                n.name == UndoManager::didRedoChangeNotification) {
                seen.push_back(n.name);
            }
        });
    manager.beginUndoGrouping();
    manager.endUndoGrouping();
    endTurn(); // empty: no entry, no close notification
    counter->add(manager, 1);
    endTurn();
    manager.undo();
    manager.redo();
    EXPECT_EQ(seen, (std::vector<std::string>{UndoManager::didCloseUndoGroupNotification,
                                              UndoManager::didUndoChangeNotification,
                                              UndoManager::didRedoChangeNotification}));
}
