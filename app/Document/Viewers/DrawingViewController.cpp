// How the canvas tab sets up its canvas, switches tools, turns gestures into display changes.
#include "Document/Viewers/DrawingViewController.hpp"

#include "Canvas/GroupLayer.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Document/Document.hpp"
#include "Extensions/NSRectEdgeExtensions.hpp"
#include "Preferences/DrawWithMouseWindowController.hpp"
#include "desktop/menus/NSMenuItem.hpp"
#include "desktop/windows/NSStoryboard.hpp"
#include "desktop/windows/NSWindow.hpp"
#include "foundation/DispatchQueue.hpp"
#include "foundation/FatalError.hpp"

#include <QEvent>
#include <algorithm>

namespace velmora {

namespace {

// Zoom steps: two zoom-ins double the scale, and a zoom-in followed by a zoom-out multiplies it by
// 1.4142… × 0.7071… ≈ 1.
constexpr CGFloat squareRootOfTwo = 1.4142135623730951;
constexpr CGFloat halfSquareRootOfTwo = 0.7071067811865475;

// Action names keep their trailing colon, as setAction registers them.
bool isUndoOrRedo(std::string_view action) {
    return action == "undo:" || action == "redo:";
}

// Tells the controller of each new size of its view and of each press into it.
class ViewWatcher : public QObject {
public:
    // Parented to the view, the watcher is deleted with it; the controller is held weakly, so a
    // view that outlives it forwards nothing.
    ViewWatcher(QWidget* view, std::weak_ptr<DrawingViewController> controller)
        : QObject(view), controller_(std::move(controller)) {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto controller = controller_.lock();
        // Once the controller is gone, every event falls to default and is only passed on.
        switch (controller != nullptr ? event->type() : QEvent::None) {
        case QEvent::Resize:
            // Ahead of the view's own handler, which sizes the drawable.
            static_cast<Viewer*>(watched)->updateViewGeometry();
            controller->viewDidLayout();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::TabletPress:
            controller->viewWillTakePress();
            break;
        default:
            break;
        }
        // The event is never consumed here, so the view still handles each resize and press.
        return QObject::eventFilter(watched, event);
    }

private:
    std::weak_ptr<DrawingViewController> controller_;
};

// The top-most raster layer as the Layers panel lists the tree, groups opened.
std::shared_ptr<Layer> topmostRasterLayer(const LayerContainer& container) {
    // Walks from last to first, the last being top-most, so a group is searched before the layers
    // under it, and a group without raster layers is passed over; with [A raster, G group holding
    // B raster], B is found.
    const auto& layers = container.immediateLayers();
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        if (std::dynamic_pointer_cast<RasterLayer>(*layer) != nullptr) {
            return *layer;
        }
        if (const auto group = std::dynamic_pointer_cast<GroupLayer>(*layer)) {
            if (auto inside = topmostRasterLayer(*group)) {
                return inside;
            }
        }
    }
    // An empty tree, or one of groups only, gives null.
    return nullptr;
}

} // namespace

DrawingViewController::DrawingViewController(DrawingSettings& settings) : settings_(settings) {
    // Each rotation step is 22.5°, clockwise being negative, and each zoom step is √2, both about
    // the view's center.
    setAction("resetCanvasTransform:", [this](NSObject*) { resetCanvasTransform(false); });
    setAction("resetCanvasTransformAndFit:", [this](NSObject*) { resetCanvasTransform(true); });
    setAction("rotateClockwise:", [this](NSObject*) { rotateCanvas(-22.5); });
    setAction("rotateCounterClockwise:", [this](NSObject*) { rotateCanvas(22.5); });
    setAction("zoomIn:", [this](NSObject*) { zoomCanvas(squareRootOfTwo); });
    setAction("zoomOut:", [this](NSObject*) { zoomCanvas(halfSquareRootOfTwo); });
    setAction("selectTool:", [this](NSObject* sender) {
        // Only an item that carries an identifier names a tool.
        const auto* item = dynamic_cast<const NSMenuItem*>(sender);
        if (item != nullptr && !item->identifier().empty()) {
            selectTool(item->identifier());
        }
    });
}

