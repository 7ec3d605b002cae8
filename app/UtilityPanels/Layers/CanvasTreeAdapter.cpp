// How the canvas's insertions, removals, moves and active layer reach the outline's tree.
#include "UtilityPanels/Layers/CanvasTreeAdapter.hpp"

#include "Extensions/IndexPathExtensions.hpp"
#include "foundation/FatalError.hpp"

#include <algorithm>

namespace velmora {

namespace {

// True when every element of `prefix` opens `path`; an empty prefix opens every path, and equal
// paths count, e.g. [1] opens [1,3] but not [2,0].
bool isPrefix(const IndexPath& prefix, const IndexPath& path) {
    return prefix.count() <= path.count() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

} // namespace

std::shared_ptr<CanvasTreeAdapter> CanvasTreeAdapter::make(std::shared_ptr<LayeredCanvas> canvas) {
    // The token keeps construction to this function, where the adapter is already shared and can
    // be registered as a canvas delegate.
    auto adapter = std::make_shared<CanvasTreeAdapter>(Token{}, std::move(canvas));
    // From here on the canvas's insertions, removals and moves reach the adapter's delegate
    // methods.
    adapter->canvas_->delegates() += std::static_pointer_cast<LayeredCanvasDelegate>(adapter);
    adapter->activeLayerObservation_ =
        adapter->canvas_->observeActiveLayer([weak = std::weak_ptr(adapter)](LayeredCanvas&) {
            if (const auto self = weak.lock()) {
                self->activeLayerDidChange();
            }
        });
    // The selection matches the current active layer at once, without waiting for a change.
    adapter->activeLayerDidChange();
    return adapter;
}

CanvasTreeAdapter::CanvasTreeAdapter(Token, std::shared_ptr<LayeredCanvas> canvas)
    : canvas_(std::move(canvas)) {
    precondition(canvas_ != nullptr, "A tree adapter needs a canvas");
    // No view watches yet: the nodes go in at once, topmost first.
    std::vector<std::shared_ptr<LayerNode>> content;
    const Layers& layers = canvas_->immediateLayers();
    // Reversed because the outline shows a container's last layer first; LayerNode::make does the
    // same inside groups.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        content.push_back(LayerNode::make(*it));
    }
    treeController_ = std::make_unique<LayerTreeController>(std::move(content));
}

CanvasTreeAdapter::~CanvasTreeAdapter() = default;

// Walks the canvas level by level. E.g. a top level of 3 layers whose model index 2 is a group of
// 4: model [2,1] gives 3−1−2 = 0, then 4−1−1 = 2, so [0,2].
IndexPath CanvasTreeAdapter::arrangedIndexPath(const IndexPath& modelPath) const {
    IndexPath arranged;
    std::shared_ptr<LayerContainer> container = canvas_;
    for (int64_t level = 0; level < modelPath.count(); ++level) {
        if (!container) {
            fatalError("Internal inconcistency");
        }
        const Layers& layers = container->immediateLayers();
        const IndexPath::Element m = modelPath[level];
        arranged.append(IndexPath::Element(layers.size()) - 1 - m);
        // Only a level with another after it must be a group, so the last element may name any
        // layer; an out-of-range or non-group step leaves no container and stops the program on
        // the next level.
        if (level + 1 < modelPath.count()) {
            container =
                m >= 0 && uint64_t(m) < layers.size() ? asContainer(layers[size_t(m)]) : nullptr;
        }
    }
    return arranged;
}

IndexPath CanvasTreeAdapter::arrangedPath(const Layer& layer) const {
    // A depth-first search of the tree by the layer's identity.
    const auto found = treeController_->indexPath(layer);
    if (!found) {
        fatalError("Internal inconcistency");
    }
    return *found;
}

void CanvasTreeAdapter::activeLayerDidChange() {
    const auto active = canvas_->activeLayer();
    // No active layer clears the selection.
    treeController_->setSelectionIndexPath(active ? std::optional(arrangedPath(*active))
                                                  : std::nullopt);
}

void CanvasTreeAdapter::layeredCanvasDidInsert(LayeredCanvas&, const std::shared_ptr<Layer>& layer,
                                               const IndexPath& path) {
    // The model path is mirrored to the outline's order before the node goes in.
    treeController_->insertObject(LayerNode::make(layer), arrangedIndexPath(path));
}

void CanvasTreeAdapter::layeredCanvasDidRemove(LayeredCanvas&, const std::shared_ptr<Layer>& layer,
                                               const IndexPath&) {
    // The node is found where the tree still holds it, not through the model path given.
    treeController_->removeObject(arrangedPath(*layer));
}

void CanvasTreeAdapter::layeredCanvasDidMove(LayeredCanvas&, const std::shared_ptr<Layer>& layer,
                                             const IndexPath&, const IndexPath&,
                                             const std::shared_ptr<LayerContainer>&,
                                             const std::shared_ptr<LayerContainer>&) {
    // The tree still shows the old place, while the canvas, asked below, already holds the new
    // one.
    const IndexPath old = arrangedPath(*layer);
    const auto modelPath = canvas_->path(*layer);
    if (!modelPath) {
        fatalError("Internal inconcistency");
    }
    // The destination comes from the canvas after the move, so it is counted without the node at
    // its old place.
    IndexPath destination = arrangedIndexPath(*modelPath);
    const auto oldParent = parent(old);
    const auto newParent = parent(destination);
    if (!oldParent || !newParent) {
        fatalError("Internal inconcistency");
    }
    // Counted in the tree that still holds the node at `old`.
    if (isPrefix(*oldParent, *newParent)) {
        // Only when the new parent is the old parent or lies inside it can the node still standing
        // at `old` shift the destination, so only then is the path adjusted; parents on other
        // branches need nothing.
        destination = havingInserted(destination, old);
    }
    const auto node = treeController_->descendantNode(old);
    if (!node) {
        fatalError("Internal inconcistency");
    }
    // The node object itself moves, keeping its children with it.
    treeController_->moveNode(node, destination);
}

} // namespace velmora
