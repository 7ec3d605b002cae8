// A document's saves: save and save as, autosave in place and its schedule,
// the background write, waiting for saves, the save panel and asking to save.
#include "desktop/dialogs/NSAlert.hpp"
#include "desktop/dialogs/NSSavePanel.hpp"
#include "desktop/documents/AutosaveFolder.hpp"
#include "desktop/documents/NSDocument.hpp"
#include "desktop/documents/NSDocumentController.hpp"
#include "desktop/documents/NSDocumentSaveQueue.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/AtomicFile.hpp"
#include "foundation/Logger.hpp"
#include "foundation/Timer.hpp"

#include <algorithm>
#include <cctype>

namespace velmora {

namespace {

// A function-local static holds one delay shared by every document, 15 seconds until
// setAutosaveDelay changes it. Both accessors go through this reference.
NSDocument::Interval& autosaveDelayValue() {
    static NSDocument::Interval delay{15.0};
    return delay;
}

// Builds the error that a failed write throws. The message names the document by its display name
// and the target by the URL's last path component, and the underlying exception's text becomes the
// informative text.
NSDocument::Error saveError(const std::string& displayName, const URL& url,
                            const std::exception& error) {
    return NSDocument::Error({"The document \"" + displayName + "\" could not be saved as \"" +
                                  url.lastPathComponent() + "\".",
                              error.what()});
}

// Created once on first use. Autosave failures that were already shown go here instead of being
// presented again.
const Logger& saveLogs() {
    static const Logger* log = new Logger("com.tovik.Velmora", "File Resources");
    return *log;
}

// Why an autosave in the AutosaveFolder failed, without that folder's places,
// which mean nothing to the user.
std::string autosaveFailureReason(const std::exception& error) {
    // The reason starts from what(). A DescribedError supplies its informative text instead, or
    // its message text when the informative text is empty.
    std::string reason = error.what();
    if (const auto* described = dynamic_cast<const DescribedError*>(&error)) {
        const ErrorDescription description = described->errorDescription();
        reason = description.informativeText.empty() ? description.messageText
                                                     : description.informativeText;
    }
    // The text is cut only when a shared AutosaveFolder exists and its root path appears in the
    // reason. For example, "Could not write <root>/a: Disk full" becomes "Disk full." (the text
    // after the last ": "), and a reason with no ": " is replaced as a whole.
    const auto& folder = AutosaveFolder::shared();
    if (folder && reason.find(folder->root().string()) != std::string::npos) {
        const std::size_t cut = reason.rfind(": ");
        reason = cut == std::string::npos ? "Its autosave could not be written."
                                          : reason.substr(cut + 2) + ".";
    }
    return reason;
}

} // namespace

NSDocument::Interval NSDocument::autosaveDelay() {
    return autosaveDelayValue();
}

// Only timers scheduled after this call use the new delay; a timer already pending keeps the one
// it was created with.
void NSDocument::setAutosaveDelay(Interval delay) {
    autosaveDelayValue() = delay;
}

void NSDocument::scheduleAutosave() {
    // Periodic while changes go on: the pending autosave keeps the time of the
    // first unsaved change, later ones do not put it off.
    if (autosaveTimer_ && autosaveTimer_->isValid() && needsAutosave()) {
        return;
    }
    // Reached when there is no timer, the timer has already fired, or nothing needs an autosave;
    // the overload below replaces any timer and schedules a new one only if an autosave is needed.
    scheduleAutosave(autosaveDelay());
}

void NSDocument::scheduleAutosave(Interval delay) {
    // The earlier timer is always cancelled first, so a document has at most one pending autosave
    // timer, and none when nothing needs autosaving.
    if (autosaveTimer_) {
        autosaveTimer_->invalidate();
        autosaveTimer_.reset();
    }
    if (!needsAutosave()) {
        return;
    }
    // The one-shot timer holds only a weak reference, so it does not keep the document alive; if
    // the document is released before the timer fires, the callback does nothing.
    autosaveTimer_ = Timer::scheduledTimer(delay, false, [weak = weakAs<NSDocument>()](Timer&) {
        if (const auto self = weak.lock()) {
            self->autosaveFallsDue();
        }
    });
}

// The type is set only for documents that autosave in place; otherwise it is empty, which makes
// needsAutosave false on the autosave-elsewhere path.
std::optional<std::string> NSDocument::autosavingFileType() const {
    return autosavesInPlace() ? std::optional(fileType_) : std::nullopt;
}

bool NSDocument::needsAutosave() const {
    if (!isDocumentEdited()) {
        return false;
    }
    // An edited document that has a file and autosaves in place always needs an autosave.
    // Otherwise it needs one only when its autosaved contents are stale, an autosaving type exists
    // and a shared AutosaveFolder exists.
    if (fileURL_ && autosavesInPlace()) {
        return true;
    }
    return !autosavedContentsUpToDate_ && autosavingFileType() && AutosaveFolder::shared();
}

void NSDocument::autosaveFallsDue() {
    if (closed_) {
        return;
    }
    if (saveQueue_ && !saveQueue_->isIdle()) {
        // Once, after the save in flight; the edits it left are written then.
        if (!autosaveHeldBack_) {
            // The flag keeps repeated timer firings during one long save from queueing more than
            // one deferred retry.
            autosaveHeldBack_ = true;
            saveQueue_->whenIdle([self = sharedAs<NSDocument>()] {
                self->autosaveHeldBack_ = false;
                self->autosaveFallsDue();
            });
        }
        return;
    }
    // Held autosaves, or a veto from autosaveMayStartNow, retry after the shorter of
    // autosaveRetryDelay and the autosave delay, instead of after a full period.
    if (autosaveHolds_ > 0 || !autosaveMayStartNow()) {
        scheduleAutosave(std::min(autosaveRetryDelay, autosaveDelay()));
        return;
    }
    // startSave reads and clears this flag with std::exchange, which marks its save as one that
    // fell due. Clearing it again here covers the case where no save started, such as an unedited
    // document, so a later user save is not taken for an autosave.
    autosaveFallingDue_ = true;
    if (!fileURL_ || !autosavesInPlace()) {
        autosaveElsewhere();
    } else {
        // The completion is empty: the outcome reaches the user only through saveFailed.
        autosaveInPlaceIfNeeded(SaveCompletion());
    }
    autosaveFallingDue_ = false;
}

// Rethrows the stored failure to reach the exception object. Autosave-elsewhere errors are
// reworded with the document's name and a reason without autosave-folder paths; other errors are
// shown as thrown.
void NSDocument::saveFailed(const std::exception_ptr& failure, NSSaveOperationType operation,
                            bool fellDue, const SaveCompletion& completion) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        // Named by the document, not by where its autosave goes.
        const auto shown = operation == NSSaveOperationType::autosaveElsewhereOperation
                               ? std::optional(Error({"The document \"" + displayName() +
                                                          "\" could not be autosaved.",
                                                      autosaveFailureReason(error)}))
                               : std::nullopt;
        // If an earlier failure was already shown, an autosave that fell due is only logged, so
        // the retry timer does not present the same error every period.
        if (fellDue && saveFailureShown_) {
            saveLogs().error("The autosave of %{public}s failed again: %{public}s", displayName(),
                             error.what());
        } else {
            presentError(shown ? *shown : error);
        }
    } catch (...) {
        // An exception that is not a std::exception has no text, so a generic message is shown
        // under the same show-once rule.
        if (!fellDue || !saveFailureShown_) {
            presentError(Error({"The document \"" + displayName() + "\" could not be saved.", ""}));
        }
    }
    // A failure to write elsewhere says nothing of this document's own file.
    saveFailureShown_ = saveFailureShown_ || operation == NSSaveOperationType::saveOperation ||
                        operation == NSSaveOperationType::autosaveInPlaceOperation ||
                        operation == NSSaveOperationType::autosaveElsewhereOperation;
    // The completion hears false only after the error has been shown or logged.
    if (completion) {
        completion(false);
    }
    // Until room is made, or whatever failed is mended.
    if (fellDue) {
        scheduleAutosave(autosaveDelay());
    }
}

