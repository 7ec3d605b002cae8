// A document: its state and names, reading, its undo manager and edited state,
// revert, window controllers, closing and the errors it presents.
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

int nextUntitledNumber() {
    static int next = 0;
    return ++next;
}

std::string fileName(const URL& url) {
    return url.filePath().stem().string();
}

} // namespace

NSDocument::NSDocument() {
    // Menu saves do not wait for their writing.
    setAction("saveDocument:", [this](NSObject*) { saveDocument(SaveCompletion()); });
    setAction("saveDocumentAs:", [this](NSObject*) { saveDocumentAs(SaveCompletion()); });
    setAction("revertDocumentToSaved:", [this](NSObject*) { revertToSaved(); });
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
    if (self.untitledNumber_ == 0) {
        self.untitledNumber_ = nextUntitledNumber();
    }
    return untitledNumber_ == 1 ? "Untitled" : "Untitled " + std::to_string(untitledNumber_);
}

void NSDocument::setFileURL(std::optional<URL> url) {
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
        undoManager_ = std::make_shared<UndoManager>();
        observeUndoManager();
    }
    return undoManager_;
}

void NSDocument::setUndoManager(std::shared_ptr<UndoManager> undoManager) {
    undoManager_ = std::move(undoManager);
    observeUndoManager();
}

void NSDocument::observeUndoManager() {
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
    };
    for (const auto& link : links) {
        undoObservers_.push_back(center.addObserver(
            link.name, undoManager_.get(), std::nullopt,
            [this, change = link.change](const Notification&) { updateChangeCount(change); }));
    }
}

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
        changeCount_ = 0;
        savedStateLost_ = false;
        // The state being written is no longer known from this one.
        writtenStateLost_ = writingChangeCount_.has_value();
        break;
    }
    synchronizeWindowTitles();
    scheduleAutosave();
}

void NSDocument::read(const URL& url, const std::string& typeName) {
    std::ifstream file(url.filePath(), std::ios::binary);
    if (!file) {
        throw Error({"The document \"" + url.lastPathComponent() + "\" could not be opened.",
                     "The file does not exist or cannot be read."});
    }
    Data bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        throw Error({"The document \"" + url.lastPathComponent() + "\" could not be opened.",
                     "The file cannot be read."});
    }
    read(bytes, typeName);
}

void NSDocument::read(const Data&, const std::string& typeName) {
    throw Error({"The document could not be opened.",
                 "Documents of type " + typeName + " cannot be read."});
}

bool NSDocument::revertToSaved() {
    if (!fileURL_) {
        return false;
    }
    // The file read is the one the save in flight leaves.
    waitForSaves();
    try {
        read(*fileURL_, fileType_);
    } catch (const std::exception& error) {
        presentError(error);
        return false;
    }
    if (undoManager_) {
        undoManager_->removeAllActions();
    }
    updateChangeCount(NSDocumentChangeType::changeCleared);
    return true;
}

void NSDocument::addWindowController(const std::shared_ptr<NSWindowController>& controller) {
    if (!controller ||
        std::ranges::find(windowControllers_, controller) != windowControllers_.end()) {
        return;
    }
    windowControllers_.push_back(controller);
    controller->setDocument(sharedAs<NSDocument>());
    controller->setDocumentTitle(displayName(), isDocumentEdited());
    const auto weak = weakAs<NSDocument>();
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
        const auto held = closing.sharedAs<NSWindowController>();
        self->removeWindowController(held);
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
    const auto held = *found;
    windowControllers_.erase(found);
    held->shouldCloseHandler = nullptr;
    held->willCloseHandler = nullptr;
    held->setDocument({});
}

void NSDocument::showWindows() {
    for (const auto& controller : std::vector(windowControllers_)) {
        controller->showWindow(this);
    }
}

void NSDocument::shouldCloseWindowController(NSWindowController& controller,
                                             const std::function<void(bool)>& reply) {
    const bool last =
        windowControllers_.size() == 1 && windowControllers_.front().get() == &controller;
    reply(!last || canClose());
}

void NSDocument::close() {
    if (closed_) {
        return;
    }
    const auto keep = sharedAs<NSDocument>();
    waitForSaves();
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
    if (dynamic_cast<const NSPresentedError*>(&error) != nullptr) {
        return; // its thrower has shown it already
    }
    NSAlert alert;
    alert.messageText = error.what();
    if (const auto* described = dynamic_cast<const DescribedError*>(&error)) {
        const ErrorDescription description = described->errorDescription();
        alert.messageText = description.messageText;
        alert.informativeText = description.informativeText;
    }
    alert.runModal();
}

} // namespace velmora
