// How the document reads and writes its picture, saves in the background and restores versions.
#include "Document/Document.hpp"

#include "Document/DocumentConversionController.hpp"
#include "Document/DocumentConversionDecision.hpp"
#include "Document/DocumentError.hpp"
#include "Document/DocumentVersionsBrowser.hpp"
#include "Document/FlatExport.hpp"
#include "Document/ImageDropHandler.hpp"
#include "Document/ImageImport.hpp"
#include "Document/NativeDocument.hpp"
#include "Document/OpenSaveStoryboard.hpp"
#include "Document/SaveAccessoryViewController.hpp"
#include "Document/Viewers/DocumentStoryboard.hpp"
#include "Extensions/AppKitExtensions.hpp"
#include "Preferences/Preferences.hpp"
#include "Utils/AppLogHandles.hpp"
#include "coding/PropertyListError.hpp"
#include "desktop/base/NSPresentedError.hpp"
#include "desktop/dialogs/NSSavePanel.hpp"
#include "desktop/menus/NSMenuItem.hpp"
#include "desktop/undo/UndoManager.hpp"
#include "desktop/versions/VersionStore.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSViewController.hpp"
#include "desktop/windows/NSWindowController.hpp"
#include "foundation/AtomicFile.hpp"
#include "foundation/FatalError.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The whole file in one read of its size.
NSDocument::Data readFile(const URL& url) {
    // Every read error names the file by its last path component and gives the reason as the
    // second line.
    const auto fail = [&](const std::string& why) {
        return NSDocument::Error(
            {"The document \"" + url.lastPathComponent() + "\" could not be opened.", why});
    };
    // The deleter closes the file on every exit, throws included.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(url.path().c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        throw fail("The file does not exist or cannot be read.");
    }
    std::error_code error;
    const auto size = fs::file_size(url.filePath(), error);
    // The size is taken from the path after opening. A directory or other non-regular file fails
    // here even if fopen succeeded.
    if (error || !fs::is_regular_file(url.filePath())) {
        throw fail("The file cannot be read.");
    }
    NSDocument::Data bytes(size);
    // An empty file skips the read and gives zero bytes. A short read, as when the file shrank
    // after its size was taken, is an error.
    if (size != 0 && std::fread(bytes.data(), 1, size, file.get()) != size) {
        throw fail("The file cannot be read.");
    }
    return bytes;
}

// A native document is read whole into memory of its own, never mapped:
// another program may cut the file short or write into it while it is open,
// and its patches' stored bytes, views into that memory, are read again by
// every save and by the undo of a layer's removal.
std::shared_ptr<LayeredCanvas> readNativeCanvas(const URL& url) {
    const auto start = std::chrono::steady_clock::now();
    SharedBytes bytes;
    try {
        bytes = SharedBytes::readFile(url.filePath());
    } catch (const std::system_error&) {
        const bool exists = fs::exists(url.filePath());
        throw NSDocument::Error(
            {"The document \"" + url.lastPathComponent() + "\" could not be opened.",
             exists ? "The file cannot be read." : "The file does not exist or cannot be read."});
    }
    const auto read = std::chrono::steady_clock::now();
    CanvasArchive::ReadSteps steps;
    // readCanvas fills steps with its per-phase seconds, which are logged beside the file's own
    // read time.
    auto canvas = NativeDocument::readCanvas(bytes, &steps);
    const auto seconds = [](auto a, auto b) {
        return std::chrono::duration<double>(b - a).count();
    };
    logFileResources().log(
        "Read %{public}@ (%f MB) in %f s: file %f s, archive %f s, layers %f s, pixels %f s",
        url.lastPathComponent(), double(bytes.size()) / 1e6,
        seconds(start, std::chrono::steady_clock::now()), seconds(start, read), steps.archive,
        steps.layers, steps.pixels);
    return canvas;
}

DocumentFileType fileTypeOrThrow(const std::string& typeName) {
    const auto type = DocumentFileTypes::fileType(typeName);
    if (!type) {
        // A type name this application does not know is reported as an unsupported format.
        throw DocumentError::unsupportedFormat();
    }
    return *type;
}

} // namespace