// This default makes a document that does not override it unwritable. The throw reaches saveFailed
// through write or prepareAsynchronousWrite.
NSDocument::Data NSDocument::data(const std::string& typeName) {
    throw Error({"The document could not be saved.",
                 "Documents of type " + typeName + " cannot be written."});
}

// data runs outside the try, so its own error passes through unchanged; only a failure of the file
// write is wrapped by saveError.
std::optional<FileChangeStamp> NSDocument::write(const URL& url, const std::string& typeName) {
    const Data bytes = data(typeName);
    try {
        return FileChangeStamp::of(writeFileAtomically(url.filePath(), bytes, std::nullopt));
    } catch (const std::exception& error) {
        throw saveError(displayName(), url, error);
    }
}

// Returning false keeps every save on the main thread; an override that returns true sends the
// save through prepareAsynchronousWrite and the save queue.
bool NSDocument::canAsynchronouslyWrite(const URL&, const std::string&, NSSaveOperationType) const {
    return false;
}

NSDocument::BackgroundWrite NSDocument::prepareAsynchronousWrite(const URL& url,
                                                                 const std::string& typeName,
                                                                 NSSaveOperationType) {
    // The bytes and the display name are taken now, on the main thread, and captured by the
    // closure, so the closure reads no document state on the save thread.
    auto bytes = std::make_shared<const Data>(data(typeName));
    return [bytes = std::move(bytes), url, name = displayName()] {
        try {
            return std::optional(
                FileChangeStamp::of(writeFileAtomically(url.filePath(), *bytes, std::nullopt)));
        } catch (const std::exception& error) {
            throw saveError(name, url, error);
        }
    };
}

