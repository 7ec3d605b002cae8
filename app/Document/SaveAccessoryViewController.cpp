// How the format chooser lists the writable formats and limits the save panel to the chosen one.
#include "Document/SaveAccessoryViewController.hpp"

#include "Document/DocumentFileType.hpp"
#include "desktop/dialogs/NSSavePanel.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

namespace {

// These are the titles the user sees. The item's data, not this title, carries the identifier that
// `selectedIdentifier` reads back.
const char* itemTitle(DocumentFileType type) {
    switch (type) {
    case DocumentFileType::tiff:
        return "TIFF";
    case DocumentFileType::jpeg:
        return "JPEG";
    case DocumentFileType::png:
        return "PNG";
    case DocumentFileType::gif:
        return "GIF";
    case DocumentFileType::bmp:
        return "BMP";
    case DocumentFileType::velmora:
        return "Velmora (experimental)";
    }
    return "";
}

} // namespace

std::shared_ptr<SaveAccessoryViewController> SaveAccessoryViewController::make() {
    auto controller = std::make_shared<SaveAccessoryViewController>();
    controller->setIdentifier("SaveAccessoryView");
    return controller;
}

// The chooser and the warning are children of `view` and are owned by it. `activated` is emitted
// only when the user picks an item, not when `viewDidLoad` adds items or the current index changes
// in code.
void SaveAccessoryViewController::loadView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    auto* chooser = new QHBoxLayout;
    chooser->addWidget(new QLabel("Format:", view));
    formatPopupButton_ = new QComboBox(view);
    chooser->addWidget(formatPopupButton_);
    chooser->addStretch();
    layout->addLayout(chooser);
    warningView_ = new QLabel("The layers will be flattened into one image: only a Velmora "
                              "document keeps them.",
                              view);
    layout->addWidget(warningView_);
    QObject::connect(formatPopupButton_, &QComboBox::activated, view,
                     [this](int) { selectFormat(); });
    setView(view);
}

void SaveAccessoryViewController::viewDidLoad() {
    // Identifiers that name no known `DocumentFileType` are skipped, so every item's data maps
    // back to a type.
    for (const auto& identifier : writableTypes) {
        const auto type = DocumentFileTypes::fileType(identifier);
        if (!type) {
            continue;
        }
        formatPopupButton_->addItem(itemTitle(*type), QString::fromStdString(identifier));
    }
    // The first item added becomes the current one, so the panel starts limited to the first
    // writable type.
    applySelectedFormat();
}

// The panel may differ from the one seen at `viewDidLoad`, so the chosen type is applied again.
void SaveAccessoryViewController::viewWillAppear() {
    applySelectedFormat();
}

void SaveAccessoryViewController::selectFormat() {
    applySelectedFormat();
}

std::optional<std::string> SaveAccessoryViewController::selectedIdentifier() {
    // `view()` is called before the chooser is read, so that it is read only after the view has
    // been asked for.
    view();
    const QVariant data = formatPopupButton_->currentData();
    // With no items there is no current data.
    if (!data.isValid()) {
        return std::nullopt;
    }
    return data.toString().toStdString();
}

void SaveAccessoryViewController::applySelectedFormat() {
    const auto identifier = selectedIdentifier();
    const auto type = identifier ? DocumentFileTypes::fileType(*identifier) : std::nullopt;
    // With nothing chosen, or with an identifier of no known type, the panel and the warning stay
    // as they were.
    if (!type) {
        return;
    }
    // The panel is held weakly. Once it is gone, only the warning is updated.
    if (const auto panel = savePanel.lock()) {
        panel->setAllowedFileTypes({*identifier});
    }
    warningView_->setVisible(*type != DocumentFileType::velmora);
}

} // namespace velmora
