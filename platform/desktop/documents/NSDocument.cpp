// A document: its state and names, reading, its undo manager and edited state,
// revert, the checks before its file is written over, window controllers,
// closing and the errors it presents.
#include "desktop/documents/NSDocument.hpp"

#include "desktop/base/NSPresentedError.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/documents/NSDocumentController.hpp"
#include "desktop/menus/NSMenuItem.hpp"
#include "desktop/undo/UndoManager.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/Timer.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace velmora {

namespace {

// Shared by every document in the process and counts from 1. A number is taken once and never
// reused.
int nextUntitledNumber() {
    static int next = 0;
    return ++next;
}

std::string fileName(const URL& url) {
    // Example: /a/b.txt gives "b".
    return url.filePath().stem().string();
}

// By its name, links followed, or as another name of one file.
bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code errorA, errorB, ignored;
    // weakly_canonical resolves links in the part of each path that exists. equivalent() compares
    // the device and inode, which also catches hard links; an error there counts as no match.
    const auto canonicalA = std::filesystem::weakly_canonical(a, errorA);
    const auto canonicalB = std::filesystem::weakly_canonical(b, errorB);
    return (!errorA && !errorB && canonicalA == canonicalB) ||
           std::filesystem::equivalent(a, b, ignored);
}

} // namespace

// Counts up while it lives so that autosaves hold back. Holding a shared pointer keeps the
// document alive until the count goes down again.
class NSDocument::AutosaveHold {
public:
    explicit AutosaveHold(NSDocument& document) : document_(document.sharedAs<NSDocument>()) {
        ++document_->autosaveHolds_;
    }
    ~AutosaveHold() { --document_->autosaveHolds_; }
    AutosaveHold(const AutosaveHold&) = delete;
    AutosaveHold& operator=(const AutosaveHold&) = delete;

private:
    std::shared_ptr<NSDocument> document_;
};

NSDocument::NSDocument() {
    // Menu saves do not wait for their writing.
    setAction("saveDocument:", [this](NSObject*) { saveDocument(SaveCompletion()); });
    setAction("saveDocumentAs:", [this](NSObject*) { saveDocumentAs(SaveCompletion()); });
    setAction("revertDocumentToSaved:", [this](NSObject*) { revertDocumentToSaved(); });
}

bool NSDocument::validateMenuItem(const NSMenuItem& item) {
    if (item.action() == "revertDocumentToSaved:") {
        return fileURL_.has_value() && isDocumentEdited();
    }
    return true;
}

NSDocument::~NSDocument() {
    if (autosaveTimer_) {
        autosaveTimer_->invalidate();
    }
}

std::string NSDocument::displayName() const {
    if (!displayName_.empty()) {
        return displayName_;
    }
    if (fileURL_) {
        return fileName(*fileURL_);
    }
    auto& self = const_cast<NSDocument&>(*this);
    // The number is taken on the first call that needs one and is cached through the const_cast.
    // Example: the first untitled document shows "Untitled" and the second "Untitled 2". Once
    // taken, it is kept even if a file is set and later cleared.
    if (self.untitledNumber_ == 0) {
        self.untitledNumber_ = nextUntitledNumber();
    }
    return untitledNumber_ == 1 ? "Untitled" : "Untitled " + std::to_string(untitledNumber_);
}

void NSDocument::setFileURL(std::optional<URL> url) {
    // Taken before the file is read, so a change made meanwhile shows later.
    fileStamp_ = url ? FileChangeStamp::of(url->filePath()) : std::nullopt;
    fileURL_ = std::move(url);
    synchronizeWindowTitles();
}

void NSDocument::setDisplayName(std::string name) {
    displayName_ = std::move(name);
    synchronizeWindowTitles();
}

void NSDocument::synchronizeWindowTitles() {
    for (const auto& controller : windowControllers_) {
        controller->setDocumentTitle(displayName(), isDocumentEdited());
    }
}