// The queue is created on the first background save. Until then, whenNotSaving runs work at once
// and waitForSaves returns immediately.
NSDocumentSaveQueue& NSDocument::saveQueue() {
    if (!saveQueue_) {
        saveQueue_ = std::make_shared<NSDocumentSaveQueue>();
    }
    return *saveQueue_;
}

// Queued work runs after the save in flight and after any work held back earlier, in order. With
// no queue yet, it runs immediately.
void NSDocument::whenNotSaving(std::function<void()> work) {
    if (saveQueue_) {
        saveQueue_->whenIdle(std::move(work));
    } else {
        work();
    }
}

void NSDocument::save(const URL& url, const std::string& typeName, NSSaveOperationType operation,
                      SaveCompletion completion) {
    // Even the start of the save waits its turn, because the queue stops the program if a write is
    // started while another is running.
    whenNotSaving([self = sharedAs<NSDocument>(), url, typeName, operation,
                   completion = std::move(completion)] {
        self->startSave(url, typeName, operation, completion);
    });
}

void NSDocument::startSave(const URL& url, const std::string& typeName,
                           NSSaveOperationType operation, SaveCompletion completion) {
    // The flag is taken and cleared at once, so only the first save after autosaveFallsDue counts
    // as having fallen due.
    const bool fellDue = std::exchange(autosaveFallingDue_, false);
    const auto tell = [&](bool saved) {
        if (completion) {
            completion(saved);
        }
    };
    // A refusal from mayWriteOver reports false and presents no error.
    if (!mayWriteOver(url, operation)) {
        tell(false);
        return;
    }
    // On the main-thread path, didSave receives the whole current change count, because no edit
    // can happen during the synchronous write.
    if (!canAsynchronouslyWrite(url, typeName, operation)) {
        std::optional<FileChangeStamp> written;
        try {
            written = write(url, typeName);
        } catch (const std::exception&) {
            saveFailed(std::current_exception(), operation, fellDue, completion);
            return;
        }
        // When the writer returns no stamp, the stamp is read from the file on disk.
        if (!written) {
            written = FileChangeStamp::of(url.filePath());
        }
        didSave(url, typeName, operation, changeCount_, false);
        noteFileWritten(url, written);
        tell(true);
        return;
    }
    BackgroundWrite work;
    try {
        work = prepareAsynchronousWrite(url, typeName, operation);
    } catch (const std::exception&) {
        saveFailed(std::current_exception(), operation, fellDue, completion);
        return;
    }
    // The count at the start is recorded so the completion knows which changes the file holds.
    // writtenStateLost_ starts false for this write and is read back when the write ends.
    writingChangeCount_ = changeCount_;
    writtenStateLost_ = false;
    // As the write put the file in place, else as the save's thread finds it.
    auto written = std::make_shared<std::optional<FileChangeStamp>>();
    // The wrapper stores the stamp in the shared slot that the completion reads, taking it on the
    // save thread right after the write.
    work = [work = std::move(work), written, path = url.filePath()] {
        *written = work();
        if (!*written) {
            *written = FileChangeStamp::of(path);
        }
        return *written;
    };
    // The document stays until its save's end is handled.
    saveQueue().start(std::move(work), [self = sharedAs<NSDocument>(), url, typeName, operation,
                                        completion, written, fellDue](std::exception_ptr failure) {
        // Both values are read and cleared before either branch, so a failed write leaves no
        // leftover writing state.
        const long long count = self->writingChangeCount_.value_or(0);
        const bool lost = self->writtenStateLost_;
        self->writingChangeCount_.reset();
        self->writtenStateLost_ = false;
        if (failure) {
            self->saveFailed(failure, operation, fellDue, completion);
            return;
        }
        // didSave subtracts the count from the start. For example, 5 changes at the start and 2
        // made during the write leave changeCount_ at 2.
        self->didSave(url, typeName, operation, count, lost);
        self->noteFileWritten(url, *written);
        if (completion) {
            completion(true);
        }
    });
}

