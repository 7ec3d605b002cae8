// How the layers outline's model finds, inserts, removes and moves nodes and carries drags.
#include "UtilityPanels/Layers/LayerTreeController.hpp"

#include "desktop/pasteboard/NSFilePromiseReceiver.hpp"
#include "desktop/pasteboard/NSPasteboard.hpp"
#include "foundation/FatalError.hpp"

#include <QMimeData>
#include <QSize>
#include <algorithm>

namespace velmora {

namespace {

// The row-drag type, listed first among the types the outline reads.
constexpr const char* layerPasteboardType = "Velmora.Layer";

NSDraggingInfo draggingInfo(const QMimeData& data, Qt::DropAction action) {
    // A move drop allows move and generic, a copy drop allows copy, and any other action allows
    // nothing.
    const NSDragOperation mask = action == Qt::MoveAction
                                     ? NSDragOperation::move | NSDragOperation::generic
                                 : action == Qt::CopyAction ? NSDragOperation::copy
                                                            : NSDragOperation::none;
    return NSDraggingInfo(NSPasteboard::fromMimeData(data), {}, mask);
}

// Depth-first: an index is appended on each step down and dropped on each step back, so on success
// `prefix` holds the path. E.g. for the second child of the first node: [0], [0,0] misses, back to
// [0], then [0,1] matches.
bool search(const std::vector<std::shared_ptr<LayerNode>>& nodes, const Layer& layer,
            IndexPath& prefix) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        prefix.append(IndexPath::Element(i));
        // Matched by the layer's address, not by its contents.
        if (nodes[i]->layer.get() == &layer || search(nodes[i]->children, layer, prefix)) {
            return true;
        }
        prefix = prefix.dropLast();
    }
    return false;
}

} // namespace

LayerTreeController::LayerTreeController(std::vector<std::shared_ptr<LayerNode>> content)
    : content_(std::move(content)), selectionModel_(new QItemSelectionModel(this, this)) {
    for (const auto& node : content_) {
        // Top-level nodes have no parent node, so any parent the given nodes carried is cleared.
        node->parent.reset();
    }
}

LayerTreeController::~LayerTreeController() = default;

// A null node stands for the invisible root, whose children are the top-level nodes.
std::vector<std::shared_ptr<LayerNode>>& LayerTreeController::childrenOf(LayerNode* node) {
    return node != nullptr ? node->children : content_;
}

const std::vector<std::shared_ptr<LayerNode>>&
LayerTreeController::childrenOf(const LayerNode* node) const {
    return node != nullptr ? node->children : content_;
}

// The row is found by a linear search among the node's siblings; a node its parent does not list
// stops the program.
int LayerTreeController::rowOf(const LayerNode& node) const {
    const auto& siblings = childrenOf(node.parent.lock().get());
    const auto found = std::find_if(siblings.begin(), siblings.end(),
                                    [&](const auto& sibling) { return sibling.get() == &node; });
    if (found == siblings.end()) {
        fatalError("Internal inconcistency");
    }
    return int(found - siblings.begin());
}

QModelIndex LayerTreeController::indexOf(LayerNode* node) const {
    // The index carries the raw node pointer, kept alive by the shared pointer in its parent's
    // children or the top level.
    return node != nullptr ? createIndex(rowOf(*node), 0, node) : QModelIndex();
}

LayerNode* LayerTreeController::node(const QModelIndex& index) const {
    // An invalid index, or one from another model, gives null.
    return index.isValid() && index.model() == this
               ? static_cast<LayerNode*>(index.internalPointer())
               : nullptr;
}

// An empty path gives null, the root; any element out of range also gives null.
std::shared_ptr<LayerNode> LayerTreeController::descendantNode(const IndexPath& path) const {
    std::shared_ptr<LayerNode> current;
    for (const IndexPath::Element i : path) {
        const auto& nodes = childrenOf(current.get());
        if (i < 0 || uint64_t(i) >= nodes.size()) {
            return nullptr;
        }
        current = nodes[size_t(i)];
    }
    return current;
}

// Splits a path into a parent node and a row. With 3 children, inserting allows rows 0 to 3 (3
// appends) while removing allows 0 to 2; a missing parent or a row out of range stops the program.
std::pair<std::shared_ptr<LayerNode>, int> LayerTreeController::place(const IndexPath& path,
                                                                      bool inserting) const {
    if (path.isEmpty()) {
        fatalError("Internal inconcistency");
    }
    const auto parentNode = descendantNode(path.dropLast());
    const IndexPath::Element row = *path.last();
    const auto limit = IndexPath::Element(childrenOf(parentNode.get()).size());
    // A one-element path has the root, a null node, as its parent; a longer path with no node for
    // its parent stops the program.
    if ((path.count() > 1 && !parentNode) || row < 0 || row > limit ||
        (!inserting && row == limit)) {
        fatalError("Internal inconcistency");
    }
    return {parentNode, int(row)};
}