DrawingViewController::~DrawingViewController() {
    // The close handler is cleared before dismissing, so the popover's closing calls nothing back
    // on a controller being destroyed.
    if (popoverWindow_) {
        popoverWindow_->didCloseHandler = nullptr;
        popoverWindow_->dismiss();
    }
    // Scopes first: they hold the renderer the controller owns.
    liveScopes_.clear();
    drawingController_ = nullptr;
    gesturesProvider_ = nullptr;
}

std::shared_ptr<DrawingViewController> DrawingViewController::self() {
    return sharedAs<DrawingViewController>();
}

void DrawingViewController::loadView() {
    auto* viewer = new Viewer(Viewer::Origin::layout);
    metalView_ = viewer->view();
    setView(viewer);
    // Resizes and presses reach viewDidLayout and viewWillTakePress through this watcher.
    new ViewWatcher(viewer, weakAs<DrawingViewController>());
}

Viewer& DrawingViewController::viewer() {
    auto* viewer = dynamic_cast<Viewer*>(view());
    if (viewer == nullptr) {
        fatalError("The canvas tab's view is not a canvas view");
    }
    return *viewer;
}

void DrawingViewController::viewDidLoad() {
    NSViewController::viewDidLoad();
    // Picks the responder for the tool current at load; later tool changes arrive through
    // drawingSettingsDidUpdateActiveTool.
    updateActiveToolResponder();
    viewer().setViewerDelegate(self());
    settings_.delegates += std::static_pointer_cast<DrawingSettingsDelegate>(self());
    displayViewModel_->delegates += std::static_pointer_cast<DisplayViewModelDelegate>(self());
}

std::shared_ptr<UndoManager> DrawingViewController::undoManager() {
    return NSViewController::undoManager();
}

void DrawingViewController::setUpCanvas(const std::shared_ptr<LayeredCanvas>& canvas,
                                        const std::shared_ptr<UndoLockable>& undoLockable,
                                        const std::shared_ptr<UndoManager>& undoManager,
                                        const std::shared_ptr<BitmapReceiver>& bitmapReceiver) {
    Viewer& view = viewer();
    const auto previous = drawingController_;
    // setUp is handed the previous controller; getting the same one back means nothing changed,
    // and the rest, refitting included, is skipped.
    drawingController_ =
        DrawingController::setUp(previous, metalView_, displayViewModel_, canvas, undoLockable,
                                 undoManager, bitmapReceiver, settings_);
    if (drawingController_ == previous) {
        return;
    }
    // A decoded canvas has no active layer, and strokes need one. Not an edit:
    // nothing to undo, the document stays as it was read.
    if (canvas->activeLayer() == nullptr) {
        if (const auto layer = topmostRasterLayer(*canvas)) {
            canvas->setActiveLayer(layer);
        }
    }
    if (moveToolResponder_ != nullptr) {
        moveToolResponder_->canvasDidChange();
    }
    // A new canvas at an unchanged zoom has a new size to show.
    updateCanvasInfo();
    // Gestures under way held the old renderer.
    liveScopes_.clear();
    metalView_->setClearColor(view.backgroundClearColor());
    drawingController_->setDelegate(self());
    metalView_->setNeedsDisplay(true);
    // A fit with no transform yet marks the new canvas as due; fitNewCanvas refits on each layout
    // until the user changes the view.
    newCanvasFit_ = Fit{std::nullopt, {}};
    // Once the window has laid the view out.
    DispatchQueue::main().async([weak = std::weak_ptr<DrawingViewController>(self())] {
        if (const auto controller = weak.lock()) {
            controller->fitNewCanvas();
        }
    });
}

void DrawingViewController::viewDidLayout() {
    metalView_->setNeedsDisplay(true);
    fitNewCanvas();
}