void NSDocument::didSave(const URL& url, const std::string& typeName, NSSaveOperationType operation,
                         long long changeCountAtStart, bool savedStateLostSinceStart) {
    // Every save except save-to clears the shown-failure flag, so the next failure is presented
    // again.
    if (operation != NSSaveOperationType::saveToOperation) {
        saveFailureShown_ = false;
    }
    // Save-to and autosave-elsewhere leave the document's file, type and change count untouched.
    if (operation == NSSaveOperationType::saveToOperation ||
        operation == NSSaveOperationType::autosaveElsewhereOperation) {
        return;
    }
    // This is computed before fileURL_ is replaced. A new location clears the cached display name
    // so that it is derived again.
    const bool moved = fileURL_ != url;
    fileURL_ = url;
    fileType_ = typeName;
    discardAutosavedContents();
    if (moved) {
        displayName_.clear();
    }
    // The file holds the state the save began with; what was done since stays to do.
    changeCount_ -= changeCountAtStart;
    savedStateLost_ = savedStateLostSinceStart;
    synchronizeWindowTitles();
    // Rescheduling means edits made during a background write still get autosaved.
    scheduleAutosave();
    // Autosaves in place do not add the document to the recent documents list.
    if (operation != NSSaveOperationType::autosaveInPlaceOperation) {
        NSDocumentController::shared().noteNewRecentDocument(*this);
    }
}

// The blocking form: the callback stores the result and waitForSaves returns once the queue is
// idle. value_or(false) covers a completion that never ran.
bool NSDocument::save(const URL& url, const std::string& typeName, NSSaveOperationType operation) {
    std::optional<bool> saved;
    save(url, typeName, operation, [&saved](bool written) { saved = written; });
    waitForSaves();
    return saved.value_or(false);
}

void NSDocument::saveDocument(SaveCompletion completion) {
    // Decided in its turn: a save as in flight gives the document its file.
    whenNotSaving([self = sharedAs<NSDocument>(), completion = std::move(completion)] {
        if (!self->fileURL_) {
            self->saveDocumentAs(completion);
            return;
        }
        self->startSave(*self->fileURL_, self->fileType_, NSSaveOperationType::saveOperation,
                        completion);
    });
}

bool NSDocument::saveDocument() {
    std::optional<bool> saved;
    saveDocument([&saved](bool written) { saved = written; });
    waitForSaves();
    return saved.value_or(false);
}

void NSDocument::saveDocumentAs(SaveCompletion completion) {
    // The panel runs modally at once, even while a save is in flight; only the save itself waits
    // its turn.
    const auto destination = runSavePanel();
    if (!destination) {
        if (completion) {
            completion(false);
        }
        return;
    }
    save(destination->url, destination->typeName, NSSaveOperationType::saveAsOperation,
         std::move(completion));
}

bool NSDocument::saveDocumentAs() {
    std::optional<bool> saved;
    saveDocumentAs([&saved](bool written) { saved = written; });
    waitForSaves();
    return saved.value_or(false);
}

void NSDocument::autosaveInPlaceIfNeeded(SaveCompletion completion) {
    whenNotSaving([self = sharedAs<NSDocument>(), completion = std::move(completion)] {
        // Nothing to write counts as success, so the completion gets true when the document is
        // unedited, has no file or does not autosave in place.
        if (!self->isDocumentEdited() || !self->fileURL_ || !self->autosavesInPlace()) {
            if (completion) {
                completion(true);
            }
            return;
        }
        self->startSave(*self->fileURL_, self->fileType_,
                        NSSaveOperationType::autosaveInPlaceOperation, completion);
    });
}

bool NSDocument::autosaveInPlaceIfNeeded() {
    std::optional<bool> saved;
    autosaveInPlaceIfNeeded([&saved](bool written) { saved = written; });
    waitForSaves();
    return saved.value_or(false);
}

bool NSDocument::isSaving() const {
    return saveQueue_ && !saveQueue_->isIdle();
}

