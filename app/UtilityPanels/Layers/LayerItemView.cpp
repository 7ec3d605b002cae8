// How a layer's row follows the layer and writes the user's edits back, one undo group a drag.
#include "UtilityPanels/Layers/LayerItemView.hpp"

#include "Canvas/LayerContainer.hpp"
#include "Document/FrontDocumentController.hpp"
#include "Document/ManagedDocument.hpp"
#include "desktop/undo/UndoManager.hpp"
#include "foundation/FatalError.hpp"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmapCache>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// The popup's items in order; each item carries the mode's raw value as data, the key by which
// forwardUpdate and updateBlendModePopup find the mode.
constexpr BlendMode blendModes[] = {BlendMode::sourceOver,  BlendMode::multiply,
                                    BlendMode::overlay,     BlendMode::linearBurn,
                                    BlendMode::linearDodge, BlendMode::eraser};

// The icon label is fixed to this side and the folder pixmap is rendered at it.
constexpr int iconSide = 16;

// Loading the folder image reads files: once for all rows.
QPixmap folderPixmap(const QStyle& style) {
    // The key in the process-wide QPixmapCache; if the cache evicts the pixmap, the next row loads
    // it again.
    static const QString key = QStringLiteral("velmora.layerRow.folder");
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        const QIcon folder =
            QIcon::fromTheme(QStringLiteral("folder"), style.standardIcon(QStyle::SP_DirIcon));
        // The theme's folder icon, or the style's directory icon when the theme has none.
        pixmap = folder.pixmap(iconSide, iconSide);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

} // namespace

// Joins the layer's and the slider button's weak subscriber lists for the row.
class LayerItemView::Forwarder : public LayerDelegate, public SliderButtonDelegate {
public:
    // A raw pointer back to the row, cleared by detach in the row's destructor.
    explicit Forwarder(LayerItemView* view) : view_(view) {}
    // A delegate pass may hold the forwarder past its row.
    void detach() { view_ = nullptr; }

    // Each callback checks `view_`, since a notification may still arrive after the row is gone.
    void layerDidChangeBlendMode(const std::shared_ptr<Layer>&, BlendMode, BlendMode) override {
        if (view_) {
            view_->layerDidChangeBlendMode();
        }
    }
    void layerDidChangeVisibility(const std::shared_ptr<Layer>&) override {
        if (view_) {
            view_->layerDidChangeVisibility();
        }
    }
    void layerDidChangeOpacity(const std::shared_ptr<Layer>&, float, float to) override {
        if (view_) {
            view_->layerDidChangeOpacity(to);
        }
    }
    void layerDidChangeName(const std::shared_ptr<Layer>&, const std::string&,
                            const std::string& to) override {
        if (view_) {
            // setText does not emit editingFinished, so showing a new name does not write it back
            // to the layer.
            view_->layerName->setText(QString::fromStdString(to));
        }
    }
    void sliderButtonDidStartLiveUpdate(SliderButton&) override {
        if (view_) {
            view_->sliderButtonDidStartLiveUpdate();
        }
    }
    void sliderButtonDidEndLiveUpdate(SliderButton&) override {
        if (view_) {
            view_->sliderButtonDidEndLiveUpdate();
        }
    }

private:
    LayerItemView* view_;
};

// Every mode has a case; a value outside them stops the program.
const char* LayerItemView::blendModeTitle(BlendMode mode) {
    switch (mode) {
    case BlendMode::sourceOver:
        return "Normal";
    case BlendMode::multiply:
        return "Multiply";
    case BlendMode::overlay:
        return "Overlay";
    case BlendMode::linearBurn:
        return "Linear Burn";
    case BlendMode::linearDodge:
        return "Linear Dodge";
    case BlendMode::eraser:
        return "Eraser";
    }
    fatalError("Internal inconcistency");
}