// A fit is recorded as the transform it set and the view size it was made for: fitted at 800 ×
// 600, a window grown to 1000 × 700 with the transform untouched is fitted again, but a zoom in
// between drops the fit for good.
void DrawingViewController::fitNewCanvas() {
    if (!newCanvasFit_) {
        return;
    }
    // The user zoomed, turned or panned since: their view stays.
    if (newCanvasFit_->transform && *newCanvasFit_->transform != displayViewModel_->transform()) {
        newCanvasFit_.reset();
        return;
    }
    const CGSize size = metalView_->boundsSize();
    // A view not yet laid out waits; the same size as the last fit needs no new one.
    if (size.width <= 0 || size.height <= 0 ||
        (newCanvasFit_->transform && newCanvasFit_->size == size)) {
        return;
    }
    // Without a drawing controller nothing is recorded and the fit stays due.
    if (resetCanvasTransform(true)) {
        newCanvasFit_ = Fit{displayViewModel_->transform(), size};
    }
}

// Pixels per point on each axis: bounds 500 wide with a 1000-wide drawable give 2; a zero bound
// gives 1 rather than a division by zero.
CGSize DrawingViewController::pointsToPixels() {
    const CGSize bounds = metalView_->boundsSize(), drawable = metalView_->drawableSize();
    return {bounds.width > 0 ? drawable.width / bounds.width : 1,
            bounds.height > 0 ? drawable.height / bounds.height : 1};
}

// View points become drawable pixels, then the inverted display transform takes them to canvas
// coordinates; at 2 pixels per point, (10, 20) becomes (20, 40) before inversion.
CGPoint DrawingViewController::canvasPoint(CGPoint viewPoint) {
    const CGSize scale = pointsToPixels();
    const CGPoint pixels{viewPoint.x * scale.width, viewPoint.y * scale.height};
    return displayViewModel_->transform().inverted().apply(pixels);
}

// Returns nullopt before any canvas; otherwise it returns what resetTransform returns, which
// windowDidExitVersionBrowser later restores.
std::optional<CGAffineTransform> DrawingViewController::resetCanvasTransform(bool fit) {
    if (drawingController_ == nullptr) {
        return std::nullopt;
    }
    const CGSize bounds = metalView_->boundsSize(), scale = pointsToPixels();
    const MTLSize resolution = drawingController_->canvasResolution();
    // Both sizes are in pixels, so the reset compares like with like.
    const CGAffineTransform replaced = displayViewModel_->resetTransform(
        {bounds.width * scale.width, bounds.height * scale.height},
        {CGFloat(resolution.width), CGFloat(resolution.height)}, fit);
    metalView_->setNeedsDisplay(true);
    return replaced;
}

void DrawingViewController::rotateCanvas(CGFloat degrees) {
    // Rotation turns about the canvas point under the view's center and passes true, the flag a
    // gesture passes only on its end.
    const CGSize bounds = metalView_->boundsSize();
    displayViewModel_->rotate(degrees, canvasPoint({bounds.width / 2, bounds.height / 2}), true);
    metalView_->setNeedsDisplay(true);
}

void DrawingViewController::zoomCanvas(CGFloat factor) {
    const CGSize bounds = metalView_->boundsSize();
    displayViewModel_->magnify(factor, canvasPoint({bounds.width / 2, bounds.height / 2}), true);
    metalView_->setNeedsDisplay(true);
}

// Only three identifiers name tools; any other is fatal, and nullopt is ignored.
void DrawingViewController::selectTool(const std::optional<std::string>& identifier) {
    if (!identifier) {
        return;
    }
    if (*identifier == "moveTool") {
        settings_.setPersistentTool(DrawingTool::move);
    } else if (*identifier == "brushTool") {
        settings_.setPersistentTool(DrawingTool::brush);
    } else if (*identifier == "eraserTool") {
        settings_.setPersistentTool(DrawingTool::eraser);
    } else {
        fatalError("Unknown identifier: " + *identifier);
    }
}

