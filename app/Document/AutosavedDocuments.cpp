// How left autosaves are reopened as untitled documents, and damaged ones set aside with an alert.
#include "Document/AutosavedDocuments.hpp"

#include "Document/Document.hpp"
#include "Document/DocumentController.hpp"
#include "Document/DocumentFileType.hpp"
#include "Extensions/AppKitExtensions.hpp"
#include "Utils/AppLogHandles.hpp"
#include "desktop/dialogs/NSAlert.hpp"
#include "foundation/ErrorDescription.hpp"

namespace velmora {

namespace {

// The type is judged from the autosave's contents, and the document is made untitled in that type
// rather than opened at the autosave's path.
std::shared_ptr<Document> readAutosave(const AutosaveFolder::LeftAutosave& autosave) {
    auto& controller = DocumentController::shared();
    const std::string type = controller.typeForContents(autosave.url);
    auto document = std::dynamic_pointer_cast<Document>(controller.makeUntitledDocument(type));
    // This throw, like any failure of the read below, reaches reopen's catch, which reports the
    // autosave as damaged.
    if (!document) {
        throw NSDocument::Error({"The document is of no type of this application.", ""});
    }
    // Told once below, with where the file went.
    document->modalErrorOpenHandler = false;
    // With the handler off, Document::read rethrows instead of alerting. If it throws, the flag
    // stays false, but the document is then dropped unused.
    document->read(autosave.url, type);
    document->modalErrorOpenHandler = true;
    return document;
}

// Untitled, when the file it was noted for is of no type a save writes, or
// open in a window of its own already.
AutosaveFolder::LeftAutosave tiedToItsFile(AutosaveFolder::LeftAutosave autosave) {
    // An autosave noted for no file simply stays untitled.
    if (autosave.file) {
        const auto type = DocumentFileTypes::fileType(autosave.file->type);
        // Example: an autosave noted for a PNG is kept tied only if PNG is writable and no open
        // document already has that PNG. Otherwise the restored document would save over a file it
        // cannot write or one that another window is editing.
        if (!type || !DocumentFileTypes::isWritable(*type) ||
            DocumentController::shared().documentForURL(autosave.file->url)) {
            autosave.file.reset();
        }
    }
    return autosave;
}

void reportDamaged(AutosaveFolder& folder, const AutosaveFolder::LeftAutosave& autosave,
                   const std::exception& error) {
    std::string reason = error.what();
    // A DescribedError's message text is preferred to what(), both in the log and in the alert.
    if (const auto* described = dynamic_cast<const DescribedError*>(&error)) {
        reason = described->errorDescription().messageText;
    }
    logFileResources().error("The autosave %{public}s cannot be read: %{public}s",
                             autosave.url.path(), reason);
    // The file is moved aside before the alert so the alert can say where it went. An empty result
    // means the move failed and the file stays put.
    const auto aside = folder.setAside(autosave.url);
    NSAlert alert;
    alert.messageText = "The unsaved document \"" + autosave.name + "\" could not be restored.";
    alert.informativeText = "Its autosave cannot be read (" + reason + ").";
    // Paths are shown with the home folder abbreviated to a tilde.
    const auto shown = [](const std::filesystem::path& path) {
        return abbreviatingWithTildeInPath(path.string(), homeFolderPath());
    };
    if (aside) {
        alert.informativeText += " It was moved to " + shown(*aside) + ".";
    } else {
        alert.informativeText += " It could not be moved aside and stays at " +
                                 shown(autosave.url.filePath()) +
                                 ", to be tried again at the next launch.";
    }
    alert.alertStyle = NSAlertStyle::warning;
    alert.runModal();
}

} // namespace

std::vector<std::shared_ptr<Document>>
AutosavedDocuments::reopen(AutosaveFolder& folder,
                           const std::vector<AutosaveFolder::LeftAutosave>& left) {
    std::vector<std::shared_ptr<Document>> opened;
    // Each autosave is handled on its own: a damaged one is reported and skipped with continue,
    // and the rest still open.
    for (const auto& autosave : left) {
        std::shared_ptr<Document> document;
        try {
            document = readAutosave(autosave);
        } catch (const std::exception& error) {
            reportDamaged(folder, autosave, error);
            continue;
        }
        // The document is restored and registered with the shared controller before its windows
        // are made and shown.
        document->restoreFromAutosave(tiedToItsFile(autosave));
        DocumentController::shared().addDocument(document);
        document->makeWindowControllers();
        document->showWindows();
        opened.push_back(document);
    }
    return opened;
}

} // namespace velmora
