// How the layers outline makes row views, drags rows at a limited scroll speed and places drops.
#include "UtilityPanels/Layers/LayersOutlineView.hpp"

#include <QDrag>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace velmora {

namespace {

// Drag format that marks the panel's own layers; chooseDropAction turns its presence into a move
// and its absence into a copy.
constexpr const char* layerPasteboardType = "Velmora.Layer";

// Rows with a row view show the name in it: the text beneath would only cost
// shaping on every paint.
class RowBackgroundDelegate : public QStyledItemDelegate {
public:
    explicit RowBackgroundDelegate(QAbstractItemView* view)
        : QStyledItemDelegate(view), view_(view) {}

protected:
    // The base delegate still paints the background and the selection highlight; only the text is
    // dropped, and only for rows that already hold an index widget.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (view_->indexWidget(index) != nullptr) {
            option->text.clear();
            option->features &= ~QStyleOptionViewItem::HasDisplay;
        }
    }

private:
    QAbstractItemView* view_;
};

} // namespace

// Overwrite mode is off, so drops can land between rows as well as on them, and the move action is
// the default a drag starts with.
LayersOutlineView::LayersOutlineView(QWidget* parent)
    : QTreeView(parent), clipView_(new ThrottledClipView(*this)) {
    header()->hide();
    setUniformRowHeights(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragDropOverwriteMode(false);
    setItemDelegate(new RowBackgroundDelegate(this));
}

// Walks down from the row at the viewport's top-left through indexBelow, which only visits rows of
// expanded branches. It stops at the first row whose top reaches the viewport's bottom and asks
// viewForItem only for rows without a widget. When viewForItem returns null, the row stays bare
// and is asked again on the next call.
void LayersOutlineView::makeVisibleRowViews() {
    if (!viewForItem || model() == nullptr) {
        return;
    }
    const int bottom = viewport()->height();
    for (QModelIndex index = indexAt(QPoint(0, 0)); index.isValid(); index = indexBelow(index)) {
        if (visualRect(index).top() >= bottom) {
            break;
        }
        if (indexWidget(index) == nullptr) {
            if (QWidget* view = viewForItem(index)) {
                setIndexWidget(index, view);
            }
        }
    }
}

void LayersOutlineView::paintEvent(QPaintEvent* event) {
    // Done before painting, so rows that scrolled or expanded into view already hold their views
    // when this frame is drawn.
    makeVisibleRowViews();
    QTreeView::paintEvent(event);
}

// Only selected, drag-enabled indexes are sent; under single selection the front one is the
// dragged row. The speed limit and the two callbacks bracket exec, which returns once the drag is
// over.
void LayersOutlineView::startDrag(Qt::DropActions supportedActions) {
    QModelIndexList indexes;
    for (const QModelIndex& index : selectedIndexes()) {
        if (model()->flags(index).testFlag(Qt::ItemIsDragEnabled)) {
            indexes.append(index);
        }
    }
    if (indexes.isEmpty()) {
        return;
    }
    QMimeData* data = model()->mimeData(indexes);
    if (data == nullptr) {
        return;
    }
    const QModelIndex dragged = indexes.front();
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The row as shown, its controls included.
    if (QWidget* row = indexWidget(dragged)) {
        drag->setPixmap(row->grab());
        // Keeps the pressed point under the cursor: a press at (40, 95) on a row whose top-left is
        // (0, 90) gives a hot spot of (40, 5).
        drag->setHotSpot(pressedPosition_ - visualRect(dragged).topLeft());
    }
    clipView_->setMaxScrollingPerSecond(dragScrollingLimit);
    if (draggingSessionWillBegin) {
        draggingSessionWillBegin(dragged);
    }
    // Whatever the outcome, the rows change only through the canvas.
    drag->exec(supportedActions, defaultDropAction());
    // clipView_ is a QPointer, so it reads null if the clip view went away during exec; then there
    // is no limit left to clear.
    if (clipView_) {
        clipView_->setMaxScrollingPerSecond(std::nullopt);
    }
    if (draggingSessionEnded) {
        draggingSessionEnded();
    }
}

// During a drag the base autoscroll step runs inside throttleAutoscroll, which lets the clip view
// apply the limit set in startDrag.
void LayersOutlineView::timerEvent(QTimerEvent* event) {
    if (state() == DraggingState && clipView_) {
        clipView_->throttleAutoscroll([&] { QTreeView::timerEvent(event); });
    } else {
        QTreeView::timerEvent(event);
    }
}

// Runs after the base handler and only refines an event it already accepted. The move or copy
// choice is applied only when the source offers that action; otherwise the base handler's action
// stands.
void LayersOutlineView::chooseDropAction(QDropEvent* event) const {
    if (!event->isAccepted()) {
        return;
    }
    const bool layer =
        event->mimeData() != nullptr && event->mimeData()->hasFormat(layerPasteboardType);
    const Qt::DropAction action = layer ? Qt::MoveAction : Qt::CopyAction;
    if (event->possibleActions().testFlag(action)) {
        event->setDropAction(action);
        event->accept();
    }
}

void LayersOutlineView::dragEnterEvent(QDragEnterEvent* event) {
    QTreeView::dragEnterEvent(event);
    chooseDropAction(event);
}

void LayersOutlineView::dragMoveEvent(QDragMoveEvent* event) {
    QTreeView::dragMoveEvent(event);
    chooseDropAction(event);
}

void LayersOutlineView::dropEvent(QDropEvent* event) {
    // Below an open or an empty group the indicator stands above its first
    // row: the drop goes there, not after the group, so that empty groups can
    // be filled.
    const QModelIndex target = indexAt(event->position().toPoint());
    // The model reports children for every group, empty ones included, so this test holds for any
    // group.
    const bool group = target.isValid() && model()->hasChildren(target);
    // Falls back to the base drop unless the drop is below a group that is expanded or has no
    // rows. For example, a collapsed group with 2 rows drops after itself, while an empty group or
    // an expanded one with 3 rows gets the drop at its row 0.
    if (!group || dropIndicatorPosition() != BelowItem ||
        (!isExpanded(target) && model()->rowCount(target) > 0)) {
        QTreeView::dropEvent(event);
        return;
    }
    if (model()->dropMimeData(event->mimeData(), event->dropAction(), 0, 0, target)) {
        event->accept();
    } else {
        event->ignore();
    }
    // The base handler was not called, so these steps end the drag state and erase the drop
    // indicator in its place.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
}

void LayersOutlineView::mousePressEvent(QMouseEvent* event) {
    // Saved for the drag pixmap's hot spot in startDrag.
    pressedPosition_ = event->position().toPoint();
    // A press below the rows clears the selection.
    if (!indexAt(event->position().toPoint()).isValid() && selectionModel() != nullptr) {
        selectionModel()->clear();
    }
    QTreeView::mousePressEvent(event);
}

} // namespace velmora