LayerItemView::LayerItemView(QWidget* parent, FrontDocument frontDocument)
    : QWidget(parent), frontDocument_(std::move(frontDocument)),
      forwarder_(std::make_shared<Forwarder>(this)) {
    // Without a supplied tracker the row asks the shared front document controller each time.
    if (!frontDocument_) {
        frontDocument_ = [] { return FrontDocumentController::shared().frontDocument(); };
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 4, 2);
    layout->setSpacing(4);
    icon = new QLabel(this);
    icon->setFixedSize(iconSide, iconSide);
    layerName = new QuickEditTextFied(this);
    layerName->setFrame(false);
    // A press on the name selects the row; the name of the selected row edits.
    layerName->setEditsOnClick(true, [this] { return rowIsSelected(); });
    layerName->setAcceptDrops(false); // drags over the row belong to the outline
    blendModeListButton = new QComboBox(this);
    for (const BlendMode mode : blendModes) {
        blendModeListButton->addItem(
            blendModeTitle(mode),
            QString::fromUtf8(rawValue(mode).data(), qsizetype(rawValue(mode).size())));
    }
    visibilityButton = new QCheckBox(this);
    visibilityButton->setToolTip(QStringLiteral("Visible"));
    opacityButton = new SliderButton(this);
    // Wide enough for the widest title, "100%", plus 16 pixels.
    opacityButton->setFixedWidth(opacityButton->fontMetrics().horizontalAdvance("100%") + 16);
    // The forwarder receives the button's live-update start and end, which open and close the undo
    // group.
    opacityButton->delegate = forwarder_;
    layout->addWidget(icon);
    layout->addWidget(layerName, 1);
    layout->addWidget(blendModeListButton);
    layout->addWidget(visibilityButton);
    layout->addWidget(opacityButton);

    // Only what the user does reaches the layer; showing a layer sends nothing.
    connect(layerName, &QLineEdit::editingFinished, this, [this] { forwardUpdate(layerName); });
    // QComboBox::activated and QCheckBox::clicked fire only for the user's choices, not for
    // setCurrentIndex or setChecked, so represent() sends nothing back.
    connect(blendModeListButton, &QComboBox::activated, this,
            [this] { forwardUpdate(blendModeListButton); });
    connect(visibilityButton, &QCheckBox::clicked, this,
            [this] { forwardUpdate(visibilityButton); });
    // Runs for each value the button reports, each one a separate opacity write to the layer.
    opacityButton->action = [this](SliderButton& button) { forwardUpdate(&button); };
}

LayerItemView::~LayerItemView() {
    // The button outlives this part of the row: its drag ends while the row can answer.
    if (opacityButton) {
        opacityButton->endLiveUpdate();
    }
    if (representedLayer_) {
        // Unsubscribed so the layer no longer notifies a row that is going away.
        representedLayer_->delegates() -= forwarder_;
    }
    // A delegate pass that still holds the forwarder then finds no row and does nothing.
    forwarder_->detach();
}

void LayerItemView::represent(const std::shared_ptr<Layer>& layer) {
    precondition(layer != nullptr, "A layer row needs a layer");
    // The previous layer is left first, so the row follows only one layer at a time.
    if (representedLayer_) {
        representedLayer_->delegates() -= forwarder_;
    }
    representedLayer_ = layer;
    layer->delegates() += forwarder_;
    updateBlendModePopup();
    layerName->setText(QString::fromStdString(layer->name()));
    visibilityButton->setChecked(layer->visible());
    // Opacity is clamped into the button's range of 0 to 1 before it is shown.
    opacityButton->setInternalValue(std::clamp(double(layer->opacity()), 0.0, 1.0));
    opacityButton->updateTitle();
    // Groups show the shared folder image; any other layer shows no icon.
    if (asContainer(layer)) {
        icon->setPixmap(folderPixmap(*style()));
    } else {
        icon->clear();
    }
}