void LayerTreeController::insertObject(std::shared_ptr<LayerNode> node, const IndexPath& path) {
    const auto [parentNode, row] = place(path, true);
    // Views are told before and after the change; the parent is set before the node joins its
    // siblings.
    beginInsertRows(indexOf(parentNode.get()), row, row);
    node->parent = parentNode;
    auto& siblings = childrenOf(parentNode.get());
    siblings.insert(siblings.begin() + row, std::move(node));
    endInsertRows();
}

void LayerTreeController::removeObject(const IndexPath& path) {
    const auto [parentNode, row] = place(path, false);
    beginRemoveRows(indexOf(parentNode.get()), row, row);
    auto& siblings = childrenOf(parentNode.get());
    // Held here so the node outlives its erasure until its parent link is cleared.
    const std::shared_ptr<LayerNode> removed = siblings[size_t(row)];
    siblings.erase(siblings.begin() + row);
    removed->parent.reset();
    endRemoveRows();
}

void LayerTreeController::moveNode(const std::shared_ptr<LayerNode>& moved, const IndexPath& path) {
    const auto from = indexPath(*moved);
    if (!from) {
        fatalError("Internal inconcistency");
    }
    const auto [destination, row] = place(path, true);
    // A node may not go into itself or any of its descendants; that stops the program.
    for (auto ancestor = destination; ancestor; ancestor = ancestor->parent.lock()) {
        if (ancestor == moved) {
            fatalError("Internal inconcistency");
        }
    }
    const auto source = moved->parent.lock();
    const int sourceRow = int(*from->last());
    // Qt refuses a move that leaves the rows where they are, i.e. to the source row or the row
    // after it under the same parent, so the tree stays unchanged.
    if (!beginMoveRows(indexOf(source.get()), sourceRow, sourceRow, indexOf(destination.get()),
                       row)) {
        return; // it would stay in place
    }
    auto& sourceNodes = childrenOf(source.get());
    sourceNodes.erase(sourceNodes.begin() + sourceRow);
    auto& destinationNodes = childrenOf(destination.get());
    // The row was counted with the node still in place, so under the same parent a later row drops
    // by one. E.g. source 1, row 3: the node is erased, then inserted at 2, after the node first
    // at row 2.
    const int at = source == destination && row > sourceRow ? row - 1 : row;
    destinationNodes.insert(destinationNodes.begin() + at, moved);
    moved->parent = destination;
    endMoveRows();
}

void LayerTreeController::setSelectionIndexPath(const std::optional<IndexPath>& path) {
    // A path naming no node clears the selection.
    const QModelIndex index = path ? modelIndex(*path) : QModelIndex();
    if (!index.isValid()) {
        selectionModel_->clear();
        return;
    }
    // Selects the whole row, replacing any earlier selection, and makes it current.
    selectionModel_->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                QItemSelectionModel::Rows);
}

std::optional<IndexPath> LayerTreeController::selectionIndexPath() const {
    const QModelIndexList selected = selectionModel_->selectedIndexes();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    // Only the first selected index counts.
    return indexPath(selected.front());
}

std::shared_ptr<Layer> LayerTreeController::selectedLayer() const {
    const QModelIndexList selected = selectionModel_->selectedIndexes();
    const LayerNode* first = selected.isEmpty() ? nullptr : node(selected.front());
    return first != nullptr ? first->layer : nullptr;
}

std::optional<IndexPath> LayerTreeController::indexPath(const Layer& layer) const {
    IndexPath prefix;
    if (search(content_, layer, prefix)) {
        return prefix;
    }
    return std::nullopt;
}

std::optional<IndexPath> LayerTreeController::indexPath(const LayerNode& target) const {
    // Climbs from the node to the top, recording its row at each level, then reverses the rows
    // into a top-down path; a node its parent no longer lists gives none.
    std::vector<IndexPath::Element> reversed;
    const LayerNode* current = &target;
    while (current != nullptr) {
        const auto parentNode = current->parent.lock();
        const auto& siblings = childrenOf(parentNode.get());
        const auto found = std::find_if(siblings.begin(), siblings.end(),
                                        [&](const auto& s) { return s.get() == current; });
        if (found == siblings.end()) {
            return std::nullopt;
        }
        reversed.push_back(found - siblings.begin());
        current = parentNode.get();
    }
    return IndexPath(std::vector<IndexPath::Element>(reversed.rbegin(), reversed.rend()));
}

