// How the application's document controller registers its types and tells of recent documents.
#include "Document/DocumentController.hpp"

#include "Document/Document.hpp"
#include "Document/DocumentError.hpp"
#include "Document/DocumentFileType.hpp"
#include "desktop/dialogs/NSSavePanel.hpp"
#include "foundation/DispatchQueue.hpp"
#include "foundation/FatalError.hpp"

namespace velmora {

namespace {

// Each type is registered with a factory that makes an empty `Document`, so every type opens into
// the same class. The declaration's string views are copied into owned strings because the
// registration outlives this call.
void registerType(NSDocumentController& controller, DocumentFileType type) {
    const auto& declaration = DocumentFileTypes::declaration(type);
    controller.registerDocumentType({
        .identifier = std::string(declaration.identifier),
        .extensions = declaration.extensions,
        .mimeType = std::string(declaration.mimeType),
        .name = std::string(declaration.name),
        .writable = declaration.writable,
        .make = [] { return std::make_shared<Document>(); },
    });
}

} // namespace

DocumentController::DocumentController() {
    // The native type is registered on its own before the loop, and the loop skips it, so it is
    // registered exactly once and comes before the five flat types.
    registerType(*this, DocumentFileType::velmora);
    for (const auto type : DocumentFileTypes::allCases) {
        if (type != DocumentFileType::velmora) {
            registerType(*this, type);
        }
    }
    // Maps a type the app may or may not know to the save panel's description of it. An unknown
    // type gives nullopt, so the panel gets no description for that identifier or extension.
    const auto described =
        [](std::optional<DocumentFileType> type) -> std::optional<NSSavePanel::FileType> {
        if (!type) {
            return std::nullopt;
        }
        const auto& declaration = DocumentFileTypes::declaration(*type);
        return NSSavePanel::FileType{std::string(declaration.identifier), declaration.extensions,
                                     std::string(declaration.name)};
    };
    NSSavePanel::setFileTypeResolver([described](std::string_view identifier) {
        return described(DocumentFileTypes::fileType(identifier));
    });
    NSSavePanel::setExtensionResolver([described](std::string_view extension) {
        // The lookup only works on paths, so a file name is made from the extension: "png" becomes
        // "name.png", which resolves the same way an opened file would.
        return described(DocumentFileTypes::fileTypeForPath("name." + std::string(extension)));
    });
}

DocumentController& DocumentController::shared() {
    // The shared controller is whichever one was made first. If it is of another class, the app
    // stops here rather than run with the wrong controller.
    auto* controller = dynamic_cast<DocumentController*>(&NSDocumentController::shared());
    if (controller == nullptr) {
        fatalError("The shared document controller is not the application's");
    }
    return *controller;
}

std::string DocumentController::typeForContents(const URL& url) const {
    // Only the path's extension is used and the file's contents are not read, so a renamed file is
    // typed by its new extension.
    const auto type = DocumentFileTypes::fileTypeForPath(url.path());
    if (!type) {
        throw DocumentError::unsupportedFormat();
    }
    return std::string(DocumentFileTypes::identifier(*type));
}

void DocumentController::noteNewRecentDocumentURL(const URL& url) {
    NSDocumentController::noteNewRecentDocumentURL(url);
    // The delegate is told in a later turn, and the controller is held weakly. If the controller,
    // or its weak delegate, is gone by then, nothing is called.
    DispatchQueue::main().async([weak = weakAs<DocumentController>()] {
        const auto self = weak.lock();
        if (const auto delegate = self ? self->delegate.lock() : nullptr) {
            delegate->documentControllerDidChangeRecentDocuments(*self);
        }
    });
}

void DocumentController::clearRecentDocuments() {
    NSDocumentController::clearRecentDocuments();
    // Unlike a new recent document, clearing tells the delegate before returning.
    if (const auto delegate = this->delegate.lock()) {
        delegate->documentControllerDidChangeRecentDocuments(*this);
    }
}

} // namespace velmora