void LayerItemView::forwardUpdate(QObject* sender) {
    // Without a layer the edit goes nowhere.
    if (!representedLayer_) {
        return;
    }
    Layer& layer = *representedLayer_;
    if (sender == layerName) {
        // An empty name keeps the one the layer had.
        if (layerName->text().trimmed().isEmpty()) {
            // The field's signals are blocked while the layer's name is put back, so restoring it
            // sends nothing.
            const QSignalBlocker quiet(layerName);
            layerName->setText(QString::fromStdString(layer.name()));
            return;
        }
        layer.setName(layerName->text().toStdString());
    } else if (sender == blendModeListButton) {
        // The chosen item's data is read back into a mode; data matching no mode stops the
        // program.
        const auto mode =
            blendModeFromRawValue(blendModeListButton->currentData().toString().toStdString());
        if (!mode) {
            fatalError("Internal inconcistency");
        }
        layer.setBlendMode(*mode);
    } else if (sender == visibilityButton) {
        layer.setVisible(visibilityButton->isChecked());
    } else if (sender == opacityButton) {
        // Opacity is written rounded to hundredths, e.g. 0.456 → lround(45.6) = 46 → 0.46.
        layer.setOpacity(float(std::lround(opacityButton->internalValue() * 100)) / 100.0f);
    }
}

bool LayerItemView::rowIsSelected() const {
    // Climbs to the first item view among the ancestors and asks which row lies under this
    // widget's centre, mapped into that view's viewport.
    for (QWidget* parent = parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        if (auto* list = qobject_cast<QAbstractItemView*>(parent)) {
            const QModelIndex row =
                list->indexAt(mapTo(list->viewport(), QPoint(width() / 2, height() / 2)));
            // An index outside any row, or a view without a selection model, counts as not
            // selected.
            return row.isValid() && list->selectionModel() != nullptr &&
                   list->selectionModel()->isSelected(row);
        }
    }
    // A row of its own is all there is to choose.
    return true;
}

void LayerItemView::updateBlendModePopup() {
    if (!representedLayer_) {
        fatalError("Internal inconcistency");
    }
    // findData gives −1 when no item carries this value, and index −1 leaves the popup showing no
    // item.
    const QString mode = QString::fromUtf8(rawValue(representedLayer_->blendMode()).data());
    blendModeListButton->setCurrentIndex(blendModeListButton->findData(mode));
}

void LayerItemView::layerDidChangeBlendMode() {
    updateBlendModePopup();
}

void LayerItemView::layerDidChangeVisibility() {
    // Called only through the forwarder, which is subscribed only after `representedLayer_` is
    // set.
    visibilityButton->setChecked(representedLayer_->visible());
}

void LayerItemView::layerDidChangeOpacity(float to) {
    opacityButton->setInternalValue(std::clamp(double(to), 0.0, 1.0));
    opacityButton->updateTitle();
}

void LayerItemView::sliderButtonDidStartLiveUpdate() {
    // Only a managed document gets an undo group; with any other front document, or none, the
    // drag's edits stay ungrouped.
    const auto document = std::dynamic_pointer_cast<ManagedDocument>(frontDocument_());
    if (!document) {
        return;
    }
    // The document's own manager: an undo lock does not hide it.
    const auto manager = document->NSDocument::undoManager();
    // A managed document without an undo manager stops the program.
    if (!manager) {
        fatalError("Internal inconcistency");
    }
    // Kept so the end of the drag closes the group on this same manager, even if the front
    // document changes meanwhile.
    documentUndoManager_ = manager;
    manager->beginUndoGrouping();
    // The flag lets the end close only a group this row opened.
    beganUndoGroup_ = true;
}

void LayerItemView::sliderButtonDidEndLiveUpdate() {
    // If the manager is gone nothing is closed, but the row's state is reset all the same.
    if (const auto manager = documentUndoManager_.lock(); manager && beganUndoGroup_) {
        manager->endUndoGrouping();
    }
    beganUndoGroup_ = false;
    documentUndoManager_.reset();
}

} // namespace velmora