bool DrawingViewController::validateItem(std::string_view identifier) {
    // Identifiers not ending in "Tool", an empty one included, are always enabled.
    if (!identifier.ends_with("Tool")) {
        return true;
    }
    // Tools are not switched while a stroke or a drag holds an undo lock.
    return undoManager() != nullptr;
}

bool DrawingViewController::validateMenuItem(const NSMenuItem& item) {
    // While strokes finish, undo is enabled only when none waits, and redo only when one does,
    // since redo drops it: undo with one waiting gives false, redo with one waiting gives true.
    if (isUndoOrRedo(item.action()) && strokesFinishing()) {
        return (item.action() == "undo:") != drawingController_->undoWaits();
    }
    return validateItem(item.identifier());
}

bool DrawingViewController::respondsToAction(std::string_view action) const {
    // Claims undo and redo while strokes finish, even where the base would not, so that they reach
    // performAction.
    return (isUndoOrRedo(action) && strokesFinishing()) ||
           NSViewController::respondsToAction(action);
}

void DrawingViewController::performAction(std::string_view action, NSObject* sender) {
    if (!isUndoOrRedo(action) || !strokesFinishing()) {
        NSViewController::performAction(action, sender);
    } else if (action == "undo:") {
        drawingController_->undoWhenStrokesFinish();
    } else {
        drawingController_->dropWaitingUndo();
    }
}

bool DrawingViewController::strokesFinishing() const {
    return drawingController_ != nullptr && drawingController_->isFinishingStrokes();
}

// A press ends any pending fit of a new canvas and drops a waiting undo.
void DrawingViewController::viewWillTakePress() {
    newCanvasFit_.reset();
    if (drawingController_ != nullptr) {
        drawingController_->dropWaitingUndo();
    }
}

void DrawingViewController::drawingSettingsDidUpdateActiveTool(DrawingSettings&, DrawingTool) {
    updateActiveToolResponder();
}

void DrawingViewController::updateActiveToolResponder() {
    if (settings_.currentTool() == DrawingTool::move) {
        // Each responder is made once and reused across tool switches.
        if (moveToolResponder_ == nullptr) {
            moveToolResponder_ = MoveToolResponder::make(self());
        }
        activeCommonToolResponder_ = moveToolResponder_;
    } else {
        if (drawingToolResponder_ == nullptr) {
            drawingToolResponder_ = DrawingToolResponder::make(self(), settings_);
        }
        activeCommonToolResponder_ = drawingToolResponder_;
    }
    Viewer& view = viewer();
    view.setToolResponder(activeCommonToolResponder_);
    // The old provider is dropped before the new one is made on the same view.
    gesturesProvider_ = nullptr;
    gesturesProvider_ = GesturesProvider::make(view, activeCommonToolResponder_, self());
    updateViewerCursor();
}

void DrawingViewController::updateViewerCursor() {
    viewer().refreshCursor();
}

void DrawingViewController::zoom(CGFloat factor, CGPoint at, GesturePhase phase) {
    // The display change is final only on the ended phase.
    displayViewModel_->magnify(factor, canvasPoint(at), phase == GesturePhase::ended);
    updateLiveScope("Magnify", phase);
}

void DrawingViewController::rotate(CGFloat degrees, CGPoint at, GesturePhase phase) {
    displayViewModel_->rotate(degrees, canvasPoint(at), phase == GesturePhase::ended);
    updateLiveScope("Rotate", phase);
}

