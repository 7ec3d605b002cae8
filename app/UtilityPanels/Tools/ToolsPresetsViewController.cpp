// How the Brush Presets panel lists the store's brushes and carries out the user's changes.
#include "UtilityPanels/Tools/ToolsPresetsViewController.hpp"

#include "Brushes/DrawingSettings.hpp"
#include "Extensions/AppKitExtensions.hpp"
#include "UtilityPanels/Tools/BrushListModel.hpp"
#include "UtilityPanels/Tools/BrushTableCellView.hpp"
#include "UtilityPanels/Tools/BrushTableView.hpp"
#include "Utils/ThrottledClipView.hpp"
#include "desktop/controls/NSSegmentedControl.hpp"
#include "desktop/dialogs/NSAlert.hpp"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>

namespace velmora {

namespace {

// Row editors are BrushTableCellViews that know their row's brush when made.
class BrushNameDelegate : public QStyledItemDelegate {
public:
    // Holds the panel weakly, so an editor outliving it neither keeps it alive nor calls into it.
    BrushNameDelegate(std::weak_ptr<ToolsPresetsViewController> panel, QObject* parent)
        : QStyledItemDelegate(parent), panel_(std::move(panel)) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        auto* cell = new BrushTableCellView(parent);
        std::shared_ptr<ToolsPresetsViewController> panel = panel_.lock();
        // With the panel gone or the row past the store's order, the editor gets no onNameEdited,
        // and committing it changes nothing.
        if (!panel || index.row() >= int(panel->brushStore().brushesOrder().size())) {
            return cell;
        }
        // The UUID is fixed when the editor is made, so the commit renames that brush even if rows
        // move meanwhile.
        const UUID uuid = panel->brushStore().brushesOrder()[std::size_t(index.row())];
        cell->onNameEdited = [weak = panel_, uuid](const std::string& name) {
            if (std::shared_ptr<ToolsPresetsViewController> self = weak.lock()) {
                self->renameBrush(uuid, name);
            }
        };
        return cell;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        static_cast<BrushTableCellView*>(editor)->setText(index.data(Qt::EditRole).toString());
    }
    // The model and index go unused: the name reaches the store through renameBrush, not setData.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const override {
        static_cast<BrushTableCellView*>(editor)->brushNameEdited();
    }
    // The field ends its own edit on Return by giving the focus up, and the
    // focus leaving commits and closes the editor; the base class would also
    // queue a commit and close of its own, which would find the editor gone.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                return false;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    std::weak_ptr<ToolsPresetsViewController> panel_;
};

// Cancel is added first. Only the response given to the Delete Brush button returns true, so any
// other way of closing keeps the brush.
bool askWithDeleteAlert(const std::string& name) {
    NSAlert alert;
    alert.alertStyle = NSAlertStyle::warning;
    alert.messageText = "Do you want to permanently delete the brush \"" + name + "\"?";
    alert.informativeText = "This action cannot be undone.";
    alert.addButtonWithTitle("Cancel");
    const NSModalResponse deleteResponse = alert.addButtonWithTitle("Delete Brush");
    return alert.runModal() == deleteResponse;
}

} // namespace

ToolsPresetsViewController::ToolsPresetsViewController()
    : ToolsPresetsViewController(std::make_unique<BrushStore>()) {}

// brushSettings_ is null only while selectSavedBrushRow selects a row.
ToolsPresetsViewController::ToolsPresetsViewController(std::unique_ptr<BrushStore> store)
    : askConfirmationToDeleteBrush(askWithDeleteAlert), brushStore_(std::move(store)),
      brushSettings_(&DrawingSettings::shared()) {}

ToolsPresetsViewController::~ToolsPresetsViewController() {
    // The model reads the store: it goes first.
    if (tableView) {
        tableView->setModel(nullptr);
    }
    // QPointer gives null if the model is already gone, and deleting null does nothing.
    delete model_.data();
}

// Null before loadView has made the table.
ThrottledClipView* ToolsPresetsViewController::clipView() const {
    return tableView ? &tableView->clipView() : nullptr;
}

// viewDidLoad wires the table and the two segments made here, so it must run after this.
void ToolsPresetsViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(4);
    tableView = new BrushTableView(view);
    layout->addWidget(tableView, 1);
    segmentedControl = new NSSegmentedControl(view);
    segmentedControl->setSegmentCount(2);
    segmentedControl->setLabel("+", 0);
    segmentedControl->setLabel("\u2212", 1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(segmentedControl);
    row->addStretch();
    layout->addLayout(row);
    setView(view);
}

void ToolsPresetsViewController::viewDidLoad() {
    NSViewController::viewDidLoad();
    // The model reads the store by reference; the destructor removes it before the store goes.
    model_ = new BrushListModel(*brushStore_);
    model_->onError = [this](const std::exception& error) { showError(error); };
    tableView->setModel(model_);
    tableView->setItemDelegate(
        new BrushNameDelegate(weakAs<ToolsPresetsViewController>(), tableView));
    // Connected after setModel, which gives the table the selection model this signal comes from.
    QObject::connect(tableView->selectionModel(), &QItemSelectionModel::selectionChanged, tableView,
                     [this] { tableViewSelectionDidChange(); });
    segmentedControl->action = [this](NSSegmentedControl& control) {
        segmentedControlClicked(control.selectedSegment());
    };
    // If the saved brush is not in the library, row 0 is selected and, through the selection
    // handler, becomes the base brush.
    DrawingSettings::shared().delegates += sharedAs<ToolsPresetsViewController>();
    selectSavedBrushRow(*brushSettings_);
    updateSegments();
}

void ToolsPresetsViewController::viewDidAppear() {
    NSViewController::viewDidAppear();
    // A library that could not be read starts empty; the user hears why once.
    if (std::optional<BrushStoreError> error = brushStore_->takeStartupError()) {
        showError(*error);
    }
}

