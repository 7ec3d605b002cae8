// A document's autosave without a file: written to the program's AutosaveFolder,
// gone once the document has a file or closes, and read back after a crash.
#include "desktop/documents/AutosaveFolder.hpp"
#include "desktop/documents/NSDocument.hpp"
#include "desktop/documents/NSDocumentController.hpp"

#include <filesystem>
#include <utility>

namespace velmora {

void NSDocument::autosaveElsewhere() {
    const auto& folder = AutosaveFolder::shared();
    if (!needsAutosave() || !folder) {
        return;
    }
    if (!autosavedContentsFileURL_) {
        const auto* type = NSDocumentController::shared().documentType(fileType_);
        try {
            autosavedContentsFileURL_ = folder->makeAutosaveURL(
                displayName(), type && !type->extensions.empty() ? type->extensions.front() : "");
        } catch (const std::exception&) {
            saveFailed(std::current_exception(), NSSaveOperationType::autosaveElsewhereOperation,
                       std::exchange(autosaveFallingDue_, false), SaveCompletion());
            return;
        }
    }
    // What the write takes now is the current state; a change from here on
    // asks for another autosave.
    autosavedContentsUpToDate_ = true;
    startSave(*autosavedContentsFileURL_, fileType_,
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

void NSDocument::restoreFromAutosave(const URL& autosave, std::string name) {
    fileURL_.reset();
    autosavedContentsFileURL_ = autosave;
    autosavedContentsUpToDate_ = true;
    displayName_ = std::move(name);
    // There is no saved state to go back to: edited whatever is undone.
    savedStateLost_ = true;
    synchronizeWindowTitles();
}

} // namespace velmora
