// How the canvas read-outs are laid out and written from the data source.
#include "Document/Viewers/CanvasInfoTitlebarViewController.hpp"

#include "Canvas/LayeredCanvas.hpp"
#include "Canvas/PreviewCanvas.hpp"
#include "Display/DisplayViewModel.hpp"
#include "Document/Document.hpp"
#include "Extensions/CGAffineTransformExtensions.hpp"
#include "desktop/display/NSFont.hpp"
#include "foundation/FatalError.hpp"

#include <QHBoxLayout>
#include <cmath>
#include <string>

namespace velmora {

namespace {

// Nearest whole number, halves away from zero; a tiny negative reads 0, not -0.
std::string wholeText(double v) {
    // Converting NaN or an infinity to long long is undefined, so a non-finite zoom or angle reads
    // 0 instead.
    if (!std::isfinite(v)) {
        return "0";
    }
    // std::round sends halves away from zero: 149.5 reads 150 and -22.5 reads -23, while -0.3
    // rounds to -0.0, whose cast is plain 0.
    return std::to_string(static_cast<long long>(std::round(v)));
}

} // namespace

// The labels are owned by the new view and laid out left to right as size, zoom, rotation; the
// QPointer members turn null if a label is destroyed, which the preconditions in viewDidLoad and
// update then catch.
void CanvasInfoTitlebarViewController::loadView() {
    auto* view = new QWidget();
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    canvasSizeLabel_ = new QLabel(view);
    canvasZoomLabel_ = new QLabel(view);
    canvasRotationLabel_ = new QLabel(view);
    for (QLabel* label :
         {canvasSizeLabel_.data(), canvasZoomLabel_.data(), canvasRotationLabel_.data()}) {
        layout->addWidget(label);
    }
    setView(view);
}

void CanvasInfoTitlebarViewController::viewDidLoad() {
    NSTitlebarAccessoryViewController::viewDidLoad();
    // Digits of equal width keep the read-outs from shifting sideways as the numbers change.
    const QFont font =
        NSFont::monospacedDigitSystemFont(NSFont::systemFontSize(), NSFontWeight::regular);
    for (QLabel* label :
         {canvasSizeLabel_.data(), canvasZoomLabel_.data(), canvasRotationLabel_.data()}) {
        precondition(label != nullptr, "A canvas information label is missing");
        label->setFont(font);
    }
    // Fills the labels at once if a data source is already set.
    update();
}

void CanvasInfoTitlebarViewController::update() {
    const auto source = canvasInfoDataSource();
    // Without a live data source the labels keep their last text.
    if (source == nullptr) {
        return;
    }
    precondition(canvasSizeLabel_ && canvasZoomLabel_ && canvasRotationLabel_,
                 "A canvas information label is missing");
    // No document, or neither canvas, reads "0 × 0 px"; a layered canvas is preferred over a
    // preview, and 1920 by 1080 reads "1920 × 1080 px".
    MTLSize size{0, 0, 0};
    // A viewed version holds a flat preview of the canvas, of the same size.
    if (const auto document = source->representedDocument()) {
        if (const auto layered = document->layeredCanvas()) {
            size = layered->size();
        } else if (const auto preview = document->previewCanvas()) {
            size = preview->size();
        }
    }
    canvasSizeLabel_->setText(QString::fromStdString(std::to_string(size.width) + " \u00d7 " +
                                                     std::to_string(size.height) + " px"));
    const auto model = source->displayViewModel();
    // Without a display model the identity transform is read.
    const CGAffineTransform transform =
        model != nullptr ? model->transform() : CGAffineTransform::identity();
    // The x scale as a percentage: a scale of 0.5 reads "50%", 1.25 reads "125%".
    canvasZoomLabel_->setText(QString::fromStdString(wholeText(scaling(transform).dx * 100) + "%"));
    // The angle is shown negated, so a rotationInDegrees of 22.5 reads "-23°".
    canvasRotationLabel_->setText(
        QString::fromStdString(wholeText(-rotationInDegrees(transform)) + "\u00b0"));
}

} // namespace velmora
