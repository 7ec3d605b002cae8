// How an alert builds its message box, runs it modally or as a sheet, and maps its buttons.
#include "desktop/dialogs/NSAlert.hpp"

#include "desktop/windows/NSWindow.hpp"
#include "foundation/DispatchQueue.hpp"

#include <QAbstractButton>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

namespace velmora {

namespace {

// Held for the whole process; while it holds a function, runModal and sheets skip Qt and answer
// through it.
NSAlert::Responder& testResponder() {
    static NSAlert::Responder responder;
    return responder;
}

// Property name under which each Qt button carries its response, read back by responseFor.
constexpr const char* responseProperty = "velmoraResponse";

// warning, and any value not listed, shows the warning icon.
QMessageBox::Icon iconFor(NSAlertStyle style) {
    switch (style) {
    case NSAlertStyle::informational:
        return QMessageBox::Information;
    case NSAlertStyle::critical:
        return QMessageBox::Critical;
    case NSAlertStyle::warning:
        break;
    }
    return QMessageBox::Warning;
}

} // namespace

std::shared_ptr<NSAlert> NSAlert::alertWithError(const std::exception& error) {
    auto alert = std::make_shared<NSAlert>();
    alert->messageText = error.what();
    return alert;
}

NSModalResponse NSAlert::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    // The number is the title's position in buttons_, e.g. the third button answers
    // NSAlertFirstButtonReturn + 2.
    return NSAlertFirstButtonReturn + NSModalResponse(buttons_.size() - 1);
}

void NSAlert::setTestResponder(Responder responder) {
    testResponder() = std::move(responder);
}

std::unique_ptr<QMessageBox> NSAlert::makeMessageBox(QWidget* parent) const {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(iconFor(alertStyle));
    box->setText(QString::fromStdString(messageText));
    box->setInformativeText(QString::fromStdString(informativeText));
    // A copy, so the implicit "OK" of a buttonless alert never enters buttons_ and buttonTitles
    // stays empty; that OK answers NSAlertFirstButtonReturn.
    std::vector<std::string> titles = buttons_;
    if (titles.empty()) {
        titles.push_back("OK");
    }
    for (std::size_t index = 0; index < titles.size(); ++index) {
        // One role for all: Qt would otherwise reorder them by role.
        QPushButton* button =
            box->addButton(QString::fromStdString(titles[index]), QMessageBox::ActionRole);
        button->setProperty(responseProperty,
                            QVariant::fromValue(qint64(NSAlertFirstButtonReturn + index)));
        if (index == 0) {
            box->setDefaultButton(button);
        }
        // Only an exact "Cancel" title is made the escape button; without one, no escape button is
        // set here.
        if (titles[index] == "Cancel") {
            box->setEscapeButton(button);
        }
    }
    if (accessoryView) {
        // Adding the accessory to the grid reparents it to the box, on a new bottom row spanning
        // every column; if the layout is not a grid the accessory is not shown.
        if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
            grid->addWidget(accessoryView, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    return box;
}

NSModalResponse NSAlert::responseFor(const QMessageBox& box) {
    const QAbstractButton* clicked = box.clickedButton();
    // No clicked button, as when the box is closed without one, answers NSModalResponseAbort.
    if (!clicked) {
        return NSModalResponseAbort;
    }
    return NSModalResponse(clicked->property(responseProperty).value<qint64>());
}

NSModalResponse NSAlert::runModal() {
    if (testResponder()) {
        return testResponder()(*this);
    }
    // exec blocks in its own loop; the box is deleted when this function returns.
    std::unique_ptr<QMessageBox> box = makeMessageBox();
    box->exec();
    const NSModalResponse response = responseFor(*box);
    if (accessoryView) {
        // The caller keeps its accessory: take it out before the box goes.
        accessoryView->setParent(nullptr);
    }
    return response;
}

void NSAlert::beginSheetModalForWindow(const std::shared_ptr<NSWindow>& window,
                                       std::function<void(NSModalResponse)> completionHandler) {
    if (testResponder()) {
        // The test answer goes through the main queue, so the handler runs after this call
        // returns, as with a real sheet.
        const NSModalResponse response = testResponder()(*this);
        if (completionHandler) {
            DispatchQueue::main().async(
                [completionHandler, response] { completionHandler(response); });
        }
        return;
    }
    QWidget* parent = window ? window->widget() : nullptr;
    // Released: from here the box owns itself and deletes itself once closed.
    QMessageBox* box = makeMessageBox(parent).release();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Guarded, since the caller may delete the accessory while the sheet is open.
    QPointer<QWidget> accessory = accessoryView;
    // The box is the connection's context, so the slot goes with it; the response is read before
    // the box is deleted.
    QObject::connect(box, &QMessageBox::finished, box, [box, accessory, completionHandler](int) {
        const NSModalResponse response = responseFor(*box);
        if (accessory) {
            accessory->setParent(nullptr);
        }
        if (completionHandler) {
            completionHandler(response);
        }
    });
    box->open();
}

} // namespace velmora