Document::Document() : versionStore(VersionStore::standard()) {
    // The action's closure captures this, so it is valid only for as long as the document that
    // registers it.
    setAction("browseDocumentVersions:", [this](NSObject*) { browseVersions(); });
}

Document::~Document() = default;

std::shared_ptr<LayeredCanvas> Document::layeredCanvas() const {
    if (!content_) {
        return nullptr;
    }
    // Content is a variant: get_if returns null for the other alternative, so a preview document
    // has no layered canvas and a layered one has no preview.
    const auto* canvas = std::get_if<std::shared_ptr<LayeredCanvas>>(&*content_);
    return canvas ? *canvas : nullptr;
}

std::shared_ptr<PreviewCanvas> Document::previewCanvas() const {
    if (!content_) {
        return nullptr;
    }
    const auto* preview = std::get_if<std::shared_ptr<PreviewCanvas>>(&*content_);
    return preview ? *preview : nullptr;
}

void Document::setContent(std::optional<Content> content) {
    content_ = std::move(content);
    if (const auto canvas = layeredCanvas()) {
        // The handler's callbacks hold the document only weakly. After the document is gone they
        // show no alert and hand out no undo manager.
        const std::weak_ptr<Document> weak = sharedAs<Document>();
        // A new handler is made for each new canvas, so drops always land on the current one;
        // preview content gets none.
        imageDropHandler_ = std::make_shared<ImageDropHandler>(
            canvas,
            [weak](const std::exception& error) {
                if (const auto self = weak.lock()) {
                    self->runAlert(error);
                }
            },
            [weak]() -> std::shared_ptr<RegistrationUndoManager> {
                const auto self = weak.lock();
                return self ? self->NSDocument::undoManager() : nullptr;
            });
    } else {
        imageDropHandler_.reset();
    }
    // Delegates are told only after the drop handler matches the new content.
    delegates | [this](DocumentDelegate& delegate) { delegate.documentContentDidChange(*this); };
}

namespace {

void ensureOpenSaveStoryboard() {
    if (!NSStoryboard::hasController("OpenSave", "SaveAccessoryView")) {
        registerOpenSaveStoryboard();
    }
}

} // namespace

SaveAccessoryViewController& Document::accessoryViewController() {
    // The accessory is built on first use and kept. Its writable types are set once, at that
    // point.
    if (!accessoryViewController_) {
        ensureOpenSaveStoryboard();
        accessoryViewController_ =
            instantiateController<SaveAccessoryViewController>("OpenSave", "SaveAccessoryView");
        accessoryViewController_->writableTypes = writableTypes();
    }
    return *accessoryViewController_;
}

DocumentConversionController& Document::conversionController() {
    if (!conversionController_) {
        ensureOpenSaveStoryboard();
        conversionController_ = instantiateController<DocumentConversionController>(
            "OpenSave", "DocumentFormatConversionPanel");
    }
    return *conversionController_;
}

void Document::makeWindowControllers() {
    // The document storyboard is registered on demand, as with the open/save storyboard above.
    if (!NSStoryboard::hasController("Document", "Document Window Controller")) {
        registerDocumentStoryboard();
    }
    const auto controller =
        instantiateController<NSWindowController>("Document", "Document Window Controller");
    addWindowController(controller);
    const auto content = controller->contentViewController();
    if (!content) {
        fatalError("The document window has no content view controller");
    }
    // The window's content gets the document as its represented object, which is how the views
    // reach the canvas.
    content->setRepresentedObject(sharedAs<Document>());
}

bool Document::autosavesInPlace() const {
    // Only a document already in the native type autosaves over its own file. autosavingFileType
    // below always gives the native type, whatever the document's type.
    return fileType() == DocumentFileTypes::identifier(FileType::velmora);
}

std::optional<std::string> Document::autosavingFileType() const {
    return std::string(DocumentFileTypes::identifier(FileType::velmora));
}

std::vector<std::string> Document::writableTypes() const {
    return DocumentFileTypes::writableIdentifiers();
}

std::string Document::fileTypeFromLastRunSavePanel() const {
    // const_cast is needed because the accessory is built lazily, which changes the document.
    auto& accessory = const_cast<Document&>(*this).accessoryViewController();
    const auto identifier = accessory.selectedIdentifier();
    if (!identifier || !DocumentFileTypes::fileType(*identifier)) {
        fatalError("The save panel's format is none of the document types");
    }
    return *identifier;
}

