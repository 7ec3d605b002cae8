// How the brush list's table starts row drags and limits their autoscrolling.
#include "UtilityPanels/Tools/BrushTableView.hpp"

#include "Utils/ThrottledClipView.hpp"

#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>

namespace velmora {

// Rows are selected whole and one at a time, so a drag carries one row. MoveAction as the default,
// with overwrite mode off, makes a drop insert between rows instead of replacing one.
BrushTableView::BrushTableView(QWidget* parent)
    : QTableView(parent), clipView_(new ThrottledClipView(*this)) {
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragDropOverwriteMode(false);
    // Editing starts only on a double click or the edit key, so a single press stays free to
    // select a row or start a drag.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    setShowGrid(false);
}

// Builds the drag itself rather than through the base class. This way the image is the grabbed
// row, the hot spot keeps the row where it was pressed, and nothing is removed after a move.
void BrushTableView::startDrag(Qt::DropActions supportedActions) {
    QModelIndexList indexes;
    for (const QModelIndex& index : selectedIndexes()) {
        if (model()->flags(index).testFlag(Qt::ItemIsDragEnabled)) {
            indexes.append(index);
        }
    }
    // With no draggable index selected, or no mime data from the model, there is no drag.
    QMimeData* data = indexes.isEmpty() ? nullptr : model()->mimeData(indexes);
    if (data == nullptr) {
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QRect row = visualRect(indexes.front());
    drag->setPixmap(viewport()->grab(row));
    // Example: a press at (40, 130) on a row whose rectangle starts at (0, 120) gives a hot spot
    // of (40, 10).
    drag->setHotSpot(pressedPosition_ - row.topLeft());
    // The limit holds only while exec runs the drag and is lifted once the drop is done.
    clipView_->setMaxScrollingPerSecond(dragScrollingLimit);
    if (draggingSessionWillBegin) {
        draggingSessionWillBegin(*data, supportedActions);
    }
    // The drop has moved the row already: unlike the base class, nothing is
    // removed after a move.
    drag->exec(supportedActions, Qt::MoveAction);
    // The QPointer is null if the clip view was destroyed during the drag.
    if (clipView_) {
        clipView_->setMaxScrollingPerSecond(std::nullopt);
    }
}

void BrushTableView::mousePressEvent(QMouseEvent* event) {
    // Recorded before the base class handles the press, for startDrag's hot spot.
    pressedPosition_ = event->position().toPoint();
    QTableView::mousePressEvent(event);
}

void BrushTableView::timerEvent(QTimerEvent* event) {
    // While dragging, each tick of the base class's timer handling runs inside the clip view's
    // throttle. In every other state the tick passes straight through.
    if (state() == DraggingState && clipView_) {
        clipView_->throttleAutoscroll([&] { QTableView::timerEvent(event); });
    } else {
        QTableView::timerEvent(event);
    }
}

} // namespace velmora
