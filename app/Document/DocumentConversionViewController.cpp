// How the conversion question lays out its content and hands back the answer chosen.
#include "Document/DocumentConversionViewController.hpp"

#include "desktop/windows/NSWindow.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

void DocumentConversionViewController::loadView() {
    // Every widget is parented to the view, so Qt deletes them with it. The `QPointer` members
    // then read null instead of dangling.
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    titleField_ = new QLabel(view);
    titleField_->setWordWrap(true);
    auto* explanation =
        new QLabel("Convert it to a Velmora document to keep its layers, or keep its format "
                   "and flatten the layers into one image when it is saved.",
                   view);
    explanation->setWordWrap(true);
    alwaysApplyButton_ = new QCheckBox("Do the same for every image I open", view);
    keepButton_ = new QPushButton("Keep Format", view);
    convertButton_ = new QPushButton("Convert", view);
    // Convert is the default button, so pressing Return answers convert.
    convertButton_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(keepButton_);
    buttons->addWidget(convertButton_);
    layout->addWidget(titleField_);
    layout->addWidget(explanation);
    layout->addWidget(alwaysApplyButton_);
    layout->addLayout(buttons);
    // The view is the connection's context, so the connections end when the view is destroyed and
    // the lambdas' `this` is not called afterwards.
    QObject::connect(keepButton_, &QPushButton::clicked, view, [this] { keepFormat(); });
    QObject::connect(convertButton_, &QPushButton::clicked, view, [this] { convertFormat(); });
    setView(view);
}

void DocumentConversionViewController::viewWillAppear() {
    // `view()` loads the view if it is not loaded yet, so `titleField_` exists before it is set.
    // With no delegate or URL the name is empty: The document "" does not support layers.
    view();
    const auto owner = delegate.lock();
    const auto url = owner ? owner->docURL() : std::nullopt;
    titleField_->setText(QString::fromStdString("The document \"" +
                                                (url ? url->lastPathComponent() : std::string()) +
                                                "\" does not support layers."));
}

void DocumentConversionViewController::keepFormat() {
    // The check box only picks the "always" variant of the same answer: keep with the box on gives
    // keepAlways.
    answer(alwaysApplyButton_->isChecked() ? ConversionControllerResponse::keepAlways
                                           : ConversionControllerResponse::keep);
}

void DocumentConversionViewController::convertFormat() {
    answer(alwaysApplyButton_->isChecked() ? ConversionControllerResponse::convertAlways
                                           : ConversionControllerResponse::convert);
}

void DocumentConversionViewController::answer(ConversionControllerResponse response) {
    // With no delegate left the answer is dropped, and the panel neither records it nor closes.
    if (const auto owner = delegate.lock()) {
        owner->setUserResponse(response);
    }
}

} // namespace velmora