QModelIndex LayerTreeController::modelIndex(const IndexPath& path) const {
    const auto found = descendantNode(path);
    return found ? indexOf(found.get()) : QModelIndex();
}

IndexPath LayerTreeController::indexPath(const QModelIndex& index) const {
    const LayerNode* found = node(index);
    // An invalid or foreign index, or a node no longer in the tree, gives the empty path, the same
    // as the root.
    return found != nullptr ? indexPath(*found).value_or(IndexPath()) : IndexPath();
}

QModelIndex LayerTreeController::index(int row, int column, const QModelIndex& parent) const {
    // There is one column, and a parent index from another model gives no index.
    if (column != 0 || row < 0 || (parent.isValid() && node(parent) == nullptr)) {
        return {};
    }
    const auto& nodes = childrenOf(node(parent));
    if (size_t(row) >= nodes.size()) {
        return {};
    }
    // The internal pointer is the node itself, as node() reads back.
    return createIndex(row, 0, nodes[size_t(row)].get());
}

QModelIndex LayerTreeController::parent(const QModelIndex& child) const {
    const LayerNode* found = node(child);
    if (found == nullptr) {
        return {};
    }
    // A top-level node's parent is the invalid index, the root.
    return indexOf(found->parent.lock().get());
}

int LayerTreeController::rowCount(const QModelIndex& parent) const {
    // Only column 0 has rows beneath it.
    if (parent.column() > 0 || (parent.isValid() && node(parent) == nullptr)) {
        return 0;
    }
    return int(childrenOf(node(parent)).size());
}

int LayerTreeController::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant LayerTreeController::data(const QModelIndex& index, int role) const {
    const LayerNode* found = node(index);
    if (found == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return QString::fromStdString(found->layer->name());
    case Qt::SizeHintRole:
        // A fixed row height; width 0 leaves the width to the view.
        return QSize(0, rowHeight);
    default:
        return {};
    }
}

Qt::ItemFlags LayerTreeController::flags(const QModelIndex& index) const {
    const LayerNode* found = node(index);
    if (found == nullptr) {
        return Qt::ItemIsDropEnabled; // the top level takes drops
    }
    // Every row takes drops so that the view tells a drop onto a row from one
    // between rows; the data source refuses the former.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

bool LayerTreeController::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return !content_.empty();
    }
    const LayerNode* found = node(parent);
    // Any group, even an empty one, reports children.
    return found != nullptr && !found->isLeaf();
}

QStringList LayerTreeController::mimeTypes() const {
    // The outline reads its own row type, file URL lists and the file-promise types.
    QStringList types{layerPasteboardType, QStringLiteral("text/uri-list")};
    for (const auto& type : NSFilePromiseReceiver::readableDraggedTypes()) {
        types.append(QString::fromStdString(type));
    }
    return types;
}

QMimeData* LayerTreeController::mimeData(const QModelIndexList& indexes) const {
    const auto source = dataSource.lock();
    // Only the first dragged index is written; no data source or no node means no drag.
    const LayerNode* dragged = indexes.isEmpty() ? nullptr : node(indexes.front());
    if (!source || dragged == nullptr) {
        return nullptr;
    }
    auto item = source->pasteboardWriter(*dragged);
    if (!item) {
        return nullptr;
    }
    // Released because Qt's caller takes ownership of the returned QMimeData.
    return NSPasteboard({std::move(*item)}).makeMimeData().release();
}

Qt::DropActions LayerTreeController::supportedDragActions() const {
    // Rows are only ever dragged out as moves.
    return Qt::MoveAction;
}

Qt::DropActions LayerTreeController::supportedDropActions() const {
    // Drops may be moves or copies, which draggingInfo turns into the matching operation masks.
    return Qt::MoveAction | Qt::CopyAction;
}

bool LayerTreeController::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                          int, const QModelIndex& parent) const {
    const auto source = dataSource.lock();
    // A parent index from another model is refused, as is a drop without data or data source.
    if (!source || data == nullptr || (parent.isValid() && node(parent) == nullptr)) {
        return false;
    }
    // `row` is −1 for a drop onto `parent` itself, the childIndex the data source expects for that
    // case.
    return source->validateDrop(draggingInfo(*data, action), node(parent), row) !=
           NSDragOperation::none;
}

bool LayerTreeController::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                       int column, const QModelIndex& parent) {
    // A drop the view delivers without asking first (onto a row) is refused
    // all the same.
    const auto source = dataSource.lock();
    // Validated again here, since this is reached even when no canDropMimeData query came first.
    if (!source || !canDropMimeData(data, action, row, column, parent)) {
        return false;
    }
    return source->acceptDrop(draggingInfo(*data, action), node(parent), row);
}

} // namespace velmora