std::shared_ptr<UndoManager> NSDocument::undoManager() {
    if (!undoManager_) {
        // Observers are attached when the manager is made, so edits count from the start.
        undoManager_ = std::make_shared<UndoManager>();
        observeUndoManager();
    }
    return undoManager_;
}

void NSDocument::setUndoManager(std::shared_ptr<UndoManager> undoManager) {
    undoManager_ = std::move(undoManager);
    // A null manager clears the observers and nothing is counted afterwards.
    observeUndoManager();
}

void NSDocument::observeUndoManager() {
    // The tokens of the previous manager's observers are dropped before any new ones are added.
    undoObservers_.clear();
    if (!undoManager_) {
        return;
    }
    auto& center = NotificationCenter::defaultCenter();
    const struct {
        const char* name;
        NSDocumentChangeType change;
    } links[] = {
        {UndoManager::didCloseUndoGroupNotification, NSDocumentChangeType::changeDone},
        {UndoManager::didUndoChangeNotification, NSDocumentChangeType::changeUndone},
        {UndoManager::didRedoChangeNotification, NSDocumentChangeType::changeRedone},
        // A step that failed after it was counted counts back the other way.
        {UndoManager::didFailUndoChangeNotification, NSDocumentChangeType::changeRedone},
        {UndoManager::didFailRedoChangeNotification, NSDocumentChangeType::changeUndone},
    };
    for (const auto& link : links) {
        // Only notifications sent by this document's own manager are observed.
        undoObservers_.push_back(center.addObserver(
            link.name, undoManager_.get(), std::nullopt,
            [this, change = link.change](const Notification&) { updateChangeCount(change); }));
    }
}

// changeCount_ is the distance from the saved state: positive after edits, negative after undoing
// past a save.
void NSDocument::updateChangeCount(NSDocumentChangeType change) {
    autosavedContentsUpToDate_ = false;
    switch (change) {
    case NSDocumentChangeType::changeDone:
    case NSDocumentChangeType::changeRedone:
        // A new edit while the saved state lies on the redo stack throws it
        // away; so it does with the state a save is writing.
        if (change == NSDocumentChangeType::changeDone && changeCount_ < 0) {
            savedStateLost_ = true;
        }
        // Example: a save began at count 3 (writingChangeCount_ is 3). The user undoes to 2 and
        // then edits, so the state being written can no longer be reached by undo or redo.
        if (change == NSDocumentChangeType::changeDone && writingChangeCount_ &&
            changeCount_ < *writingChangeCount_) {
            writtenStateLost_ = true;
        }
        ++changeCount_;
        break;
    case NSDocumentChangeType::changeUndone:
        --changeCount_;
        break;
    case NSDocumentChangeType::changeCleared:
    case NSDocumentChangeType::changeReadOtherContents:
    case NSDocumentChangeType::changeAutosaved:
        // The saved state becomes the current one.
        changeCount_ = 0;
        savedStateLost_ = false;
        // The state being written is no longer known from this one.
        writtenStateLost_ = writingChangeCount_.has_value();
        break;
    }
    // Every change type, including a clear, refreshes the titles and schedules an autosave.
    synchronizeWindowTitles();
    scheduleAutosave();
}

void NSDocument::read(const URL& url, const std::string& typeName) {
    std::ifstream file(url.filePath(), std::ios::binary);
    if (!file) {
        throw Error({"The document \"" + url.lastPathComponent() + "\" could not be opened.",
                     "The file does not exist or cannot be read."});
    }
    // Reads the whole file into memory. Only bad() marks a read error, since end of file is the
    // normal way the loop stops.
    Data bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        throw Error({"The document \"" + url.lastPathComponent() + "\" could not be opened.",
                     "The file cannot be read."});
    }
    // Hands the bytes to the data reader, which a subclass overrides.
    read(bytes, typeName);
}

