// How the Layers panel follows the front document and turns its buttons and drops into edits.
#include "UtilityPanels/Layers/LayersViewController.hpp"

#include "Canvas/GroupLayer.hpp"
#include "Canvas/RasterLayer.hpp"
#include "Document/Document.hpp"
#include "Document/FrontDocumentController.hpp"
#include "Extensions/IndexPathExtensions.hpp"
#include "UtilityPanels/Layers/IndexPathCoding.hpp"
#include "UtilityPanels/Layers/LayerItemView.hpp"
#include "desktop/controls/NSSegmentedControl.hpp"
#include "desktop/pasteboard/NSFilePromiseReceiver.hpp"
#include "foundation/FatalError.hpp"

#include <QIcon>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

namespace velmora {

namespace {

// An empty prefix matches every path; [1] is a prefix of [1, 2], while [1, 2] is not a prefix of
// [1] because it is longer.
bool isPrefix(const IndexPath& prefix, const IndexPath& path) {
    return prefix.count() <= path.count() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

} // namespace

// Joins the documents' weak subscriber lists for the panel.
class LayersViewController::DocumentForwarder : public DocumentDelegate {
public:
    // Holds the panel weakly, so a document's subscriber list never keeps the panel alive; calls
    // that arrive after the panel is gone are dropped.
    explicit DocumentForwarder(std::weak_ptr<LayersViewController> panel)
        : panel_(std::move(panel)) {}
    void documentContentDidChange(Document& document) override {
        if (const auto panel = panel_.lock()) {
            panel->documentContentDidChange(document);
        }
    }

private:
    std::weak_ptr<LayersViewController> panel_;
};

// Without a tracker the shared front-document controller is used.
LayersViewController::LayersViewController(FrontDocumentController* tracker)
    : tracker_(tracker != nullptr ? tracker : &FrontDocumentController::shared()),
      filePromisePasteboardTypes_(NSFilePromiseReceiver::readableDraggedTypes()) {}

// Detaches the model so the view no longer points at the adapter's tree controller once the panel
// goes.
LayersViewController::~LayersViewController() {
    if (outlineView) {
        outlineView->setModel(nullptr);
    }
}

ThrottledClipView* LayersViewController::layersClipView() const {
    return outlineView ? &outlineView->clipView() : nullptr;
}

// Segment 0 adds a raster layer, 1 adds a group and 2 removes; layerControlPressed relies on this
// order. A text label stands in when the theme has no icon.
void LayersViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(4);
    outlineView = new LayersOutlineView(view);
    layout->addWidget(outlineView, 1);
    layerControls = new NSSegmentedControl(view);
    layerControls->setSegmentCount(3);
    const char* icons[] = {"list-add", "folder-new", "list-remove"};
    const char* labels[] = {"+", "Group", "\u2212"};
    for (int segment = 0; segment < 3; ++segment) {
        const QIcon icon = QIcon::fromTheme(QString::fromLatin1(icons[segment]));
        if (icon.isNull()) {
            layerControls->setLabel(labels[segment], segment);
        } else {
            layerControls->setImage(icon, segment);
        }
    }
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(layerControls);
    row->addStretch();
    layout->addLayout(row);
    setView(view);
}

// Needs loadView to have run, since outlineView and layerControls are used unchecked. Every
// callback captures the panel weakly. The initial option makes frontDocumentDidChange run at once
// with the current front document.
void LayersViewController::viewDidLoad() {
    NSViewController::viewDidLoad();
    const std::weak_ptr<LayersViewController> weak = weakAs<LayersViewController>();
    documentForwarder_ = std::make_shared<DocumentForwarder>(weak);
    layerControls->action = [weak](NSSegmentedControl& control) {
        if (const auto self = weak.lock()) {
            self->layerControlPressed(control.selectedSegment());
        }
    };
    outlineView->viewForItem = [weak](const QModelIndex& index) -> QWidget* {
        const auto self = weak.lock();
        const LayerNode* node =
            self && self->adapter_ ? self->adapter_->treeController().node(index) : nullptr;
        return node != nullptr ? self->viewForItem(*node) : nullptr;
    };
    outlineView->draggingSessionWillBegin = [weak](const QModelIndex& index) {
        const auto self = weak.lock();
        const LayerNode* node =
            self && self->adapter_ ? self->adapter_->treeController().node(index) : nullptr;
        if (node != nullptr) {
            self->draggingSessionWillBegin(node->layer);
        }
    };
    outlineView->draggingSessionEnded = [weak] {
        if (const auto self = weak.lock()) {
            self->draggingSessionEnded();
        }
    };
    activeDocumentObservation_ = tracker_->observeFrontDocument(
        NSKeyValueObservingOptions::initial | NSKeyValueObservingOptions::newValue,
        [weak](const auto& change) {
            if (const auto self = weak.lock()) {
                // A front document that can no longer be locked is treated as no document, which
                // empties the panel.
                self->frontDocumentDidChange(change.newValue ? change.newValue->lock() : nullptr);
            }
        });
}

std::shared_ptr<NSDocument> LayersViewController::frontDocument() const {
    return tracker_->frontDocument();
}

std::shared_ptr<Document> LayersViewController::frontLayeredDocument() const {
    auto document = std::dynamic_pointer_cast<Document>(frontDocument());
    return document && document->layeredCanvas() ? document : nullptr;
}

std::shared_ptr<LayeredCanvas> LayersViewController::frontLayeredCanvas() const {
    const auto document = frontLayeredDocument();
    return document ? document->layeredCanvas() : nullptr;
}

// Moves the forwarder from the previous document to the new one, so only the front document's
// changes reach the panel. A front that is not a Document clears the outline and updates the
// buttons.
void LayersViewController::frontDocumentDidChange(const std::shared_ptr<NSDocument>& front) {
    // A document in the background must not take the panel over.
    if (const auto previous = observedDocument_.lock()) {
        previous->delegates -= documentForwarder_;
    }
    observedDocument_.reset();
    if (const auto document = std::dynamic_pointer_cast<Document>(front)) {
        document->delegates += std::static_pointer_cast<DocumentDelegate>(documentForwarder_);
        observedDocument_ = document;
        documentContentDidChange(*document);
        return;
    }
    setAdapter(nullptr);
    updateLayerControls();
}

// Any content change builds a fresh adapter, so the outline is rebuilt from the canvas each time.
void LayersViewController::documentContentDidChange(Document& document) {
    if (frontDocument().get() != &document) {
        return;
    }
    // Without a layered canvas the panel shows nothing, never the previous layers.
    const auto canvas = document.layeredCanvas();
    setAdapter(canvas ? CanvasTreeAdapter::make(canvas) : nullptr);
    updateLayerControls();
}

// Setting the same non-null adapter again does nothing; null always passes, so the model gets
// cleared. old keeps the previous tree alive until the view has switched models. Each new tree
// brings its own selection model, so the selection signal is connected again per adapter.
void LayersViewController::setAdapter(std::shared_ptr<CanvasTreeAdapter> adapter) {
    if (adapter == adapter_ && adapter) {
        return;
    }
    const auto old = std::move(adapter_);
    adapter_ = std::move(adapter);
    if (!outlineView) {
        return;
    }
    if (!adapter_) {
        outlineView->setModel(nullptr);
        return;
    }
    LayerTreeController& tree = adapter_->treeController();
    tree.dataSource =
        std::static_pointer_cast<LayerOutlineDataSource>(sharedAs<LayersViewController>());
    outlineView->setModel(&tree);
    outlineView->setSelectionModel(tree.selectionModel());
    const std::weak_ptr<LayersViewController> weak = weakAs<LayersViewController>();
    QObject::connect(tree.selectionModel(), &QItemSelectionModel::selectionChanged, outlineView,
                     [weak] {
                         if (const auto self = weak.lock()) {
                             self->outlineViewSelectionDidChange();
                         }
                     });
}

void LayersViewController::updateLayerControls() {
    if (!layerControls) {
        return;
    }
    const bool hasCanvas = frontLayeredCanvas() != nullptr;
    // Add and group only need a canvas; remove also needs a selected layer.
    layerControls->setEnabled(hasCanvas, 0);
    layerControls->setEnabled(hasCanvas, 1);
    layerControls->setEnabled(
        hasCanvas && adapter_ && adapter_->treeController().selectedLayer() != nullptr, 2);
}

// Pushes the outline's selection into the canvas as its active layer; an empty selection sets a
// null active layer. The set is skipped when the two already match.
void LayersViewController::outlineViewSelectionDidChange() {
    updateLayerControls();
    const auto selected = adapter_ ? adapter_->treeController().selectedLayer() : nullptr;
    const auto canvas = frontLayeredCanvas();
    const auto active = canvas ? canvas->activeLayer() : nullptr;
    if (selected == active || !canvas) {
        return;
    }
    canvas->setActiveLayer(selected);
}

void LayersViewController::layerControlPressed(int segment) {
    if (segment < 0 || segment > 2) {
        // Only three segments exist.
        fatalError("");
    }
    const auto canvas = frontLayeredCanvas();
    if (!canvas || !adapter_) {
        return;
    }
    const auto selected = adapter_->treeController().selectedLayer();
    const auto selectedPath = selected ? canvas->path(*selected) : std::nullopt;
    if (segment == 2) {
        if (!selectedPath) {
            // Remove is enabled only with a selected layer, which is expected to have a path in
            // the front canvas.
            fatalError("Internal inconcistency");
        }
        canvas->removeLayer(*selectedPath);
        updateLayerControls();
        return;
    }
    // Names use the flattened layer count minus one: with 4 flattened values the new layer is
    // named "Layer 3".
    const size_t k = canvas->layerTree()->flattenedValues().size() - 1;
    std::shared_ptr<Layer> layer;
    if (segment == 0) {
        layer = RasterLayer::make("Layer " + std::to_string(k));
    } else {
        layer = GroupLayer::make("Group " + std::to_string(k));
    }
    // With a selection the new layer goes at next of the selected path; otherwise at the top-level
    // index one past the last, e.g. [3] when there are 3 top-level layers.
    const IndexPath path = selectedPath
                               ? next(*selectedPath)
                               : IndexPath{IndexPath::Element(canvas->immediateLayers().size())};
    canvas->insertLayer(layer, path);
    canvas->setActiveLayer(layer);
    updateLayerControls();
}

// Each call makes a new, parentless row; setIndexWidget in the outline takes it. The row looks up
// the front document through the tracker each time it asks.
QWidget* LayersViewController::viewForItem(const LayerNode& node) {
    auto* row =
        new LayerItemView(nullptr, [tracker = tracker_] { return tracker->frontDocument(); });
    row->represent(node.layer);
    return row;
}

void LayersViewController::draggingSessionWillBegin(const std::shared_ptr<Layer>& layer) {
    // acceptDrop moves a layer only while this flag is set and the dropped path still names this
    // layer.
    draggedLayer_ = layer;
    dragging_ = true;
}

void LayersViewController::draggingSessionEnded() {
    draggedLayer_.reset();
    dragging_ = false;
}

// Writes the layer's canvas path as JSON under the layer format; a layer missing from the front
// canvas gives no item, so it cannot be dragged.
std::optional<NSPasteboardItem> LayersViewController::pasteboardWriter(const LayerNode& node) {
    const auto canvas = frontLayeredCanvas();
    const auto path = canvas ? canvas->path(*node.layer) : std::nullopt;
    if (!path) {
        return std::nullopt;
    }
    NSPasteboardItem item;
    item.setData(encodeIndexPathJSON(*path), layerPasteboardType);
    return item;
}

NSDragOperation LayersViewController::validateDrop(const NSDraggingInfo& info, const LayerNode*,
                                                   int64_t childIndex) {
    // A child index of -1 means a drop onto a row rather than between rows, which is refused.
    if (childIndex == -1) {
        return NSDragOperation::none;
    }
    return info.draggingPasteboard().availableType({layerPasteboardType}) ? NSDragOperation::move
                                                                          : NSDragOperation::copy;
}

// Turns an outline row into a canvas path. A null item is the canvas top level; a non-null item
// must be a container with a path. Rows count from the other end of the container's layers: with 3
// layers, row 0 becomes index 3 and row 3 becomes index 0.
std::optional<IndexPath> LayersViewController::dropDestination(const LayerNode* item,
                                                               int64_t childIndex) const {
    const auto canvas = frontLayeredCanvas();
    if (!canvas) {
        return std::nullopt;
    }
    std::shared_ptr<LayerContainer> container = canvas;
    IndexPath destination;
    if (item != nullptr) {
        container = asContainer(item->layer);
        const auto path = canvas->path(*item->layer);
        if (!container || !path) {
            return std::nullopt;
        }
        destination = *path;
    }
    // Row 0 becomes index count, the end of the container's list.
    const int64_t row = childIndex == -1 ? 0 : childIndex;
    const auto count = int64_t(container->immediateLayers().size());
    if (row < 0 || row > count) {
        return std::nullopt;
    }
    destination.append(count - row);
    return destination;
}

bool LayersViewController::acceptDrop(const NSDraggingInfo& info, const LayerNode* item,
                                      int64_t childIndex) {
    const auto destination = dropDestination(item, childIndex);
    if (!destination) {
        return false;
    }
    const auto& items = info.draggingPasteboard().pasteboardItems();
    const auto data = items.empty() ? std::nullopt : items.front().data(layerPasteboardType);
    // Decodable layer data means a layer move; anything else goes to the document's image drop
    // handler.
    if (const auto source = data ? decodeIndexPathJSON(*data) : std::nullopt) {
        // Only this panel's own drag, naming the layer it started with, moves.
        const auto canvas = frontLayeredCanvas();
        const auto dragged = draggedLayer_.lock();
        if (!dragging_ || !dragged || !canvas || canvas->layer(*source) != dragged) {
            return false;
        }
        return moveLayer(*source, *destination);
    }
    const auto document = frontLayeredDocument();
    const auto handler = document ? document->imageDropHandler() : nullptr;
    if (!handler) {
        return false;
    }
    const MTLSize size = document->layeredCanvas()->size();
    // Images dropped from outside are placed at the canvas centre: a size of 800 by 600 gives the
    // point (400, 300).
    return handler->performDrop(info, destination,
                                CGPoint{double(size.width / 2), double(size.height / 2)});
}

bool LayersViewController::moveLayer(const IndexPath& source, const IndexPath& destination) {
    // Refuses to move a layer onto its own path and into its own subtree: source [1] with
    // destination [1, 0] would put a group inside itself.
    if (source == destination || havingRemoved(destination, source) == source ||
        isPrefix(source, destination)) {
        return false;
    }
    const auto canvas = frontLayeredCanvas();
    if (!canvas) {
        return false;
    }
    canvas->moveLayer(source, destination);
    return true;
}

} // namespace velmora
