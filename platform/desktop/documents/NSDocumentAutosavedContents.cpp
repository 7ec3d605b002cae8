// A document's autosave in the program's AutosaveFolder, of a document without
// a file or whose file does not autosave: gone once the document is saved or
// closes, and read back after a crash.
#include "desktop/documents/AutosaveFolder.hpp"
#include "desktop/documents/NSDocument.hpp"
#include "desktop/documents/NSDocumentController.hpp"

#include <filesystem>
#include <utility>

namespace velmora {

void NSDocument::autosaveElsewhere() {
    const auto& folder = AutosaveFolder::shared();
    const auto typeName = autosavingFileType();
    if (!needsAutosave() || !folder || !typeName) {
        return;
    }
    if (!autosavedContentsFileURL_) {
        const auto* type = NSDocumentController::shared().documentType(*typeName);
        // Noted, so that the document comes back tied to its file.
        const auto file = fileURL_
                              ? std::optional(AutosaveFolder::DocumentFile{*fileURL_, fileType_})
                              : std::nullopt;
        try {
            autosavedContentsFileURL_ = folder->makeAutosaveURL(
                displayName(), type && !type->extensions.empty() ? type->extensions.front() : "",
                file);
        } catch (const std::exception&) {
            saveFailed(std::current_exception(), NSSaveOperationType::autosaveElsewhereOperation,
                       std::exchange(autosaveFallingDue_, false), SaveCompletion());
            return;
        }
    }
    // What the write takes now is the current state; a change from here on
    // asks for another autosave.
    autosavedContentsUpToDate_ = true;
    startSave(*autosavedContentsFileURL_, *typeName,
              NSSaveOperationType::autosaveElsewhereOperation,
              [weak = weakAs<NSDocument>()](bool saved) {
                  const auto self = weak.lock();
                  if (!self || saved) {
                      return;
                  }
                  self->autosavedContentsUpToDate_ = false;
                  // Its folder removed behind the program's back: the next one
                  // goes to a new place.
                  std::error_code error;
                  if (self->autosavedContentsFileURL_ &&
                      !std::filesystem::exists(
                          self->autosavedContentsFileURL_->filePath().parent_path(), error)) {
                      self->autosavedContentsFileURL_.reset();
                  }
              });
}

void NSDocument::discardAutosavedContents() {
    if (!autosavedContentsFileURL_) {
        return;
    }
    if (const auto& folder = AutosaveFolder::shared()) {
        folder->removeAutosave(*autosavedContentsFileURL_);
    } else {
        std::error_code error;
        std::filesystem::remove(autosavedContentsFileURL_->filePath(), error);
    }
    autosavedContentsFileURL_.reset();
    autosavedContentsUpToDate_ = false;
}

void NSDocument::restoreFromAutosave(const AutosaveFolder::LeftAutosave& autosave) {
    autosavedContentsFileURL_ = autosave.url;
    autosavedContentsUpToDate_ = true;
    // There is no saved state to go back to: edited whatever is undone.
    savedStateLost_ = true;
    if (autosave.file) {
        displayName_.clear();
        fileType_ = autosave.file->type;
        setFileURL(autosave.file->url);
        return;
    }
    fileURL_.reset();
    displayName_ = autosave.name;
    synchronizeWindowTitles();
}

} // namespace velmora