// Empty before the table exists or with nothing selected; single selection leaves at most one row.
std::optional<int> ToolsPresetsViewController::selectedRow() const {
    if (!tableView || !tableView->selectionModel()) {
        return std::nullopt;
    }
    const QModelIndexList rows = tableView->selectionModel()->selectedRows();
    return rows.isEmpty() ? std::nullopt : std::optional<int>(rows.front().row());
}

void ToolsPresetsViewController::selectRow(int row) {
    // Out-of-range rows, including −1 and any row of an empty list, clear the selection.
    if (row < 0 || row >= model_->rowCount()) {
        tableView->clearSelection();
        return;
    }
    tableView->selectionModel()->select(model_->index(row, 0), QItemSelectionModel::ClearAndSelect |
                                                                   QItemSelectionModel::Rows);
    // NoUpdate moves the current index without disturbing the selection just made.
    tableView->selectionModel()->setCurrentIndex(model_->index(row, 0),
                                                 QItemSelectionModel::NoUpdate);
}

void ToolsPresetsViewController::updateSegments() {
    segmentedControl->setEnabled(true, 0);
    // Add is always enabled; delete only with a selected row.
    segmentedControl->setEnabled(selectedRow().has_value(), 1);
}

// Each selection change, whether by the user or by selectRow, makes the selected brush the base
// brush, unless brushSettings_ is null at that moment.
void ToolsPresetsViewController::tableViewSelectionDidChange() {
    updateSegments();
    const std::optional<int> row = selectedRow();
    if (!row) {
        return;
    }
    const auto& order = brushStore_->brushesOrder();
    // A row past the store's order is ignored rather than read.
    if (brushSettings_ && std::size_t(*row) < order.size()) {
        brushSettings_->setBaseBrush(brushStore_->brushes().at(order[std::size_t(*row)]).brush);
    }
}

void ToolsPresetsViewController::selectSavedBrushRow(DrawingSettings& settings) {
    const auto& order = brushStore_->brushesOrder();
    const auto found = std::find(order.begin(), order.end(), settings.baseBrush().uuid);
    if (found == order.end()) {
        // Clearing first turns the selection of row 0 into a change even when row 0 was already
        // selected. That way the handler runs and sets its brush.
        if (selectedRow()) {
            tableView->clearSelection();
        }
        selectRow(0);
        return;
    }
    // With brushSettings_ null, the selection handler skips setBaseBrush, so showing the saved
    // brush does not set it again.
    DrawingSettings* held = std::exchange(brushSettings_, nullptr);
    selectRow(int(found - order.begin()));
    brushSettings_ = held;
}

void ToolsPresetsViewController::drawingSettingsDidChangeActiveBrush(DrawingSettings& settings,
                                                                     const Brush&) {
    selectSavedBrushRow(settings);
}

void ToolsPresetsViewController::drawingSettingsDidUpdateActiveTool(DrawingSettings& settings,
                                                                    DrawingTool) {
    selectSavedBrushRow(settings);
}

// Segment 0 is "+", 1 is "−"; any other index does nothing.
void ToolsPresetsViewController::segmentedControlClicked(int segment) {
    if (segment == 0) {
        newBrush();
    } else if (segment == 1) {
        deleteSelectedBrush();
    }
}

void ToolsPresetsViewController::newBrush() {
    Brush brush = DrawingSettings::shared().liveBrush();
    brush.name = "New Brush";
    // A fresh UUID keeps the store from taking the copy for the live brush already stored.
    brush.uuid = UUID();
    // With row 2 selected, the brush goes to position 3 and row 3 is selected; with no selection,
    // it goes to the top.
    const int position = selectedRow() ? *selectedRow() + 1 : 0;
    // A refused add leaves the store as it was, so the model is not reloaded and the selection
    // stays.
    try {
        brushStore_->add(brush, std::size_t(position));
    } catch (const std::exception& error) {
        showError(error);
        return;
    }
    model_->reload();
    selectRow(position);
    updateSegments();
}

void ToolsPresetsViewController::deleteSelectedBrush() {
    const std::optional<int> row = selectedRow();
    if (!row) {
        return;
    }
    // Copied before the alert, whose question shows its name.
    const Brush brush =
        brushStore_->brushes().at(brushStore_->brushesOrder()[std::size_t(*row)]).brush;
    if (!askConfirmationToDeleteBrush(brush.name)) {
        return;
    }
    try {
        brushStore_->deleteBrush(std::size_t(*row));
    } catch (const std::exception& error) {
        showError(error);
        return;
    }
    model_->reload();
    // Selects the row above, clamped: deleting row 0 of 3 selects row 0, and deleting row 4 of 5
    // selects row 3. Deleting the last brush passes −1, which clears the selection.
    selectRow(std::min(std::max(*row - 1, 0), model_->rowCount() - 1));
    updateSegments();
}

// A brush deleted while its name was being edited is skipped with a console note.
void ToolsPresetsViewController::renameBrush(const UUID& uuid, const std::string& name) {
    const auto found = brushStore_->brushes().find(uuid);
    if (found == brushStore_->brushes().end()) {
        std::cout << "Skipping name update on deleted brush with uuid " << uuid.uuidString()
                  << std::endl;
        return;
    }
    try {
        // The store refuses an empty name with a beep rather than an exception; a file system
        // refusal comes here and is shown.
        brushStore_->rename(found->second.brush, name);
    } catch (const std::exception& error) {
        showError(error);
    }
}

// Any exception, store error or other, is shown in a modal alert made from it.
void ToolsPresetsViewController::showError(const std::exception& error) {
    makeAlert(error)->runModal();
}

} // namespace velmora
