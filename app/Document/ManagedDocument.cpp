// How a document counts its undo locks and hides its undo manager while any is held.
#include "Document/ManagedDocument.hpp"

#include "foundation/FatalError.hpp"

#include <limits>

namespace velmora {

// Any nonzero count hides the manager. The destructor never lets the count go below zero, so a
// nonzero count means at least one scope is still alive.
std::shared_ptr<UndoManager> ManagedDocument::undoManager() {
    if (undoLockCount_ != 0) {
        return nullptr;
    }
    return NSDocument::undoManager();
}

void ManagedDocument::setUndoManager(std::shared_ptr<UndoManager> undoManager) {
    NSDocument::setUndoManager(std::move(undoManager));
}

// The scope keeps its document alive through a shared pointer, so the document must already be
// owned by one. Without an owner `sharedAs` gives nothing, and the program stops rather than hand
// out a lock with no owner keeping its document alive.
std::shared_ptr<UndoLock> ManagedDocument::makeUndoLock() {
    auto self = sharedAs<ManagedDocument>();
    if (!self) {
        fatalError("An undo lock was asked of a document not owned by a shared pointer");
    }
    return std::make_shared<UndoLockedScope>(std::move(self));
}

ManagedDocument::UndoLockedScope::UndoLockedScope(std::shared_ptr<ManagedDocument> document)
    : document_(std::move(document)) {
    // The check comes before the increment, so the signed count never wraps.
    if (document_->undoLockCount_ == std::numeric_limits<std::intptr_t>::max()) {
        fatalError("Undo lock count overflow");
    }
    ++document_->undoLockCount_;
}

ManagedDocument::UndoLockedScope::~UndoLockedScope() {
    // The count is at least 1 while this scope exists, since only scopes change it.
    if (document_->undoLockCount_ <= 0) {
        fatalError("Undo lock released while the document holds none");
    }
    --document_->undoLockCount_;
}

} // namespace velmora
