// How a document window's content joins its document, sets the canvas up and asks for a size.
#include "Document/Viewers/DocumentViewController.hpp"

#include "Document/Document.hpp"
#include "Document/Viewers/DrawingViewController.hpp"
#include "Document/Viewers/NewDocumentSettingsViewController.hpp"
#include "Document/Viewers/PreviewViewController.hpp"
#include "foundation/DispatchQueue.hpp"
#include "foundation/FatalError.hpp"

namespace velmora {

// The drawing controller is required, as loadView stops on a null one; the preview may be null,
// leaving a single tab.
DocumentViewController::DocumentViewController(std::shared_ptr<DrawingViewController> drawing,
                                               std::shared_ptr<PreviewViewController> preview)
    : drawing_(std::move(drawing)), preview_(std::move(preview)) {}

// The document holds its delegates weakly.
DocumentViewController::~DocumentViewController() = default;

void DocumentViewController::loadView() {
    auto* tabs = new QStackedWidget;
    tabView_ = tabs;
    setView(tabs);
    if (drawing_ == nullptr) {
        fatalError("A document view controller without its canvas tab");
    }
    // Tab order matters: viewDidAppear shows index 0 for a layered canvas and index 1 for a
    // preview.
    addChildViewController(drawing_);
    tabs->addWidget(drawing_->view());
    if (preview_ != nullptr) {
        addChildViewController(preview_);
        tabs->addWidget(preview_->view());
    }
    tabs->setCurrentIndex(0);
}

std::shared_ptr<Document> DocumentViewController::representedDocument() const {
    return std::dynamic_pointer_cast<Document>(representedObject());
}

void DocumentViewController::setRepresentedObject(std::shared_ptr<NSObject> object) {
    NSViewController::setRepresentedObject(std::move(object));
    for (const auto& child : childViewControllers()) {
        child->setRepresentedObject(representedObject());
    }
    // Tabs that are not yet children, because the view has not loaded, get the object directly.
    if (drawing_ != nullptr && drawing_->parentViewController() == nullptr) {
        drawing_->setRepresentedObject(representedObject());
    }
    if (preview_ != nullptr && preview_->parentViewController() == nullptr) {
        preview_->setRepresentedObject(representedObject());
    }
    const auto document = representedDocument();
    // The controller stops being the old document's delegate when the object becomes another
    // document or nothing.
    if (const auto old = joined_.lock(); old != nullptr && old != document) {
        old->delegates -=
            std::static_pointer_cast<DocumentDelegate>(sharedAs<DocumentViewController>());
        joined_.reset();
    }
    if (document == nullptr) {
        return;
    }
    // Joining only when not joined keeps a repeated set of the same document from adding the
    // delegate twice.
    if (joined_.expired()) {
        document->delegates +=
            std::static_pointer_cast<DocumentDelegate>(sharedAs<DocumentViewController>());
        joined_ = document;
    }
    // Runs on every set, even of the same document; setUpCanvas does nothing further when
    // DrawingController::setUp hands back the same controller.
    setUpCanvasOf(*document);
}

void DocumentViewController::documentContentDidChange(Document& document) {
    setUpCanvasOf(document);
}

void DocumentViewController::setUpCanvasOf(Document& document) {
    const auto canvas = document.layeredCanvas();
    // A document with only a preview canvas, or no content, sets nothing up.
    if (canvas == nullptr || drawing_ == nullptr) {
        return;
    }
    // The document serves as both the undo lockable and the bitmap receiver.
    const auto shared = document.sharedAs<Document>();
    // The lock holder's own undo manager answers none while an edit is locked.
    drawing_->setUpCanvas(canvas, shared, document.NSDocument::undoManager(), shared);
}

void DocumentViewController::viewDidAppear() {
    NSViewController::viewDidAppear();
    const auto document = representedDocument();
    // A layered canvas shows tab 0; a preview canvas shows tab 1 and borrows the drawing tab's
    // canvas information title bar; other content keeps the current tab and asks nothing.
    if (document != nullptr && document->layeredCanvas() != nullptr) {
        if (tabView_ == nullptr) {
            fatalError("A document view controller without its tab view");
        }
        tabView_->setCurrentIndex(0);
        return;
    }
    if (document != nullptr && document->previewCanvas() != nullptr) {
        if (tabView_ == nullptr || tabView_->count() < 2) {
            fatalError("A document view controller without its preview tab");
        }
        tabView_->setCurrentIndex(1);
        preview_->showCanvasInfo(drawing_->titlebarViewController());
        return;
    }
    if (document != nullptr && document->content()) {
        return;
    }
    // The flag is set before the queued turn, so later appearances never queue a second sheet.
    if (didTriggerNewDocumentSettingsSheet_) {
        return;
    }
    didTriggerNewDocumentSettingsSheet_ = true;
    // The segue runs a main-queue turn later, and only if the controller still exists then.
    DispatchQueue::main().async([weak = weakAs<DocumentViewController>()] {
        if (const auto self = weak.lock()) {
            self->performSegue("DocumentSettingsSheet", self.get());
        }
    });
}

void DocumentViewController::prepare(NSStoryboardSegue& segue, NSObject* sender) {
    NSViewController::prepare(segue, sender);
    if (const auto sheet = std::dynamic_pointer_cast<NewDocumentSettingsViewController>(
            segue.destinationController)) {
        // The sheet holds this controller weakly as its delegate.
        sheet->delegate = weakAs<NSViewController>();
    }
}

} // namespace velmora