void Document::read(const URL& url, const std::string& typeName) {
    // Only a first read opens the file for editing: a revert or a reload
    // replaces content that is there already.
    const bool opening = !content_ && !viewingMode_;
    try {
        const FileType type = fileTypeOrThrow(typeName);
        // An edited native file is read into memory of its own. A viewed version of any type goes
        // through readFile, and a native one then becomes a preview canvas.
        if (type == FileType::velmora && !viewingMode_) {
            setContent(readNativeCanvas(url));
        } else {
            read(readFile(url), typeName);
        }
        // Conversion is asked only on a first open. The conversion panel is passed in as a
        // closure, for shouldConvertOpenedDocument to use.
        if (opening && shouldConvertOpenedDocument(type, Preferences::shared(), [&] {
                return conversionController().runModal(url);
            })) {
            // Converting makes the document an untitled native one, so the opened flat file is
            // never written over.
            convertToNativeType();
        }
    } catch (const std::exception& error) {
        // With the handler off, as readAutosave sets it, the caller gets the raw error and no
        // alert is shown.
        if (!modalErrorOpenHandler) {
            throw;
        }
        runAlert(error);
        // The wrapper carries the original error. presentError skips NSPresentedError, so the user
        // sees this failure only once.
        throw NSPresentedError(std::current_exception());
    }
}

void Document::read(const Data& data, const std::string& typeName) {
    setContent(contentOf(data, fileTypeOrThrow(typeName), viewingMode_));
}

Document::Content Document::contentOf(const Data& data, FileType type, bool viewing) const {
    const bool native = type == FileType::velmora;
    // A viewed version becomes a preview canvas: native data through its own reader, any other
    // format through its bitmap.
    if (viewing) {
        if (native) {
            return NativeDocument::readPreviewCanvas(data);
        }
        return std::make_shared<PreviewCanvas>(*ImageImport::bitmap(
            data, ImageImport::CheckOrder::formatFirst, DocumentError::Kind::unsupportedFormat));
    }
    if (native) {
        return NativeDocument::readCanvas(data);
    }
    const auto bitmap = ImageImport::bitmap(data, ImageImport::CheckOrder::formatFirst,
                                            DocumentError::Kind::unsupportedFormat);
    // A flat image becomes a layered canvas named after the document's display name.
    return LayeredCanvas::make(*bitmap, displayName());
}

Document::Flattened Document::flattened(const std::string& typeName) const {
    const auto canvas = layeredCanvas();
    if (!canvas) {
        throw DocumentError::missingCanvas();
    }
    const auto provider = bitmapProvider();
    if (!provider) {
        throw DocumentError::missingCanvas();
    }
    // Refused before the canvas is flattened, which costs a read-back.
    const auto type = DocumentFileTypes::fileType(typeName);
    if (!type || !DocumentFileTypes::isWritable(*type)) {
        throw DocumentError::unsupportedFormat();
    }
    // The bitmap is read back here, on the calling thread.
    return {canvas, provider->bitmap(), *type};
}

Document::FlattenedLater Document::flattenedLater(const std::string& typeName) const {
    const auto canvas = layeredCanvas();
    const auto provider = bitmapProvider();
    if (!canvas || !provider) {
        throw DocumentError::missingCanvas();
    }
    const auto type = DocumentFileTypes::fileType(typeName);
    if (!type || !DocumentFileTypes::isWritable(*type)) {
        throw DocumentError::unsupportedFormat();
    }
    // Only what the file is made of is taken: a native document needs no bitmap.
    if (*type == FileType::velmora) {
        // A native save carries previews to be made later and no bitmap; a flat save carries only
        // a bitmap to be made later.
        return {canvas, {}, provider->previewsLater(), *type};
    }
    return {canvas, provider->bitmapLater(), {}, *type};
}

NSDocument::Data Document::data(const std::string& typeName) {
    // Unlike write, this flattens and encodes everything synchronously on the calling thread.
    const Flattened flat = flattened(typeName);
    if (flat.type == FileType::velmora) {
        return NativeDocument::data(*flat.canvas, flat.bitmap);
    }
    return FlatExport::data(*flat.bitmap, flat.type);
}

