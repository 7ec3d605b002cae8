/*
 * Tests a document's undo locks. While any lock is held, the public undo manager reads as null, a
 * manager set during that time stays hidden until the last lock ends, and autosaves are held back.
 * The base NSDocument accessor still returns the real manager for the lock holder. Each lock keeps
 * its document alive.
 */
#include "Document/ManagedDocument.hpp"
#include "desktop/undo/UndoManager.hpp"

#include <gtest/gtest.h>
#include <memory>

using namespace velmora;

// Two locks overlap, and releasing one of them still keeps the manager hidden, because the count
// only reaches zero when the second lock ends.
TEST(ManagedDocument, UndoManagerIsHiddenUntilTheLastOfOverlappingLocksEnds) {
    const auto document = std::make_shared<ManagedDocument>();
    const auto manager = document->undoManager();
    ASSERT_TRUE(manager);
    auto stroke = document->makeUndoLock();
    auto drag = document->makeUndoLock();
    EXPECT_EQ(document->undoLockCount(), 2);
    stroke.reset();
    EXPECT_EQ(document->undoManager(), nullptr);
    EXPECT_EQ(document->NSDocument::undoManager(), manager) << "the lock holder's way in";
    drag.reset();
    EXPECT_EQ(document->undoLockCount(), 0);
    EXPECT_EQ(document->undoManager(), manager);
}

// A manager set while a lock is held is stored at once, but the public accessor shows it only
// after the unlock.
TEST(ManagedDocument, AManagerSetWhileLockedShowsWhenTheLockEnds) {
    const auto document = std::make_shared<ManagedDocument>();
    auto lock = document->makeUndoLock();
    const auto replacement = std::make_shared<UndoManager>();
    document->setUndoManager(replacement);
    EXPECT_EQ(document->undoManager(), nullptr);
    EXPECT_EQ(document->NSDocument::undoManager(), replacement);
    lock.reset();
    EXPECT_EQ(document->undoManager(), replacement);
}

// A lock holds a strong reference to its document, so the document outlives every other owner
// until the lock is released.
TEST(ManagedDocument, ALockKeepsItsDocumentAlive) {
    auto document = std::make_shared<ManagedDocument>();
    const std::weak_ptr<ManagedDocument> weak = document;
    // The lock is made through the UndoLockable interface, so the test covers locks taken by
    // holders that only know that interface.
    std::shared_ptr<UndoLock> lock = static_cast<UndoLockable&>(*document).makeUndoLock();
    document.reset();
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(weak.lock()->undoLockCount(), 1);
    lock.reset();
    EXPECT_TRUE(weak.expired());
}

// As long as one lock remains, autosave may not start. It is allowed again only when the count is
// zero.
TEST(ManagedDocument, AutosavesWaitWhileAnyLockIsHeld) {
    const auto document = std::make_shared<ManagedDocument>();
    EXPECT_TRUE(document->autosaveMayStartNow());
    auto stroke = document->makeUndoLock();
    auto drag = document->makeUndoLock();
    stroke.reset();
    EXPECT_FALSE(document->autosaveMayStartNow());
    drag.reset();
    EXPECT_TRUE(document->autosaveMayStartNow());
}