// Each gesture name keeps its own live scope from began to ended, so a magnify and a rotate can
// overlap; a began before any canvas records none, and erasing it at ended does nothing, while
// phase none asks for a single redraw.
void DrawingViewController::updateLiveScope(const std::string& name, GesturePhase phase) {
    // A gesture before any canvas has no renderer to keep running.
    const auto renderer = drawingController_ ? drawingController_->renderer() : nullptr;
    switch (phase) {
    case GesturePhase::began:
        if (renderer != nullptr) {
            liveScopes_[name] = renderer->makeLiveScope();
        }
        break;
    case GesturePhase::changed:
        break;
    case GesturePhase::ended:
        liveScopes_.erase(name);
        break;
    case GesturePhase::none:
        if (renderer != nullptr) {
            renderer->needsDisplay();
        }
        break;
    }
}

NSDragOperation DrawingViewController::viewerDraggingEntered(Viewer&, const NSDraggingInfo& info) {
    const auto document = representedDocument();
    // Accepts only a copy, and only when the document has an image drop handler; any other drag is
    // refused.
    if (document == nullptr || document->imageDropHandler() == nullptr ||
        !contains(info.draggingSourceOperationMask(), NSDragOperation::copy)) {
        return NSDragOperation::none;
    }
    return NSDragOperation::copy;
}

bool DrawingViewController::viewerPerformDragOperation(Viewer& viewer, const NSDraggingInfo& info) {
    const auto document = representedDocument();
    const auto handler = document ? document->imageDropHandler() : nullptr;
    if (handler == nullptr) {
        return false;
    }
    // The drop lands at the canvas point under the pointer.
    return handler->performDrop(info, std::nullopt, canvasPoint(info.location(viewer)));
}

std::shared_ptr<Document> DrawingViewController::representedDocument() const {
    return std::dynamic_pointer_cast<Document>(representedObject());
}

const std::shared_ptr<CanvasInfoTitlebarViewController>&
DrawingViewController::titlebarViewController() {
    // Made on first use with this controller as its data source; the view is loaded now, so update
    // finds its labels.
    if (titlebarViewController_ == nullptr) {
        titlebarViewController_ = std::make_shared<CanvasInfoTitlebarViewController>();
        titlebarViewController_->setCanvasInfoDataSource(self());
        titlebarViewController_->loadViewIfNeeded();
    }
    return titlebarViewController_;
}

void DrawingViewController::updateCanvasInfo() {
    titlebarViewController()->update();
}

void DrawingViewController::viewDidAppear() {
    NSViewController::viewDidAppear();
    const auto shownIn = window();
    if (shownIn == nullptr) {
        return;
    }
    auto& center = NotificationCenter::defaultCenter();
    const auto weak = weakAs<DrawingViewController>();
    // Each appearance replaces the stored observations with ones for the window now showing the
    // view.
    windowObservations_ = {
        center.addObserver(std::string(NSWindow::didEnterVersionBrowserNotification), shownIn.get(),
                           DispatchQueue::main(),
                           [weak](const Notification&) {
                               if (const auto self = weak.lock()) {
                                   self->windowDidEnterVersionBrowser();
                               }
                           }),
        center.addObserver(std::string(NSWindow::didExitVersionBrowserNotification), shownIn.get(),
                           DispatchQueue::main(),
                           [weak](const Notification&) {
                               if (const auto self = weak.lock()) {
                                   self->windowDidExitVersionBrowser();
                               }
                           }),
    };
    const auto& titlebar = titlebarViewController();
    const auto& present = shownIn->titlebarAccessoryViewControllers();
    // The title bar accessory is added to a window only once, however often the view appears.
    if (std::find(present.begin(), present.end(), titlebar) == present.end()) {
        shownIn->addTitlebarAccessoryViewController(titlebar);
    }
}

const std::shared_ptr<AutoDismissViewController>& DrawingViewController::popoverViewController() {
    if (popoverViewController_ == nullptr) {
        // Built once from the storyboard and reused.
        popoverViewController_ = NSStoryboard::instantiateController<AutoDismissViewController>(
            "Document", "maximumLayerSizeReachedPopover");
    }
    return popoverViewController_;
}