std::optional<FileChangeStamp> Document::write(const URL& url, const std::string& typeName) {
    // Here the background write runs at once on the calling thread. As a save-to, it leaves the
    // autosave record untouched.
    return prepareAsynchronousWrite(url, typeName, NSSaveOperationType::saveToOperation)();
}

bool Document::canAsynchronouslyWrite(const URL&, const std::string&, NSSaveOperationType) const {
    // Every type may be written in the background, since prepareAsynchronousWrite takes all the
    // pixels it needs up front.
    return true;
}

namespace {

double secondsBetween(std::chrono::steady_clock::time_point a,
                      std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A native document's file streamed through a temporary file, the version of
// the file it replaces kept meanwhile. `written` gets the stamp of that
// temporary at the writer's last call before its rename: complete, and known
// to no other program yet.
// Answers the seconds the version store took beside the file's own writing.
double writeNative(const URL& url, CanvasArchive::PreparedWrite& canvas,
                   const BitmapProvider::PreviewsLater& previews,
                   const std::shared_ptr<VersionStore>& store, VersionStore::Replaced replaced,
                   CanvasArchive::WriteSteps& steps, std::optional<FileChangeStamp>& written) {
    // The store's hook runs first, and only then is the temporary stamped, so the stamp is of the
    // file as it will be renamed.
    const auto stamping = [&](const VersionStore::BeforeReplace& beforeReplace) {
        return [&, beforeReplace](const fs::path& temporary) {
            if (beforeReplace) {
                beforeReplace(temporary);
            }
            written = FileChangeStamp::of(temporary);
        };
    };
    // Without a store the file is written directly, and no time is spent on versions.
    if (!store) {
        NativeDocument::write(url.filePath(), canvas, previews, &steps, stamping({}));
        return 0;
    }
    const auto began = std::chrono::steady_clock::now();
    double writing = 0;
    store->replaceFile(
        url,
        [&](const VersionStore::BeforeReplace& beforeReplace) {
            const auto start = std::chrono::steady_clock::now();
            NativeDocument::write(url.filePath(), canvas, previews, &steps,
                                  stamping(beforeReplace));
            writing = secondsBetween(start, std::chrono::steady_clock::now());
        },
        replaced);
    // Version time is the store's total minus the writing inside it: 1.5 s in replaceFile with 1.2
    // s of writing gives 0.3 s.
    return secondsBetween(began, std::chrono::steady_clock::now()) - writing;
}

} // namespace

// Only the work that takes the pixels is committed here (snapshots on the
// device's timeline, no copy): the flattened canvas, the patches' TIFFs, the
// previews, the archive and the file are made on the save's thread from
// pixels no later edit changes.
NSDocument::BackgroundWrite Document::prepareAsynchronousWrite(const URL& url,
                                                               const std::string& typeName,
                                                               NSSaveOperationType operation) {
    const auto start = std::chrono::steady_clock::now();
    const FlattenedLater flat = flattenedLater(typeName);
    const auto read = std::chrono::steady_clock::now();
    auto steps = std::make_shared<CanvasArchive::WriteSteps>();
    std::shared_ptr<CanvasArchive::PreparedWrite> canvas;
    if (flat.type == FileType::velmora) {
        // For a native type the canvas is prepared here, on the calling thread. Its patches are
        // encoded later, by the write on the save's thread.
        canvas = std::make_shared<CanvasArchive::PreparedWrite>(
            *flat.canvas, steps.get(), CanvasArchive::PreparedWrite::Patches::encodedByWrite);
    }
    const double mainThread = secondsBetween(start, std::chrono::steady_clock::now());
    const double flattening = secondsBetween(start, read);
    // An autosave of a document without a file has no versions to keep.
    const auto store =
        operation == NSSaveOperationType::autosaveElsewhereOperation ? nullptr : versionStore;
    // Only these operations write the document's own file; a save-to or an autosave elsewhere
    // leaves the document's record alone.
    const bool ownFile = operation == NSSaveOperationType::saveOperation ||
                         operation == NSSaveOperationType::saveAsOperation ||
                         operation == NSSaveOperationType::autosaveInPlaceOperation;
    // Only while the file is still what this document's autosave made of it.
    const auto replaced = ownFile && autosavedFile_->has_value() &&
                                  FileChangeStamp::of(url.filePath()) == *autosavedFile_
                              ? VersionStore::Replaced::autosaved
                              : VersionStore::Replaced::saved;
    // Neither the canvas nor the document: only what the file is made of.
    return [url, name = displayName(), store, replaced, type = flat.type, bitmap = flat.bitmap,
            previews = flat.previews, canvas = std::move(canvas), steps, mainThread, flattening,
            ownFile, isAutosave = operation == NSSaveOperationType::autosaveInPlaceOperation,
            autosavedFile = autosavedFile_] {
        const auto began = std::chrono::steady_clock::now();
        // The wall-clock start is what removeStaleTemporaries compares with, to tell older
        // temporaries from this save's.
        const auto started = std::chrono::system_clock::now();
        // Named by the document and its file, never by the hidden temporary.
        const auto failed = [&](const std::exception& error) {
            return Error({"The document \"" + name + "\" could not be saved as \"" +
                              url.lastPathComponent() + "\".",
                          error.what()});
        };
        double versions = 0;
        std::optional<FileChangeStamp> written;
        try {
            if (type == FileType::velmora) {
                versions = writeNative(url, *canvas, previews, store, replaced, *steps, written);
            } else if (const Data bytes = FlatExport::data(*bitmap(), type); store) {
                written = FileChangeStamp::of(store->replaceFile(url, bytes, replaced));
            } else {
                written =
                    FileChangeStamp::of(writeFileAtomically(url.filePath(), bytes, std::nullopt));
            }
        } catch (const std::system_error& error) {
            throw failed(error);
        } catch (const PropertyListError& error) {
            // Only a property-list error about the file becomes the named save error; any other
            // passes through unchanged.
            if (error.code() != PropertyListError::Code::fileError) {
                throw;
            }
            throw failed(error);
        }
        if (ownFile) {
            *autosavedFile = isAutosave ? FileChangeStamp::of(url.filePath()) : std::nullopt;
        }
        logFileResources().log(
            "Wrote %{public}@: on the main thread %f s (flattened canvas %f s, patches %f s, "
            "archive %f s), then on the save's thread %f s (waiting for the previews %f s: made "
            "in %f s, JPEG %f s; file %f s; patches encoded in %f s; versions %f s)",
            url.lastPathComponent(), mainThread, flattening, steps->patches, steps->archive,
            secondsBetween(began, std::chrono::steady_clock::now()), steps->previews,
            steps->previewsMade, steps->previewsEncoded, steps->file, steps->patchesEncoded,
            versions);
        // Saves killed before their rename left their temporaries; this one went through.
        removeStaleTemporaries(url.filePath(), started);
        return written;
    };
}

std::string Document::versionType(const URL& version) const {
    // A version's type comes from its path; if the path tells none, the document's own type is
    // used.
    if (const auto type = DocumentFileTypes::fileTypeForPath(version.path())) {
        return std::string(DocumentFileTypes::identifier(*type));
    }
    return fileType();
}

bool Document::restoreVersion(const URL& version) {
    const auto current = layeredCanvas();
    const auto undo = NSDocument::undoManager();
    // Restoring needs a layered canvas to put back on undo, a file to keep versions of and an undo
    // manager.
    if (current == nullptr || !fileURL() || undoManager() == nullptr) {
        return false;
    }
    Content restored;
    try {
        // The version is read whole, as editable content, before anything changes. A failed read
        // alerts and leaves the document untouched.
        restored = contentOf(readFile(version), fileTypeOrThrow(versionType(version)), false);
    } catch (const std::exception& error) {
        runAlert(error);
        return false;
    }
    // Kept first, the current state must not cost the version brought back.
    const auto store = versionStore;
    std::optional<VersionStore::Spared> spared;
    if (store) {
        // spared lives until the function returns, across the keeping of the current state.
        spared.emplace(*store, version);
    }
    // If the current state cannot be kept, for example because its autosave failed, nothing is
    // restored.
    if (!keepCurrentStateAsVersion()) {
        return false;
    }
    // The undo group puts the current canvas back under one named action.
    undo->beginUndoGrouping();
    registerContentUndo(*undo, current);
    undo->setActionName("Restore Version");
    undo->endUndoGrouping();
    // The content is replaced only after the undo is registered, so undo has the old canvas.
    setContent(std::move(restored));
    return true;
}

void Document::browseVersions() {
    // Each document has one browser: an open one is brought forward instead of opening a second.
    if (versionsBrowser_ != nullptr && versionsBrowser_->isOpen()) {
        versionsBrowser_->window()->makeKeyAndOrderFront();
        return;
    }
    // A save in flight keeps its version as it ends: the list waits for it.
    waitForSaves();
    versionsBrowser_ = DocumentVersionsBrowser::browse(*this);
}

bool Document::validateMenuItem(const NSMenuItem& item) {
    // A version that is only viewed is never written nor browsed itself.
    if (viewingMode_ &&
        (item.action() == "saveDocument:" || item.action() == "saveDocumentAs:" ||
         item.action() == "revertDocumentToSaved:" || item.action() == "browseDocumentVersions:")) {
        return false;
    }
    if (item.action() == "browseDocumentVersions:") {
        // Browsing is offered only when restoreVersion's own conditions, plus a version store, all
        // hold.
        return fileURL() && versionStore != nullptr && layeredCanvas() != nullptr &&
               undoManager() != nullptr;
    }
    return ManagedDocument::validateMenuItem(item);
}

void Document::registerContentUndo(UndoManager& undo, std::shared_ptr<LayeredCanvas> canvas) {
    // Each undo registers the canvas it replaces, so redo swaps back and the two alternate. The
    // captured canvas is held strongly until then.
    undo.registerUndo<Document>(sharedAs<Document>(), [canvas](Document& document) {
        const auto replaced = document.layeredCanvas();
        const auto manager = document.NSDocument::undoManager();
        if (replaced != nullptr) {
            document.registerContentUndo(*manager, replaced);
        }
        document.setContent(canvas);
    });
}

bool Document::keepCurrentStateAsVersion() {
    // Unsaved changes reach the file first, so they too can be browsed.
    if (autosavesInPlace() && isDocumentEdited() && !autosaveInPlaceIfNeeded()) {
        return false;
    }
    if (versionStore) {
        try {
            // fileURL is dereferenced unchecked; restoreVersion has checked it first.
            versionStore->keepVersion(*fileURL());
        } catch (const std::exception& error) {
            // Undo still brings the state back.
            logFileResources().error("No version kept of %{public}@: %{public}@", fileURL()->path(),
                                     error.what());
        }
    }
    return true;
}

void Document::convertToNativeType() {
    const auto native = std::string(DocumentFileTypes::identifier(FileType::velmora));
    if (fileType() == native) {
        fatalError("Converting a document that has the native type already");
    }
    setFileType(native);
    if (const auto url = fileURL()) {
        // The display name keeps the old file's stem: "sketch.png" becomes "sketch".
        setDisplayName(url->filePath().stem().string());
    }
    setFileURL(std::nullopt);
}

void Document::runAlert(const std::exception& error) {
    makeAlert(error)->runModal();
}

void Document::presentError(const std::exception& error) {
    // Errors already shown, wrapped by read, are not shown again.
    if (dynamic_cast<const NSPresentedError*>(&error) == nullptr) {
        runAlert(error);
    }
}

bool Document::prepareSavePanel(NSSavePanel& panel) {
    panel.setExtensionHidden(false);
    auto& accessory = accessoryViewController();
    accessory.savePanel = panel.sharedAs<NSSavePanel>();
    panel.accessoryView = accessory.view();
    // viewWillAppear is called here, while the panel is prepared, before the panel runs.
    accessory.viewWillAppear();
    return true;
}

std::optional<NSDocument::SaveDestination> Document::runSavePanel() {
    const auto panel = NSSavePanel::savePanel();
    panel->nameFieldStringValue = displayName();
    if (const auto url = fileURL()) {
        // The panel opens in the folder of the document's current file, if it has one.
        panel->directoryURL = url->deletingLastPathComponent();
    }
    if (!prepareSavePanel(*panel) || panel->runModal() != NSModalResponseOK || !panel->url()) {
        return std::nullopt;
    }
    // The saved type is whatever the accessory had selected when the panel closed.
    return SaveDestination{*panel->url(), fileTypeFromLastRunSavePanel()};
}

} // namespace velmora
