// How the preview tab follows its document, makes its renderer and fits the preview.
#include "Document/Viewers/PreviewViewController.hpp"

#include "Document/Document.hpp"
#include "MetalExtensions/MTLSizeExtensions.hpp"
#include "Rendering/BenchmarkedRenderer.hpp"
#include "foundation/DispatchQueue.hpp"
#include "foundation/FatalError.hpp"
#include "foundation/LogHandles.hpp"

#include <QEvent>
#include <QObject>

namespace velmora {

namespace {

// Tells the controller of every layout of its view.
class LayoutWatcher : public QObject {
public:
    // Parenting the watcher to the view makes Qt delete it with the view. The controller is held
    // weakly, so the watcher never keeps it alive.
    LayoutWatcher(QWidget* view, std::weak_ptr<PreviewViewController> controller)
        : QObject(view), controller_(std::move(controller)) {
        view->installEventFilter(this);
    }

protected:
    // Only Resize events are passed on to the controller. The base filter's answer is returned, so
    // the view still gets every event, resizes included.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            if (const auto controller = controller_.lock()) {
                controller->viewDidLayout();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::weak_ptr<PreviewViewController> controller_;
};

} // namespace

PreviewViewController::PreviewViewController() = default;

// Members are destroyed in reverse order of declaration, so metalView_, declared last, would go
// first. Clearing previewController_ here releases its renderer while that view is still held.
PreviewViewController::~PreviewViewController() {
    previewController_ = nullptr;
}

// The viewer is made in code, so it takes no drops. Its MTKView is kept in metalView_ for the
// renderers made later, and is cleared to the window's background colour.
void PreviewViewController::loadView() {
    auto* viewer = new Viewer(Viewer::Origin::code);
    metalView_ = viewer->view();
    metalView_->setClearColor(viewer->backgroundClearColor());
    setView(viewer);
    new LayoutWatcher(viewer, weakAs<PreviewViewController>());
}

// This is fatal rather than null when the view is anything but a Viewer, so callers can rely on
// the reference.
Viewer& PreviewViewController::viewer() {
    auto* viewer = dynamic_cast<Viewer*>(view());
    if (viewer == nullptr) {
        fatalError("The preview tab's view is not a canvas view");
    }
    return *viewer;
}

// Child controllers are given the object before the document check, so they follow even when it is
// not a document. A non-document object leaves the preview shown as it was.
void PreviewViewController::setRepresentedObject(std::shared_ptr<NSObject> object) {
    NSViewController::setRepresentedObject(std::move(object));
    for (const auto& child : childViewControllers()) {
        child->setRepresentedObject(representedObject());
    }
    const auto document = std::dynamic_pointer_cast<Document>(representedObject());
    if (document == nullptr) {
        return;
    }
    document->delegates +=
        std::static_pointer_cast<DocumentDelegate>(sharedAs<PreviewViewController>());
    showContentOf(*document);
}

std::shared_ptr<Document> PreviewViewController::representedDocument() const {
    return std::dynamic_pointer_cast<Document>(representedObject());
}

// The titlebar is held weakly. Joining the display model's delegates makes later zoom and rotation
// changes refresh it, and the update at the end fills it at once.
void PreviewViewController::showCanvasInfo(
    const std::shared_ptr<CanvasInfoTitlebarViewController>& titlebar) {
    canvasInfo_ = titlebar;
    titlebar->setCanvasInfoDataSource(sharedAs<PreviewViewController>());
    displayViewModel_->delegates +=
        std::static_pointer_cast<DisplayViewModelDelegate>(sharedAs<PreviewViewController>());
    updateCanvasInfo();
}

void PreviewViewController::updateCanvasInfo() {
    if (const auto titlebar = canvasInfo_.lock()) {
        titlebar->update();
    }
}

void PreviewViewController::documentContentDidChange(Document& document) {
    showContentOf(document);
}

// A document without a preview canvas drops the controller along with its renderer.
void PreviewViewController::showContentOf(const Document& document) {
    if (const auto canvas = document.previewCanvas()) {
        showPreview(canvas);
    } else {
        previewController_ = nullptr;
    }
}

void PreviewViewController::viewDidLayout() {
    if (metalView_ != nullptr) {
        metalView_->setNeedsDisplay(true);
    }
}

// A controller already showing this very canvas is kept, so its renderer and fit survive a
// repeated content change.
void PreviewViewController::showPreview(const std::shared_ptr<PreviewCanvas>& canvas) {
    if (previewController_ != nullptr && previewController_->canvas() == canvas) {
        return;
    }
    const auto device = MTLCreateSystemDefaultDevice();
    if (device == nullptr) {
        fatalError("No Metal device");
    }
    userActionsLogs().log("Created preview canvas of size %{public}@", description(canvas->size()));
    // The result is not used. The call only makes a view that is not a Viewer fatal before a
    // renderer is bound to metalView_.
    viewer();
    auto renderer = BenchmarkedRenderer::make(metalView_, device);
    previewController_ = nullptr; // its renderer gives up the view first
    previewController_ = PreviewController::make(std::move(renderer), displayViewModel_, canvas);
    metalView_->setNeedsDisplay(true);
    // Once the window has laid the view out.
    DispatchQueue::main().async([weak = weakAs<PreviewViewController>()] {
        if (const auto controller = weak.lock()) {
            // Passing true fits the canvas into the view, not only centring it.
            controller->updateTransform(true);
        }
    });
}

// The view model works in drawable pixels, so the bounds are scaled by drawable over bounds. For
// example, bounds of 800×600 with a 1600×1200 drawable give a scale of 2 and a view size of
// 1600×1200. A zero side uses 1, which avoids a division by zero.
std::optional<CGAffineTransform> PreviewViewController::updateTransform(bool fit) {
    if (previewController_ == nullptr) {
        return std::nullopt;
    }
    const auto canvas = previewController_->canvas();
    if (canvas == nullptr) {
        return std::nullopt;
    }
    const CGSize bounds = metalView_->boundsSize(), drawable = metalView_->drawableSize();
    const CGSize scale{bounds.width > 0 ? drawable.width / bounds.width : 1,
                       bounds.height > 0 ? drawable.height / bounds.height : 1};
    const MTLSize size = canvas->size();
    const CGAffineTransform replaced = displayViewModel_->resetTransform(
        {bounds.width * scale.width, bounds.height * scale.height},
        {CGFloat(size.width), CGFloat(size.height)}, fit);
    metalView_->setNeedsDisplay(true);
    return replaced;
}

} // namespace velmora