void DrawingViewController::presentPopover(NSRectEdge edge) {
    const auto& popover = popoverViewController();
    // The same edge already showing does nothing; another edge dismisses the popover and presents
    // it again.
    if (popoverWindow_ && popoverWindow_->isShown() && popoverCurrentEdge_ == edge) {
        return;
    }
    if (const auto presenting = popover->presentingViewController()) {
        presenting->dismissViewController(popover);
    }
    const auto canvas = drawingController_ ? drawingController_->canvas() : nullptr;
    if (canvas == nullptr) {
        return;
    }
    const MTLSize size = canvas->size();
    // The normalized edge point is scaled to canvas pixels, moved by the display transform,
    // divided back to points and clamped: a normalized x of 1 on a 1000-wide canvas at identity
    // and 2 pixels per point gives 500, clamped to 399 in a 400-wide view.
    const CGPoint unit = normalizedPosition(edge);
    const CGPoint pixels = displayViewModel_->transform().apply(
        CGPoint{unit.x * CGFloat(size.width), unit.y * CGFloat(size.height)});
    const CGSize scale = pointsToPixels(), bounds = metalView_->boundsSize();
    // An edge scrolled off screen points from just inside the view's border.
    const CGPoint anchor{
        std::clamp(pixels.x / scale.width, CGFloat(1), std::max(CGFloat(1), bounds.width - 1)),
        std::clamp(pixels.y / scale.height, CGFloat(1), std::max(CGFloat(1), bounds.height - 1))};
    presentAsPopover(popover, {anchor, {1, 1}}, edge);
    popoverCurrentEdge_ = edge;
}

void DrawingViewController::presentAsPopover(const std::shared_ptr<NSViewController>& controller,
                                             CGRect rect, NSRectEdge edge) {
    // One popover window is made and reused; its close handler and recorded presentation are
    // replaced on each showing.
    if (popoverWindow_ == nullptr) {
        popoverWindow_ = PopoverWindow::make();
    }
    // A popover that closed by itself (a press outside) is no longer presented.
    popoverWindow_->didCloseHandler = [weakSelf = std::weak_ptr<DrawingViewController>(self()),
                                       weakShown = std::weak_ptr<NSViewController>(controller)] {
        const auto shown = weakShown.lock();
        if (const auto presenter = weakSelf.lock(); presenter && shown) {
            presenter->dismissViewController(shown);
        }
    };
    // Dismissing the presentation dismisses the window, if it still exists.
    recordPresentation(controller, [weakWindow = std::weak_ptr<PopoverWindow>(popoverWindow_)] {
        if (const auto window = weakWindow.lock()) {
            window->dismiss();
        }
    });
    popoverWindow_->show(controller, rect, &viewer(), edge);
}

void DrawingViewController::showDontDrawInGroupLayerNotification(const std::string& text) {
    dontDrawInGroupLayerNotification_->setText(text);
    dontDrawInGroupLayerNotification_->show();
}

void DrawingViewController::showBrushSizeBezel(const NSAttributedString& text) {
    brushSizeBezel_->setAttributedString(text);
    brushSizeBezel_->show();
}

void DrawingViewController::dismissBrushSizeBezel() {
    brushSizeBezel_->dismiss();
}

void DrawingViewController::showDrawWithMouseWarningIfNotDisabled() {
    DrawWithMouseWindowController::showIfNotDisabled();
}

void DrawingViewController::windowDidEnterVersionBrowser() {
    // Entering the versions browser fits the canvas and keeps what the reset returned, which is
    // nullopt before any canvas.
    transformOutsideVersionBrowser_ = resetCanvasTransform(true);
}

void DrawingViewController::windowDidExitVersionBrowser() {
    // Nothing is restored when no transform was kept on entry.
    if (transformOutsideVersionBrowser_) {
        // A canvas restored while browsing is not fitted when it is due, after
        // this: the view of before browsing stays.
        newCanvasFit_.reset();
        displayViewModel_->restoreTransform(*transformOutsideVersionBrowser_);
        metalView_->setNeedsDisplay(true);
    }
}

} // namespace velmora