void NSDocument::waitForSaves() {
    if (!saveQueue_) {
        return;
    }
    // The progress is parented to the first loaded, visible window. With none, waitUntilIdle shows
    // it application-modal.
    QWidget* parent = nullptr;
    for (const auto& controller : windowControllers_) {
        if (controller->isWindowLoaded() && controller->window()->isVisible()) {
            parent = controller->window()->widget();
            break;
        }
    }
    saveQueue_->waitUntilIdle("Saving \"" + displayName() + "\"…", parent);
}

bool NSDocument::prepareSavePanel(NSSavePanel&) {
    return true;
}

std::string NSDocument::fileTypeFromLastRunSavePanel() const {
    // The type is the first writable type whose extensions include the chosen file's lowercased
    // extension; for example, "Notes.TXT" matches a type that lists "txt". With no match, or
    // before any panel has run, the current type is kept.
    if (lastSavePanelURL_) {
        const auto& controller = NSDocumentController::shared();
        std::string extension = lastSavePanelURL_->pathExtension();
        std::ranges::transform(extension, extension.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& identifier : writableTypes()) {
            const auto* type = controller.documentType(identifier);
            if (type != nullptr &&
                std::ranges::find(type->extensions, extension) != type->extensions.end()) {
                return identifier;
            }
        }
    }
    return fileType_;
}

// Types keep the document controller's order, which decides the first match in
// fileTypeFromLastRunSavePanel and the order of the panel's list.
std::vector<std::string> NSDocument::writableTypes() const {
    std::vector<std::string> types;
    for (const auto& type : NSDocumentController::shared().documentTypes()) {
        if (type.writable) {
            types.push_back(type.identifier);
        }
    }
    return types;
}

bool NSDocument::canClose() {
    // A close already waiting for this document's save answers for both.
    if (closing_) {
        return false;
    }
    closing_ = true;
    // The guard clears closing_ on every return from canClose, including when a call inside it
    // throws.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{closing_};
    // Saves in flight finish first, so isDocumentEdited reflects what they wrote.
    waitForSaves();
    if (!isDocumentEdited()) {
        return true;
    }
    // Documents that autosave in place are saved without asking the user.
    if (autosavesInPlace() && fileURL_) {
        return autosaveInPlaceIfNeeded();
    }
    switch (askToSaveChanges()) {
    case SaveChangesAnswer::save:
        return saveDocument();
    case SaveChangesAnswer::dontSave:
        return true;
    case SaveChangesAnswer::cancel:
        return false;
    }
    // Reached only by a value outside the three answers.
    return false;
}

NSDocument::SaveChangesAnswer NSDocument::askToSaveChanges() {
    // Asked over its own window, brought forward: a quit may ask for a document behind.
    for (const auto& controller : windowControllers_) {
        if (controller->isWindowLoaded() && controller->window()->isVisible()) {
            controller->window()->makeKeyAndOrderFront();
        }
    }
    NSAlert alert;
    alert.messageText =
        "Do you want to save the changes made to the document \"" + displayName() + "\"?";
    alert.informativeText = "Your changes will be lost if you don't save them.";
    // "Save…" signals that a save panel will follow for a document without a file. Any response
    // other than Save or Don't Save, including Cancel, counts as cancel.
    const NSModalResponse save = alert.addButtonWithTitle(fileURL_ ? "Save" : "Save…");
    const NSModalResponse dontSave = alert.addButtonWithTitle("Don't Save");
    alert.addButtonWithTitle("Cancel");
    const NSModalResponse answer = alert.runModal();
    if (answer == save) {
        return SaveChangesAnswer::save;
    }
    return answer == dontSave ? SaveChangesAnswer::dontSave : SaveChangesAnswer::cancel;
}

std::optional<NSDocument::SaveDestination> NSDocument::runSavePanel() {
    const auto panel = NSSavePanel::savePanel();
    panel->nameFieldStringValue = displayName();
    panel->setAllowedFileTypes(writableTypes());
    if (fileURL_) {
        panel->directoryURL = fileURL_->deletingLastPathComponent();
    }
    // prepareSavePanel can veto the panel; a cancelled panel, or one with no URL, also yields
    // nothing.
    if (!prepareSavePanel(*panel) || panel->runModal() != NSModalResponseOK || !panel->url()) {
        return std::nullopt;
    }
    // Stored before the call below, because fileTypeFromLastRunSavePanel reads it.
    lastSavePanelURL_ = panel->url();
    return SaveDestination{*panel->url(), fileTypeFromLastRunSavePanel()};
}

} // namespace velmora