// The base class refuses every type.
void NSDocument::read(const Data&, const std::string& typeName) {
    throw Error({"The document could not be opened.",
                 "Documents of type " + typeName + " cannot be read."});
}

bool NSDocument::revertToSaved() {
    if (!fileURL_) {
        return false;
    }
    // Keeps autosaves from starting until the revert ends, so nothing writes the file while it is
    // read.
    const AutosaveHold hold(*this);
    // The file read is the one the save in flight leaves.
    waitForSaves();
    // Stamped before the read, so a change made during the read shows as a mismatch later.
    const auto stamp = FileChangeStamp::of(fileURL_->filePath());
    try {
        read(*fileURL_, fileType_);
    } catch (const std::exception& error) {
        // A failed read changes nothing: stamp, edits and undo stay.
        presentError(error);
        return false;
    }
    fileStamp_ = stamp;
    // The edits it kept are gone from the document too.
    discardAutosavedContents();
    if (undoManager_) {
        undoManager_->removeAllActions();
    }
    // Count 0 and no lost saved state, so the document is no longer edited.
    updateChangeCount(NSDocumentChangeType::changeCleared);
    return true;
}

bool NSDocument::revertDocumentToSaved() {
    if (!fileURL_) {
        return false;
    }
    // Holds autosaves for the whole time the alert is up as well as during the revert.
    const AutosaveHold hold(*this);
    NSAlert alert;
    alert.messageText = "Do you want to revert to the most recently saved version?";
    alert.informativeText = "Your current changes will be lost.";
    const NSModalResponse revert = alert.addButtonWithTitle("Revert");
    alert.addButtonWithTitle("Cancel");
    // Cancel, or a revert that fails, answers false.
    return alert.runModal() == revert && revertToSaved();
}

bool NSDocument::mayWriteOver(const URL& url, NSSaveOperationType operation) {
    // Checked for every save operation: another open document's file is never written.
    for (const auto& other : NSDocumentController::shared().documents()) {
        if (other.get() != this && other->fileURL() &&
            isSameFile(other->fileURL()->filePath(), url.filePath())) {
            presentError(Error({"The document \"" + displayName() + "\" could not be saved as \"" +
                                    url.lastPathComponent() + "\".",
                                "The file is open in the window \"" + other->displayName() +
                                    "\". Close that window first, or choose another name."}));
            return false;
        }
    }
    const bool inPlace = operation == NSSaveOperationType::saveOperation ||
                         operation == NSSaveOperationType::autosaveInPlaceOperation;
    // Only in-place saves to the document's own file check for outside changes, and only when a
    // stamp was taken.
    if (!inPlace || !fileURL_ || url.filePath() != fileURL_->filePath() || !fileStamp_) {
        return true;
    }
    const auto now = FileChangeStamp::of(url.filePath());
    // A file now missing counts as unchanged, and the save goes ahead.
    if (!now || *now == *fileStamp_) {
        return true;
    }
    const AutosaveHold hold(*this);
    NSAlert alert;
    alert.messageText =
        "The file of the document \"" + displayName() + "\" was changed by another program.";
    alert.informativeText = "Save Anyway writes your changes over it. Revert discards your "
                            "changes and reads the file as it is now.";
    const NSModalResponse saveAnyway = alert.addButtonWithTitle("Save Anyway");
    const NSModalResponse revert = alert.addButtonWithTitle("Revert");
    alert.addButtonWithTitle("Cancel");
    const NSModalResponse answer = alert.runModal();
    // Revert reads the file instead of writing it, so this save answers false. Cancel answers
    // false as well.
    if (answer == revert) {
        revertToSaved();
    }
    return answer == saveAnyway;
}

void NSDocument::noteFileWritten(const URL& url, std::optional<FileChangeStamp> stamp) {
    // A save to another place (save to) leaves the stamp of the document's own file as it was.
    if (fileURL_ && url.filePath() == fileURL_->filePath()) {
        fileStamp_ = stamp;
    }
}

void NSDocument::addWindowController(const std::shared_ptr<NSWindowController>& controller) {
    // A null controller, or one already added, is ignored.
    if (!controller ||
        std::ranges::find(windowControllers_, controller) != windowControllers_.end()) {
        return;
    }
    windowControllers_.push_back(controller);
    controller->setDocument(sharedAs<NSDocument>());
    controller->setDocumentTitle(displayName(), isDocumentEdited());
    const auto weak = weakAs<NSDocument>();
    // The handlers capture a weak pointer: the document owns its controllers, so a strong one
    // would keep both alive. Once the document is gone, the window may close.
    controller->shouldCloseHandler = [weak](NSWindowController& closing,
                                            std::function<void(bool)> reply) {
        if (const auto self = weak.lock()) {
            self->shouldCloseWindowController(closing, reply);
        } else {
            reply(true);
        }
    };
    controller->willCloseHandler = [weak](NSWindowController& closing) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        // Keeps the controller alive while it is erased from the list, since closing refers to it.
        const auto held = closing.sharedAs<NSWindowController>();
        self->removeWindowController(held);
        // The last window closing closes the document.
        if (self->windowControllers_.empty() && !self->closed_) {
            self->close();
        }
    };
}

void NSDocument::removeWindowController(const std::shared_ptr<NSWindowController>& controller) {
    const auto found = std::ranges::find(windowControllers_, controller);
    if (found == windowControllers_.end()) {
        return;
    }
    // Copied before the erase so the controller outlives its own cleanup.
    const auto held = *found;
    windowControllers_.erase(found);
    // Handlers are cleared so that the controller's later closing does not call back into this
    // document.
    held->shouldCloseHandler = nullptr;
    held->willCloseHandler = nullptr;
    held->setDocument({});
}

void NSDocument::showWindows() {
    // Iterates over a copy, so the list can change while windows are shown.
    for (const auto& controller : std::vector(windowControllers_)) {
        controller->showWindow(this);
    }
}

void NSDocument::shouldCloseWindowController(NSWindowController& controller,
                                             const std::function<void(bool)>& reply) {
    // Only the last window asks canClose; other windows close without asking.
    const bool last =
        windowControllers_.size() == 1 && windowControllers_.front().get() == &controller;
    reply(!last || canClose());
}

void NSDocument::close() {
    if (closed_) {
        return;
    }
    // Keeps the document alive, since leaving the document controller may drop its last owner.
    const auto keep = sharedAs<NSDocument>();
    waitForSaves();
    // Checked again, since the document may have been closed while it waited.
    if (closed_) {
        return;
    }
    closed_ = true;
    if (autosaveTimer_) {
        autosaveTimer_->invalidate();
        autosaveTimer_.reset();
    }
    // Asked before (Don't Save), or nothing unsaved: no autosave outlives it.
    discardAutosavedContents();
    // Each controller is removed before it is closed, so its cleared will-close handler does not
    // call close() again.
    for (const auto& controller : std::vector(windowControllers_)) {
        removeWindowController(controller);
        controller->close();
    }
    NSDocumentController::shared().removeDocument(this);
}

void NSDocument::presentError(const std::exception& error) {
    presentErrorModally(error);
}

void NSDocument::presentErrorModally(const std::exception& error) {
    // Such an error was already shown by whoever threw it.
    if (dynamic_cast<const NSPresentedError*>(&error) != nullptr) {
        return; // its thrower has shown it already
    }
    NSAlert alert;
    alert.messageText = error.what();
    // A described error gives both texts; any other error shows only what().
    if (const auto* described = dynamic_cast<const DescribedError*>(&error)) {
        const ErrorDescription description = described->errorDescription();
        alert.messageText = description.messageText;
        alert.informativeText = description.informativeText;
    }
    alert.runModal();
}

} // namespace velmora
